#include "KeySeed.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "CodePage.h"

namespace {

const char kSeedAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = 62;

bool IsSeedCharacter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string Plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

CRightsStatus LengthError(std::size_t characters) {
    return {RightsError::SeedLength,
            "The key seed must be exactly 40 letters and digits; the configured value has " +
                Plural(characters, "character") + "."};
}

CRightsStatus CharacterError(std::size_t position) {
    return {RightsError::SeedCharacter,
            "The key seed must be exactly 40 letters and digits; character " +
                std::to_string(position + 1) +
                " of the configured value is neither a letter (A-Z, a-z) nor a digit."};
}

}  // namespace

CKeySeed::~CKeySeed() {
    OPENSSL_cleanse(m_text.data(), m_text.size());
}

CRightsStatus CKeySeed::Parse(std::u16string_view text, CKeySeed& out) {
    out = CKeySeed();
    const std::size_t characters = CountCharacters(text);
    if (characters != kLength) {
        return LengthError(characters);
    }
    CKeySeed seed;
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < text.size(); ++index) {
        char32_t c;
        if (!NextCodePoint(text, pos, c) || !IsSeedCharacter(c)) {
            return CharacterError(index);
        }
        seed.m_text[index] = static_cast<char>(c);
    }
    seed.m_set = true;
    out = seed;
    return CRightsStatus::Ok();
}

CRightsStatus CKeySeed::Parse(std::string_view text, CKeySeed& out) {
    out = CKeySeed();
    const UINT codePage = GetACP();
    std::size_t characters = 0;
    std::size_t firstBad = kLength;
    for (std::size_t pos = 0; pos < text.size(); ++characters) {
        const std::size_t length = CharLengthAt(codePage, text, pos);
        if (firstBad == kLength && (length != 1 || !IsSeedCharacter(static_cast<char32_t>(
                                                       static_cast<unsigned char>(text[pos]))))) {
            firstBad = characters;
        }
        pos += length;
    }
    if (characters != kLength) {
        return LengthError(characters);
    }
    if (firstBad != kLength) {
        return CharacterError(firstBad);
    }
    CKeySeed seed;
    for (std::size_t i = 0; i < kLength; ++i) {
        seed.m_text[i] = text[i];
    }
    seed.m_set = true;
    out = seed;
    return CRightsStatus::Ok();
}

CRightsStatus CKeySeed::Generate(CKeySeed& out) {
    out = CKeySeed();
    CKeySeed seed;
    std::size_t filled = 0;
    unsigned char pool[64];
    while (filled < kLength) {
        if (RAND_priv_bytes(pool, sizeof pool) != 1) {
            OPENSSL_cleanse(pool, sizeof pool);
            return {RightsError::RandomFailure,
                    "The random generator could not deliver bytes for a new key seed."};
        }
        for (unsigned char byte : pool) {
            // 248 = 4 * 62: bytes at or above it are dropped, so every
            // character is equally likely.
            if (byte < 4 * kAlphabetSize && filled < kLength) {
                seed.m_text[filled++] = kSeedAlphabet[byte % kAlphabetSize];
            }
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    seed.m_set = true;
    out = seed;
    return CRightsStatus::Ok();
}
