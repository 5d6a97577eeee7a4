// The cache of checked Header Objects: found only by the exact bytes and
// the video ID they were checked for, and bounded.

#include "server/HeaderCheckCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::array<std::uint8_t, 32> DigestOf(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 32> digest{};
    EXPECT_TRUE(CHeaderCheckCache::Digest(bytes, digest));
    return digest;
}

CHeaderCheckCache::CChecked Checked(const std::string& keyId) {
    CHeaderCheckCache::CChecked checked;
    checked.m_keyIdUtf8 = keyId;
    std::array<std::uint8_t, CContentKey::kSize> bytes{};
    bytes.fill(static_cast<std::uint8_t>(keyId.size()));
    checked.m_contentKey = CContentKey::FromBytes(bytes);
    return checked;
}

}  // namespace

TEST(HeaderCheckCache, FindsOnlyTheSameBytesForTheSameVideo) {
    CHeaderCheckCache cache(8);
    const std::vector<std::uint8_t> header(300, 0x41);
    std::vector<std::uint8_t> changed = header;
    changed[150] ^= 1;
    std::vector<std::uint8_t> longer = header;
    longer.push_back(0x41);
    cache.Keep(DigestOf(header), "V1", Checked("V1"));

    CHeaderCheckCache::CChecked found;
    ASSERT_TRUE(cache.Find(DigestOf(header), "V1", found));
    EXPECT_EQ(found.m_keyIdUtf8, "V1");
    EXPECT_EQ(found.m_contentKey.Bytes(), Checked("V1").m_contentKey.Bytes());
    EXPECT_FALSE(cache.Find(DigestOf(changed), "V1", found)) << "one bit changed";
    EXPECT_FALSE(cache.Find(DigestOf(longer), "V1", found)) << "one byte more";
    EXPECT_FALSE(cache.Find(DigestOf(header), "V2", found)) << "another video ID";
    EXPECT_FALSE(cache.Find(DigestOf(header), "V", found)) << "a prefix of the video ID";
}

TEST(HeaderCheckCache, KeepsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
    CHeaderCheckCache cache(3);
    std::vector<std::array<std::uint8_t, 32>> digests;
    for (std::uint8_t i = 0; i < 4; ++i) {
        digests.push_back(DigestOf(std::vector<std::uint8_t>(64, i)));
    }
    CHeaderCheckCache::CChecked found;
    cache.Keep(digests[0], "V", Checked("a"));
    cache.Keep(digests[1], "V", Checked("bb"));
    cache.Keep(digests[2], "V", Checked("ccc"));
    ASSERT_TRUE(cache.Find(digests[0], "V", found));  // 0 is now the most recent
    cache.Keep(digests[3], "V", Checked("dddd"));     // drops 1
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_TRUE(cache.Find(digests[0], "V", found));
    EXPECT_FALSE(cache.Find(digests[1], "V", found));
    EXPECT_TRUE(cache.Find(digests[2], "V", found));
    EXPECT_TRUE(cache.Find(digests[3], "V", found));
    EXPECT_EQ(found.m_keyIdUtf8, "dddd");

    CHeaderCheckCache none(0);
    none.Keep(digests[0], "V", Checked("a"));
    EXPECT_FALSE(none.Find(digests[0], "V", found));
    EXPECT_EQ(none.Size(), 0u);
}
