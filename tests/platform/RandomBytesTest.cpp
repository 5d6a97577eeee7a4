// The one source of random bytes: both generators fill every byte of a
// span of any length, and no two draws are alike.

#include "platform/random/RandomBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

TEST(RandomBytes, BothGeneratorsFillEveryByteAndNeverRepeat) {
    const struct {
        const char* name;
        bool (*draw)(std::span<std::uint8_t>);
    } generators[] = {{"RandomBytes", RandomBytes}, {"SecretRandomBytes", SecretRandomBytes}};
    for (const auto& generator : generators) {
        std::vector<std::uint8_t> none;
        EXPECT_TRUE(generator.draw(none)) << generator.name;
        for (const std::size_t size : {std::size_t{16}, std::size_t{32}, std::size_t{100000}}) {
            std::set<std::vector<std::uint8_t>> seen;
            for (int draw = 0; draw < 8; ++draw) {
                // Marked past the end, so a fill that overran would show.
                std::vector<std::uint8_t> bytes(size + 4, 0xA5);
                ASSERT_TRUE(generator.draw(std::span(bytes).first(size))) << generator.name;
                EXPECT_EQ(std::count(bytes.end() - 4, bytes.end(), 0xA5), 4) << generator.name;
                bytes.resize(size);
                EXPECT_TRUE(seen.insert(bytes).second) << generator.name << " repeated " << size;
            }
        }
        // Of a long draw from zeroed memory about one byte in 256 is zero
        // (some 390 of 100000); bytes left unfilled would be many more.
        std::vector<std::uint8_t> bytes(100000, 0);
        ASSERT_TRUE(generator.draw(bytes)) << generator.name;
        EXPECT_LT(std::count(bytes.begin(), bytes.end(), 0), 1000) << generator.name;
    }
}
