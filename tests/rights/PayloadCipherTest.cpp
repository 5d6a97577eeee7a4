/*
 * Checks payload encryption with AES-128 in counter mode, where the counter block is an 8-byte
 * nonce followed by 64 bits packed from stream, object ordinal and byte offset. Results are
 * compared with published vectors, with the crypto library run directly, and with each other when
 * an object is split into fragments. Apply works in place and both encrypts and decrypts. Its
 * result must depend on its arguments, the key and the nonce, not on earlier calls.
 */
#include "rights/PayloadCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <numeric>
#include <random>

#include "tests/rights/RightsRefusal.h"
#include "tests/rights/RightsTestSupport.h"

using rights_test::CRightsOutcome;
using rights_test::FromHex;
using rights_test::Hex;
using rights_test::kCipherRange;
using rights_test::Outcome;
using rights_test::Refuses;

namespace {

// The fixed ciphertext in the standard vector test belongs to this key, so the two must change
// together.
const std::array<std::uint8_t, 16> kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// Several tests spell this nonce out as 0102030405060708 in their expected hex, so a change here
// must be made there too.
const CPayloadCipher::CNonce kNonce = {1, 2, 3, 4, 5, 6, 7, 8};

// Values are cut to a byte: index 36 gives 255 and index 37 gives 262 - 256 = 6. The sequence
// repeats after 256 bytes and neighbours differ, so data shifted by a few bytes does not compare
// equal.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// AES-128-CTR straight from the library, from a counter block given by hand.
std::vector<std::uint8_t> ReferenceCtr(const std::vector<std::uint8_t>& iv,
                                       std::vector<std::uint8_t> data) {
    // The library reads 16 bytes from iv without being told its length, so callers must pass a
    // full block. Counter mode adds no padding, hence no finalising call. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    return data;
}

}  // namespace

TEST(PayloadCipher, LaysOutTheCounterBlockAsDocumented) {
    // The value is stream << 57 | ordinal << 28 | offset / 16. For 5, 3, 35 that is 0a in the top
    // byte, 3 << 28 = 30000000 and 35 / 16 = 2, giving 0a00000030000002. Offsets 0 and 15 share a
    // block, and 16 starts the next. The row with 127 fills all 7 + 29 + 28 bits.
    const struct {
        unsigned stream;
        std::uint32_t ordinal;
        std::uint64_t offset;
        const char* counter;
    } cases[] = {
        {1, 0, 0, "0200000000000000"},
        {1, 0, 15, "0200000000000000"},
        {1, 0, 16, "0200000000000001"},
        {5, 3, 35, "0a00000030000002"},
        {2, 1, 0, "0400000010000000"},
        {127, (1u << 29) - 1, (std::uint64_t(1) << 32) - 16, "ffffffffffffffff"},
        {64, 0x12345, 0x10000, "8000123450001000"},
    };
    for (const auto& c : cases) {
        const auto block = CPayloadCipher::CounterBlock(kNonce, c.stream, c.ordinal, c.offset);
        EXPECT_EQ(Hex(block), "0102030405060708" + std::string(c.counter))
            << c.stream << "/" << c.ordinal << "/" << c.offset;
    }
}

TEST(PayloadCipher, MatchesTheStandardCounterModeVectors) {
    // The AES-128-CTR example of NIST SP 800-38A (F.5.1): its counter block
    // f0f1...feff read as our nonce and 64-bit counter value.
    const CPayloadCipher::CNonce nonce = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7};
    const std::uint64_t value = 0xf8f9fafbfcfdfeffull;
    // Undoes the packing: the top 7 bits give stream 124, the next 29 the ordinal, and the low 28
    // the block number 0xcfdfeff, which is multiplied by 16 to get a byte offset. The second of
    // the four blocks carries into the next byte, to 0xcfdff00, still inside the 28 bits.
    const unsigned stream = static_cast<unsigned>(value >> 57);
    const auto ordinal = static_cast<std::uint32_t>((value >> 28) & 0x1FFFFFFF);
    const std::uint64_t offset = (value & 0x0FFFFFFF) * 16;
    std::vector<std::uint8_t> data = FromHex(
        "6bc1bee22e409f96e93d7e117393172a"
        "ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef"
        "f69f2445df4f9b17ad2b417be66c3710");
    CPayloadCipher cipher(kKey, nonce);
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(stream, ordinal, offset, data.data(), data.size())));
    EXPECT_EQ(Hex(data),
              "874d6191b620e3261bef6864990db6ce"
              "9806f66b7970fdff8617187bb9fffdff"
              "5ae4df3edbd5d35e5b4f09020db03eab"
              "1e031dda2fbe03d1792170a0f3009cee");
}

TEST(PayloadCipher, EncryptsAWholeObjectAsCounterModeFromItsCounterBlock) {
    // Stream 3, media object 0x12345: 3 << 57 | 0x12345 << 28.
    const std::vector<std::uint8_t> iv = FromHex(
        "0102030405060708"
        "0600123450000000");
    // 1000 bytes are 62 full blocks and 8 bytes more, so the comparison also covers a partial last
    // block.
    const std::vector<std::uint8_t> plain = Pattern(1000);
    std::vector<std::uint8_t> data = plain;
    CPayloadCipher cipher(kKey, kNonce);
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(3, 0x12345, 0, data.data(), data.size())));
    EXPECT_EQ(data, ReferenceCtr(iv, plain));
    // Without this, an Apply that changed nothing would still pass the round trip below.
    EXPECT_NE(data, plain);
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(3, 0x12345, 0, data.data(), data.size())));
    EXPECT_EQ(data, plain);
}

TEST(PayloadCipher, FragmentsEncryptedApartEqualTheWholeObject) {
    const std::vector<std::uint8_t> plain = Pattern(1000);
    std::vector<std::uint8_t> whole = plain;
    CPayloadCipher cipher(kKey, kNonce);
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(9, 77, 0, whole.data(), whole.size())));

    // The fixed seed gives the same splits on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::vector<std::size_t>> splits = {
        {1000},     {1, 999}, {16, 984}, {15, 1, 984}, {17, 15, 968}, {3, 5, 7, 11, 13, 961},
        {500, 500}, {999, 1}};
    for (int i = 0; i < 20; ++i) {
        std::vector<std::size_t> sizes;
        std::size_t left = 1000;
        while (left > 0) {
            // Pieces are 1 to 100 bytes, clipped to what is left, so the sizes add up to exactly
            // 1000.
            const std::size_t n = std::min<std::size_t>(left, 1 + random() % 100);
            sizes.push_back(n);
            left -= n;
        }
        splits.push_back(sizes);
    }
    for (const auto& sizes : splits) {
        std::vector<std::uint8_t> pieces = plain;
        std::vector<std::uint8_t> other = Pattern(37);
        std::size_t offset = 0;
        for (std::size_t n : sizes) {
            // The offset passed is the piece's place in the whole object. After a piece of 15
            // bytes the next one starts at the last keystream byte of block 0, so Apply has to
            // skip the first 15.
            ASSERT_TRUE(SUCCEEDED(cipher.Apply(9, 77, offset, pieces.data() + offset, n)));
            // Another object's fragment in between, ending mid-block, must
            // leave no state behind.
            ASSERT_TRUE(SUCCEEDED(cipher.Apply(9, 78, 5, other.data(), other.size())));
            offset += n;
        }
        EXPECT_EQ(pieces, whole) << sizes.size() << " pieces";
    }
    // Fragments in any order, and one fragment alone, decrypt on their own.
    std::vector<std::uint8_t> back = whole;
    // The tail goes first, at offset 600 = 37 * 16 + 8, which is in the middle of a block.
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(9, 77, 600, back.data() + 600, 400)));
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(9, 77, 0, back.data(), 600)));
    EXPECT_EQ(back, plain);
    std::vector<std::uint8_t> alone(whole.begin() + 333, whole.begin() + 444);
    // A new cipher with the same key and nonce shows that nothing is needed from the object that
    // encrypted. Offset 333 is byte 13 of block 20.
    CPayloadCipher fresh(kKey, kNonce);
    ASSERT_TRUE(SUCCEEDED(fresh.Apply(9, 77, 333, alone.data(), alone.size())));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), plain.begin() + 333));
}

TEST(PayloadCipher, EveryInputOfTheCounterChangesTheKeystream) {
    // XOR with zeros leaves the keystream itself, here four blocks of it.
    auto keystream = [](const CPayloadCipher::CNonce& nonce, unsigned stream, std::uint32_t ordinal,
                        std::uint64_t offset) {
        std::vector<std::uint8_t> zeros(64, 0);
        CPayloadCipher cipher(kKey, nonce);
        EXPECT_TRUE(SUCCEEDED(cipher.Apply(stream, ordinal, offset, zeros.data(), zeros.size())));
        return zeros;
    };
    const auto base = keystream(kNonce, 1, 0, 0);
    CPayloadCipher::CNonce otherNonce = kNonce;
    otherNonce[7] ^= 1;
    // The inputs sit at the edges of their fields: the nonce's lowest bit, the ordinal's top bit 1
    // << 28, and stream 127. Offset 64 is block 4, just past the blocks 0 to 3 that base covers,
    // so no counter is shared.
    const std::vector<std::vector<std::uint8_t>> others = {
        keystream(otherNonce, 1, 0, 0),    keystream(kNonce, 2, 0, 0),
        keystream(kNonce, 1, 1, 0),        keystream(kNonce, 127, 0, 0),
        keystream(kNonce, 1, 1u << 28, 0), keystream(kNonce, 1, 0, 64)};
    for (std::size_t i = 0; i < others.size(); ++i) {
        // No 16-byte block of one keystream appears in the other.
        for (std::size_t a = 0; a < 64; a += 16) {
            // Each block is compared with all four of the other stream, so a keystream that is the
            // same but moved by whole blocks is caught too.
            for (std::size_t b = 0; b < 64; b += 16) {
                EXPECT_FALSE(
                    std::equal(base.begin() + a, base.begin() + a + 16, others[i].begin() + b))
                    << i;
            }
        }
    }
    // Equal inputs must give equal keystream, or decryption could not work.
    EXPECT_EQ(keystream(kNonce, 1, 0, 0), base);
}

TEST(PayloadCipher, RefusesWhatLiesOutsideTheCounterSpaceAndTouchesNothing) {
    // One object spans 2^28 blocks of 16 bytes, which is 2^32 bytes.
    const std::uint64_t limit = std::uint64_t(1) << 32;
    const struct {
        unsigned stream;
        std::uint32_t ordinal;
        std::uint64_t offset;
        std::size_t len;
        bool ok;
    } cases[] = {
        {0, 0, 0, 4, false},
        {128, 0, 0, 4, false},
        {127, 0, 0, 4, true},
        {1, 1u << 29, 0, 4, false},
        {1, (1u << 29) - 1, 0, 4, true},
        {1, 0xFFFFFFFF, 0, 4, false},
        {1, 0, limit - 16, 16, true},
        {1, 0, limit - 10, 11, false},
        {1, 0, limit, 0, true},
        {1, 0, limit + 1, 0, false},
        {1, 0, ~std::uint64_t(0), 1, false},
    };
    CPayloadCipher cipher(kKey, kNonce);
    for (const auto& c : cases) {
        // Filled with a known byte, so that a refused call which had already written something
        // would show. Rows just inside and just outside each limit pair up: limit - 10 with 11
        // bytes ends one byte too far, and an empty range is accepted at limit but not at limit +
        // 1. In the last row offset + length wraps round to 0, so a plain sum would look in range.
        std::vector<std::uint8_t> data(c.len, 0xAB);
        const CRightsOutcome status =
            Outcome(cipher.Apply(c.stream, c.ordinal, c.offset, data.data(), c.len));
        EXPECT_EQ(SUCCEEDED(status.m_status), c.ok)
            << c.stream << "/" << c.ordinal << "/" << c.offset;
        if (!c.ok) {
            EXPECT_TRUE(Refuses(status, kCipherRange));
            EXPECT_EQ(data, std::vector<std::uint8_t>(c.len, 0xAB));
        }
    }
    // The last block of the space is ordinary counter mode from an all-ones
    // counter value.
    std::vector<std::uint8_t> last = Pattern(16);
    // Exactly one block, so the all-ones counter value is used without having to advance past it.
    ASSERT_TRUE(SUCCEEDED(cipher.Apply(127, (1u << 29) - 1, limit - 16, last.data(), 16)));
    EXPECT_EQ(last, ReferenceCtr(FromHex("0102030405060708ffffffffffffffff"), Pattern(16)));
}

TEST(PayloadCipher, NoncesAreFresh) {
    // Both start zeroed, so a generator that reported success without writing would leave them
    // equal and fail.
    CPayloadCipher::CNonce a{}, b{};
    ASSERT_TRUE(SUCCEEDED(CPayloadCipher::GenerateNonce(a)));
    ASSERT_TRUE(SUCCEEDED(CPayloadCipher::GenerateNonce(b)));
    EXPECT_NE(a, b);
}
