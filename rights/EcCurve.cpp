/*
 * Supplies the signature curve and decides whether a signature value lies in its upper half.
 */
#include "rights/EcCurve.h"

#include <openssl/obj_mac.h>

CEcGroupPtr NewCurveGroup() {
    return CEcGroupPtr(EC_GROUP_new_by_curve_name(NID_secp160r1));
}

bool IsHighS(std::span<const std::uint8_t> s) {
    CEcGroupPtr group = NewCurveGroup();
    CBignumPtr value(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
    CBignumPtr half(group ? BN_dup(EC_GROUP_get0_order(group.get())) : nullptr);
    if (!value || !half || BN_rshift1(half.get(), half.get()) != 1) {
        return true;  // cannot tell: treat as the form that is refused
    }
    // The order is odd, so half is rounded down: (n - 1) / 2 counts as low and (n + 1) / 2 as
    // high.
    return BN_cmp(value.get(), half.get()) > 0;
}
