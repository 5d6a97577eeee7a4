#include "asf/AsfStatus.h"

const char* AsfCodeName(EAsfCode code) {
    switch (code) {
        case EAsfCode::Ok:
            return "Ok";
        case EAsfCode::NotAsf:
            return "NotAsf";
        case EAsfCode::Truncated:
            return "Truncated";
        case EAsfCode::Corrupt:
            return "Corrupt";
        case EAsfCode::Unsupported:
            return "Unsupported";
        case EAsfCode::AlreadyProtected:
            return "AlreadyProtected";
        case EAsfCode::ReadFailed:
            return "ReadFailed";
        case EAsfCode::WriteFailed:
            return "WriteFailed";
        case EAsfCode::DiskFull:
            return "DiskFull";
        case EAsfCode::Cancelled:
            return "Cancelled";
        case EAsfCode::InvalidArgument:
            return "InvalidArgument";
        case EAsfCode::TransformFailed:
            return "TransformFailed";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // about an unhandled code.
    return "Unknown";
}
