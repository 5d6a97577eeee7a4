/*
 * Makes a key seed from UTF-16 text, from narrow text or from random bytes. Each way empties the
 * output first, fills a local seed, marks it set and copies it out last, so the caller gets a
 * complete seed or an unset one. Error messages give only a count or a position, never the seed's
 * characters.
 */
#include "rights/KeySeed.h"

#include <openssl/crypto.h>

#include "platform/random/RandomBytes.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

const char kSeedAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Leaves out the string's terminating zero.
constexpr unsigned kAlphabetSize = 62;

bool IsSeedCharacter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

HRESULT LengthError(std::size_t characters) {
    const std::string count = std::to_string(characters);
    return RightsFail(RIGHTS_E_SEED_INVALID,
                      characters == 1
                          ? TrFormat("The key seed must be exactly 40 letters and digits; the "
                                     "configured value has {1} character.",
                                     {count})
                          : TrFormat("The key seed must be exactly 40 letters and digits; the "
                                     "configured value has {1} characters.",
                                     {count}));
}

// The position counts from 0 and the message from 1, so index 0 is reported as character 1.
HRESULT CharacterError(std::size_t position) {
    return RightsFail(RIGHTS_E_SEED_INVALID,
                      TrFormat("The key seed must be exactly 40 letters and digits; character {1} "
                               "of the configured value is neither a letter (A-Z, a-z) nor a "
                               "digit.",
                               {std::to_string(position + 1)}));
}

}  // namespace

CKeySeed::~CKeySeed() {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to
    // die. The local seeds in the functions below are wiped this way too.
    OPENSSL_cleanse(m_text.data(), m_text.size());
}

HRESULT CKeySeed::Parse(std::u16string_view text, CKeySeed& out) {
    out = CKeySeed();
    const std::size_t characters = CountCharacters(text);
    // Besides choosing the message, this check keeps index inside m_text, provided that
    // CountCharacters and NextCodePoint divide the text alike.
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
    return S_OK;
}

HRESULT CKeySeed::Parse(std::string_view text, CKeySeed& out) {
    out = CKeySeed();
    const UINT codePage = GetACP();
    std::size_t characters = 0;
    // kLength stands for no bad character found.
    std::size_t firstBad = kLength;
    for (std::size_t pos = 0; pos < text.size(); ++characters) {
        // Steps by whole characters, since in a double-byte code page a trail byte can look like a
        // letter: in code page 932 the bytes 83 41 are one character, not an A.
        const std::size_t length = CharLengthAt(codePage, text, pos);
        if (firstBad == kLength && (length != 1 || !IsSeedCharacter(static_cast<char32_t>(
                                                       static_cast<unsigned char>(text[pos]))))) {
            firstBad = characters;
        }
        pos += length;
    }
    // Judged after the full walk, so a wrong length is reported ahead of a bad character, as in
    // the UTF-16 form.
    if (characters != kLength) {
        return LengthError(characters);
    }
    if (firstBad != kLength) {
        return CharacterError(firstBad);
    }
    CKeySeed seed;
    // All 40 characters are single bytes by now, so byte and character indexes agree.
    for (std::size_t i = 0; i < kLength; ++i) {
        seed.m_text[i] = text[i];
    }
    seed.m_set = true;
    out = seed;
    return S_OK;
}

HRESULT CKeySeed::Generate(CKeySeed& out) {
    out = CKeySeed();
    CKeySeed seed;
    std::size_t filled = 0;
    unsigned char pool[64];
    while (filled < kLength) {
        if (!SecretRandomBytes(pool)) {
            OPENSSL_cleanse(pool, sizeof pool);
            return RightsFail(RIGHTS_E_CRYPTO_FAILED,
                              Tr("The random generator could not deliver bytes for a new key "
                                 "seed."));
        }
        for (unsigned char byte : pool) {
            // 248 = 4 * 62: bytes at or above it are dropped, so every
            // character is equally likely.
            if (byte < 4 * kAlphabetSize && filled < kLength) {
                // Byte 247 gives 247 % 62 = 61, the final 9 of the alphabet; byte 248 is dropped.
                seed.m_text[filled++] = kSeedAlphabet[byte % kAlphabetSize];
            }
        }
    }
    // The pool determines the seed's characters, so it is wiped on success and on failure.
    OPENSSL_cleanse(pool, sizeof pool);
    seed.m_set = true;
    out = seed;
    return S_OK;
}
