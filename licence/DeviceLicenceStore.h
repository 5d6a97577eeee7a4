#pragma once
// The licences this device holds, in the folder "licences" of the player's
// data folder (0700): one file per publisher and key ID, named
// SHA-256(publisher fingerprint, 00, key ID in UTF-8) in hexadecimal with
// ".licence", never after the key ID itself. A file (0600) is text: the line
// "pravoly-licence 2", the licence token, the certificate token and the last
// seen time when it was saved or last used, one a line (files of the first
// form, "pravoly-licence 1" without the time, are read too). Saving replaces
// a file atomically, through the kit's writer.
//
// A stored licence is checked whenever it is looked for, with VerifyLicence
// at the effective time max(the clock, the last seen time). The last seen
// time is kept in the file "last-seen" beside the licences (decimal seconds)
// and in every licence file, and is the latest of them all; it moves forward
// to every clock time a check sees, never back, so a clock set back does not
// revive an expired licence, nor does removing or zeroing one of its files.
// A store that holds licences but no last seen time at all trusts none of
// them. Players running side by side read and rewrite it under an exclusive
// lock of "last-seen.lock".

#include <cstdint>
#include <string>
#include <string_view>

#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceVerifier.h"
#include "platform/text/Status.h"
#include "rights/ProtectedHeader.h"
#include "rights/PublicKey.h"

// The folder's name in the data folder, the last seen file's and its lock's.
inline constexpr const char* kLicenceFolderName = "licences";
inline constexpr const char* kLastSeenFileName = "last-seen";
inline constexpr const char* kLastSeenLockName = "last-seen.lock";
inline constexpr const char* kLicenceFileTag = "pravoly-licence 1";
inline constexpr const char* kLicenceFileTagWithTime = "pravoly-licence 2";

// What looking for a file's licence found.
enum class EStoredLicence {
    Valid,    // it holds now: its content key plays the file
    None,     // none is stored
    Expired,  // one is stored, but the effective time is past its expiry (or
              // before it is valid, or outside its certificate's time)
    Invalid,  // one is stored that does not hold at all (another device, a
              // damaged file...): as good as none; the file is left as it is
};

struct CStoredLicence {
    EStoredLicence m_outcome = EStoredLicence::None;
    CVerifiedLicence m_licence;  // Valid only
    std::string m_detail;        // why it does not hold (Expired, Invalid), UTF-8
    std::int64_t m_time = 0;     // the effective time it was checked at
};

class CDeviceLicenceStore {
public:
    // The store in dataFolder (the player's data folder) for the device key.
    CDeviceLicenceStore(std::string dataFolder, const CDeviceKey& device);

    // The folder of the licences.
    [[nodiscard]] const std::string& Folder() const { return m_folder; }
    // The name of the file of the licence for publisher (its fingerprint)
    // and keyId (UTF-8).
    [[nodiscard]] static std::string FileName(std::string_view publisher, std::string_view keyId);

    // The effective time for clockNow: max(clockNow, the last seen time),
    // recorded as the last seen time when it moved. A last seen time that
    // cannot be read counts as none; one that cannot be written is kept as
    // it was (*recorded, when given, is then a failure saying why, and is
    // left as it is otherwise).
    [[nodiscard]] std::int64_t SeeTime(std::int64_t clockNow, CStatus* recorded = nullptr);

    // Looks for the licence of the file whose verified header is header,
    // from the publisher publisherKey, and checks it at SeeTime(clockNow).
    [[nodiscard]] CStoredLicence Find(const CPublicKey& publisherKey,
                                      const CProtectedHeader& header, std::int64_t clockNow);

    // Saves a licence and its certificate for publisherKey and the
    // header's key ID, replacing the one stored, with checkedAt (the
    // effective time it was checked at) as its last seen time; a failure
    // naming the file when it cannot be written, the old file then kept.
    [[nodiscard]] CStatus Save(const CPublicKey& publisherKey, const CProtectedHeader& header,
                               std::string_view licenceToken, std::string_view certificateToken,
                               std::int64_t checkedAt);

    // The path of the file of the licence for publisherKey and the header's key ID.
    [[nodiscard]] std::string PathFor(const CPublicKey& publisherKey,
                                      const CProtectedHeader& header) const;

private:
    // The effective time, and whether any last seen time backs it (false
    // when licences are stored but every last seen time is gone).
    struct CSeen {
        std::int64_t m_effective = 0;
        bool m_guarded = true;
    };
    CSeen See(std::int64_t clockNow, CStatus* recorded = nullptr);

    std::string m_dataFolder;
    std::string m_folder;
    CDeviceKey m_device;
};
