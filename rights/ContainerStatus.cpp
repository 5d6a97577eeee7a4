#include "rights/ContainerStatus.h"

#include "platform/com/MessageTable.h"

HRESULT ContainerFail(const CAsfStatus& failure, std::string_view detailUtf8,
                      HRESULT transformStatus) {
    HRESULT status = RIGHTS_E_CORRUPT;
    switch (failure.m_code) {
        case EAsfCode::Ok:
            ClearErrorDetail();
            return S_OK;
        case EAsfCode::NotAsf:
            status = RIGHTS_E_NOT_ASF;
            break;
        case EAsfCode::Truncated:
            status = RIGHTS_E_TRUNCATED;
            break;
        case EAsfCode::Corrupt:
            status = RIGHTS_E_CORRUPT;
            break;
        case EAsfCode::Unsupported:
        case EAsfCode::InvalidArgument:
            status = RIGHTS_E_UNSUPPORTED;
            break;
        case EAsfCode::AlreadyProtected:
            status = RIGHTS_E_ALREADY_PROTECTED;
            break;
        case EAsfCode::ReadFailed:
            status = RIGHTS_E_READ_FAILED;
            break;
        case EAsfCode::WriteFailed:
            status = RIGHTS_E_WRITE_FAILED;
            break;
        case EAsfCode::DiskFull:
            status = RIGHTS_E_DISK_FULL;
            break;
        case EAsfCode::Cancelled:
            status = RIGHTS_E_CANCELLED;
            break;
        case EAsfCode::TransformFailed:
            status = FAILED(transformStatus) ? transformStatus : RIGHTS_E_CRYPTO_FAILED;
            break;
    }
    return RightsFail(status, detailUtf8);
}
