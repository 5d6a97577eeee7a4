#pragma once
// The key seed: the publisher's secret of exactly 40 ASCII letters and
// digits from which every content key is derived. The object wipes its copy
// of the seed when it is destroyed.

#include <array>
#include <string>
#include <string_view>

#include "rights/RightsErrors.h"

class CKeySeed {
public:
    static constexpr std::size_t kLength = 40;

    CKeySeed() = default;
    CKeySeed(const CKeySeed& other) = default;
    CKeySeed& operator=(const CKeySeed& other) = default;
    ~CKeySeed();

    // Checks and takes a seed given as UTF-16 (as the object layer hands it);
    // anything but 40 letters and digits fails with RIGHTS_E_SEED_INVALID.
    [[nodiscard]] static HRESULT Parse(std::u16string_view text, CKeySeed& out);
    // Checks and takes a seed given as narrow text in the ANSI code page (as
    // the settings store holds it).
    [[nodiscard]] static HRESULT Parse(std::string_view text, CKeySeed& out);
    // A new seed of 40 characters drawn evenly from [A-Za-z0-9] with the
    // random generator (RIGHTS_E_CRYPTO_FAILED when it cannot deliver).
    [[nodiscard]] static HRESULT Generate(CKeySeed& out);

    // True once a valid seed has been taken or generated.
    bool IsSet() const { return m_set; }
    // The 40 ASCII characters (a secret: for the key derivation and for
    // showing a newly generated seed to its owner, never for messages).
    std::string_view Text() const { return {m_text.data(), m_set ? kLength : 0}; }

private:
    std::array<char, kLength> m_text{};
    bool m_set = false;
};
