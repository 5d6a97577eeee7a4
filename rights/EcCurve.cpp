#include "EcCurve.h"

#include <openssl/obj_mac.h>

CEcGroupPtr NewCurveGroup() {
    return CEcGroupPtr(EC_GROUP_new_by_curve_name(NID_secp160r1));
}
