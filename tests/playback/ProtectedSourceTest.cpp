// The player's decrypting reader against the real decrypt: files made by
// ffmpeg and GStreamer in the test run are protected, restored by
// DecryptProtectedFile, and the reader must serve exactly the restored bytes
// for every offset and length (a table crossing the header, the packets,
// media objects split over packets and the end of the file, then the whole
// file in random chunks); a wrong key is refused at open, and a file cut
// short or damaged after it was opened gives a failure naming the packet,
// never wrong bytes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "asf/AsfIo.h"
#include "asf/AsfRewriter.h"
#include "platform/com/ComError.h"
#include "playback/MediaFile.h"
#include "playback/ProtectedFileSource.h"
#include "rights/ContentKey.h"
#include "rights/HeaderBuilder.h"
#include "rights/ProtectedFile.h"
#include "rights/RightsErrors.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/RealRights.h"
#include "tests/support/TestFiles.h"

namespace {

// A file as a tool hands it over; %OUT% stands for the quoted output path.
struct CMedia {
    const char* m_name;
    bool m_gstreamer;
    const char* m_command;
    std::size_t m_junk;   // bytes appended to what the tool wrote
    bool m_splitObjects;  // the file has media objects over several packets
};

void PrintTo(const CMedia& media, std::ostream* out) {
    *out << media.m_name;
}

const CMedia kMedia[] = {
    // Frames of tens of kilobytes over packets of 3200 bytes, the Simple
    // Index after the packets.
    {"ffmpeg_large_frames", false,
     "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=15 "
     "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:v wmv2 -b:v 3M -g 4 -c:a wmav2 "
     "-f asf %OUT%",
     0, true},
    // A broadcast whose packets run to the end chunk.
    {"ffmpeg_pipe", false, TEST_FFMPEG_AV "-f asf - > %OUT%", 0, false},
    // Trailing bytes after File Size.
    {"ffmpeg_with_junk", false, TEST_FFMPEG_AV "-f asf %OUT%", 777, false},
    {"gst_asfmux", true, TEST_GST_AV("asfmux"), 0, false},
    {"gst_asfmux_streamable", true, TEST_GST_AV("asfmux streamable=true"), 0, false},
};

// Where things are in the original, from decrypt's own reading of it.
struct CLayout {
    std::uint64_t m_headerSize = 0;
    std::uint64_t m_packetsAt = 0;
    std::uint64_t m_packetSize = 0;
    std::uint64_t m_packetCount = 0;
    // Packets whose first payload continues a media object begun before.
    std::vector<std::uint64_t> m_continuing;

    std::uint64_t Packet(std::uint64_t i) const { return m_packetsAt + i * m_packetSize; }
    std::uint64_t PacketsEnd() const { return Packet(m_packetCount); }
};

class CLayoutHandler final : public IAsfPayloadHandler {
public:
    explicit CLayoutHandler(CLayout& layout) : m_layout(layout) {}
    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t*, std::size_t) override {
        if (info.m_payloadIndex == 0 && !info.m_compressed && info.m_offsetIntoMediaObject > 0) {
            m_layout.m_continuing.push_back(info.m_packetIndex);
        }
        return {};
    }

private:
    CLayout& m_layout;
};

CLayout LayoutOf(const std::vector<std::uint8_t>& file) {
    CLayout layout;
    CAsfMemorySource source(file);
    CAsfRewriter reader;
    CLayoutHandler handler(layout);
    const CAsfStatus status = reader.Run(source, nullptr, &handler);
    EXPECT_TRUE(status.Ok()) << status.m_detail;
    layout.m_headerSize = reader.Report().m_dataObjectOffset;
    layout.m_packetsAt = layout.m_headerSize + 50;
    layout.m_packetSize = reader.Report().m_packetSize;
    layout.m_packetCount = reader.Report().m_packetCount;
    return layout;
}

// One protected file with what decrypt restores from it.
struct CProtectedMedia {
    std::string m_protected;
    std::vector<std::uint8_t> m_restored;
    CLayout m_layout;
    CContentKey m_key;
};

class ProtectedSource : public ::testing::TestWithParam<CMedia> {
protected:
    static void SetUpTestSuite() { s_secrets = MakeSecrets(); }
    static void TearDownTestSuite() { s_secrets.reset(); }

    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg/ffprobe not available";
        }
        if (GetParam().m_gstreamer && !HaveGstreamerAsf()) {
            GTEST_SKIP() << "gst-launch-1.0 with asfmux and avenc_wmv2/avenc_wmav2 not available";
        }
        ASSERT_TRUE(s_secrets);
        Make(GetParam(), m_media);
    }

    // Protects the tool's file (made once per process) and restores it.
    void Make(const CMedia& media, CProtectedMedia& out) {
        const std::string made =
            SharedToolFile(std::string(media.m_name) + ".asf", media.m_command);
        ASSERT_FALSE(made.empty()) << "the tool could not make " << media.m_name;
        std::vector<std::uint8_t> bytes = ReadFileBytes(made);
        for (std::size_t i = 0; i < media.m_junk; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(i * 131 + 7));
        }
        const std::string input = m_dir / "input.asf";
        WriteFileBytes(input, bytes);

        const std::u16string id = u"V-playback";
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(s_secrets->m_seed, id, out.m_key)));
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(id)));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(id)));
        ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(u"http://license.example.com/drm.aspx")));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(out.m_key)));
        ASSERT_TRUE(SUCCEEDED(builder.Sign(s_secrets->m_signingKey)));
        std::u16string header;
        ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(header)));

        out.m_protected = m_dir / "protected.asf";
        HRESULT hr = ProtectToFile(input, out.m_protected, header, out.m_key);
        ASSERT_EQ(hr, S_OK) << MakeErrorMessage(hr);
        const std::string restored = m_dir / "restored.asf";
        hr = DecryptProtectedFile(out.m_protected, restored, s_secrets->m_seed,
                                  s_secrets->m_signingKey.PublicKey());
        ASSERT_EQ(hr, S_OK) << MakeErrorMessage(hr);
        out.m_restored = ReadFileBytes(restored);
        ASSERT_EQ(out.m_restored, bytes) << "decrypt does not restore the tool's file";
        out.m_layout = LayoutOf(out.m_restored);
        ASSERT_GT(out.m_layout.m_packetCount, 4u);
    }

    std::unique_ptr<IMediaSource> Open() {
        std::unique_ptr<IMediaSource> source;
        const CStatus opened = OpenProtectedFile(m_media.m_protected, m_media.m_key,
                                                 s_secrets->m_signingKey.PublicKey(), source);
        EXPECT_TRUE(source) << opened.m_detail;
        EXPECT_EQ(opened.m_detail, "");
        return source;
    }

    // What the reader gives for [offset, offset + size) in one read, which
    // must be what decrypt wrote there.
    void ExpectRead(IMediaSource& source, std::uint64_t offset, std::size_t size,
                    const std::string& what) {
        const std::vector<std::uint8_t>& plain = m_media.m_restored;
        const std::size_t expected =
            offset >= plain.size() ? 0 : std::min<std::size_t>(size, plain.size() - offset);
        std::vector<std::uint8_t> got(size + 1, 0xA5);
        const std::int64_t n = source.ReadAt(offset, got.data(), size);
        ASSERT_EQ(n, static_cast<std::int64_t>(expected))
            << what << " at " << offset << "+" << size << ": " << source.Failure();
        EXPECT_EQ(source.Failure(), "");
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, plain.begin() + offset))
            << what << " at " << offset << "+" << size << ": the bytes differ from decrypt's";
        EXPECT_EQ(got[size], 0xA5) << what << ": written past the size asked for";
    }

    static std::unique_ptr<CSecrets> s_secrets;
    CTempFolder m_dir{"pravoly-playback-"};
    CProtectedMedia m_media;
};

std::unique_ptr<CSecrets> ProtectedSource::s_secrets;

TEST_P(ProtectedSource, ServesDecryptsBytesAcrossEveryBoundary) {
    auto source = Open();
    ASSERT_TRUE(source);
    const std::vector<std::uint8_t>& plain = m_media.m_restored;
    const CLayout& l = m_media.m_layout;
    ASSERT_EQ(source->Size(), plain.size());
    const std::uint64_t size = plain.size();
    const std::uint64_t p = l.m_packetSize;

    struct CRead {
        const char* m_what;
        std::uint64_t m_offset;
        std::size_t m_size;
    };
    std::vector<CRead> reads = {
        {"the first bytes", 0, 64},
        {"the header whole", 0, l.m_headerSize},
        {"out of the header into the Data Object", l.m_headerSize - 5, 20},
        {"the Data Object's head into the first packet", l.m_headerSize + 45, 20},
        {"the first packet whole", l.Packet(0), p},
        {"one byte of a packet", l.Packet(3) + 17, 1},
        {"over a packet boundary", l.Packet(2) - 7, 14},
        {"a hundred packets from inside one", l.Packet(1) + 11, 100 * p},
        {"over a block of packets decrypted at once",
         l.Packet(std::min<std::uint64_t>(81, l.m_packetCount - 1)) - 3, 2 * p},
        {"the last packet into what follows", l.PacketsEnd() - 5, 40},
        {"what follows the packets", l.PacketsEnd(), size - l.PacketsEnd()},
        {"over the end of the file", size - 10, 100},
        {"the last byte", size - 1, 1},
        {"at the end", size, 10},
        {"past the end", size + 100, 10},
        {"nothing", 5, 0},
        {"the whole file and more", 0, size + 1000},
    };
    if (GetParam().m_splitObjects) {
        ASSERT_GE(l.m_continuing.size(), 2u) << "no media object spans packets";
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(l.m_continuing.size(), 3); ++i) {
        const std::uint64_t at = l.Packet(l.m_continuing[i * l.m_continuing.size() / 3]);
        reads.push_back({"into a packet that continues a media object", at - 9, 60});
        reads.push_back({"a media object's packets", at - p, 3 * p});
    }
    for (const CRead& read : reads) {
        ExpectRead(*source, std::min<std::uint64_t>(read.m_offset, size + 100), read.m_size,
                   read.m_what);
    }
}

TEST_P(ProtectedSource, ServesTheWholeFileInRandomChunksAndSeeks) {
    auto source = Open();
    ASSERT_TRUE(source);
    const std::vector<std::uint8_t>& plain = m_media.m_restored;
    std::mt19937 random(20240513);
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> chunk;
    while (all.size() < plain.size()) {
        chunk.resize(std::uniform_int_distribution<std::size_t>(1, 70000)(random));
        const std::int64_t n = source->ReadAt(all.size(), chunk.data(), chunk.size());
        ASSERT_GT(n, 0) << "at " << all.size() << ": " << source->Failure();
        all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    }
    EXPECT_TRUE(all == plain) << "the bytes read in chunks differ from decrypt's";
    // Seeks as a decoder makes them: anywhere, and short hops back and forth.
    std::uniform_int_distribution<std::uint64_t> anywhere(0, plain.size() - 1);
    std::uint64_t at = 0;
    for (int i = 0; i < 300; ++i) {
        at = i % 3 == 0 ? anywhere(random)
                        : std::min<std::uint64_t>(
                              plain.size() - 1,
                              (at + plain.size() - 5000 + random() % 10000) % plain.size());
        ExpectRead(*source, at, 1 + random() % 20000, "a seek");
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ProtectedSource, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<CMedia>& info) {
                             return std::string(info.param.m_name);
                         });

// The refusals and the failures, on the file with large frames.
class ProtectedSourceFailure : public ProtectedSource {};

TEST_P(ProtectedSourceFailure, AWrongKeyOrSignerIsRefusedAtOpen) {
    CContentKey other;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(s_secrets->m_seed, u"another", other)));
    const auto otherSecrets = MakeSecrets();
    std::unique_ptr<IMediaSource> source;
    const struct {
        const char* m_case;
        std::function<CStatus()> m_open;
        std::vector<const char*> m_says;
    } cases[] = {
        {"another content key",
         [&] { return OpenProtectedFile(m_media.m_protected, other, source); },
         {"the content key given is not the key the file was protected with", "protected.asf"}},
        {"another seed",
         [&] {
             return OpenProtectedFileWithSeed(m_media.m_protected, otherSecrets->m_seed,
                                              CPublicKey(), source);
         },
         {"derived from this key seed"}},
        {"another signer",
         [&] {
             return OpenProtectedFile(m_media.m_protected, m_media.m_key,
                                      otherSecrets->m_signingKey.PublicKey(), source);
         },
         {"protected.asf"}},
        {"a plain file",
         [&] { return OpenProtectedFile(m_dir / "input.asf", m_media.m_key, source); },
         {"lacks the Content Encryption"}},
    };
    for (const auto& one : cases) {
        const CStatus opened = one.m_open();
        EXPECT_FALSE(opened.Ok()) << one.m_case;
        EXPECT_FALSE(source) << one.m_case;
        for (const char* says : one.m_says) {
            EXPECT_NE(opened.m_detail.find(says), std::string::npos)
                << one.m_case << ": " << opened.m_detail;
        }
    }

    // With the seed, as decrypt takes it, the file opens.
    const CStatus opened = OpenProtectedFileWithSeed(m_media.m_protected, s_secrets->m_seed,
                                                     s_secrets->m_signingKey.PublicKey(), source);
    ASSERT_TRUE(source) << opened.m_detail;
    ExpectRead(*source, 0, m_media.m_restored.size(), "the whole file");
}

// A file damaged before it is opened is refused at open with decrypt's own
// message for it.
TEST_P(ProtectedSourceFailure, ADamagedFileIsRefusedAtOpenAsDecryptRefusesIt) {
    const CLayout& l = m_media.m_layout;
    const std::vector<std::uint8_t> good = ReadFileBytes(m_media.m_protected);
    const std::uint64_t shift = good.size() - m_media.m_restored.size();  // the protection objects
    struct CDamage {
        const char* m_what;
        std::uint64_t m_cutAt;  // 0: not cut
        std::uint64_t m_badByteAt;
    };
    const CDamage damages[] = {
        {"cut inside a packet", l.Packet(l.m_packetCount / 2) + shift + 100, 0},
        {"cut inside the header", 300, 0},
        {"a packet that does not parse", 0, l.Packet(5) + shift},
    };
    for (const CDamage& damage : damages) {
        std::vector<std::uint8_t> bytes = good;
        if (damage.m_cutAt != 0) {
            bytes.resize(damage.m_cutAt);
        }
        if (damage.m_badByteAt != 0) {
            bytes[damage.m_badByteAt] = 0xE0;  // error correction length type 3
        }
        const std::string path = m_dir / "damaged.asf";
        WriteFileBytes(path, bytes);
        const HRESULT hr = DecryptProtectedFile(path, m_dir / "out.asf", s_secrets->m_seed);
        ASSERT_TRUE(FAILED(hr)) << damage.m_what;
        const std::string decrypts = MakeErrorMessage(hr);
        std::unique_ptr<IMediaSource> source;
        const CStatus opened = OpenProtectedFile(path, m_media.m_key, source);
        EXPECT_FALSE(source) << damage.m_what;
        EXPECT_EQ(opened.m_detail, decrypts) << damage.m_what;
    }
}

// OpenMediaFile opens a file once and tells what it is: a protected file
// with its protection read and checked, which then plays through the same
// descriptor; a plain one with its own bytes; a header that does not read,
// which is no failure; and, named, what is no regular file, a named pipe
// without waiting for a writer.
TEST_P(ProtectedSourceFailure, OpenMediaFileTellsWhatAFileIs) {
    const std::vector<std::uint8_t> good = ReadFileBytes(m_media.m_protected);
    WriteFileBytes(m_dir / "cut.asf", std::vector<std::uint8_t>(good.begin(), good.begin() + 300));
    ASSERT_EQ(::mkfifo((m_dir / "pipe.asf").c_str(), 0600), 0);
    const struct {
        const char* m_case;
        std::string m_path;
        const char* m_fails;  // nullptr: it opens
        bool m_headerRead;
        bool m_protected;
        const char* m_protectionSays;  // nullptr: the protection checks
    } cases[] = {
        {"protected", m_media.m_protected, nullptr, true, true, nullptr},
        {"plain", m_dir / "input.asf", nullptr, true, false, "holds no protection of this format"},
        {"cut in its header", m_dir / "cut.asf", nullptr, false, false, nullptr},
        {"a folder", m_dir / "", "is not a file", false, false, nullptr},
        {"a named pipe", m_dir / "pipe.asf", "is not a file", false, false, nullptr},
        {"missing", m_dir / "missing.asf", "missing.asf", false, false, nullptr},
    };
    for (const auto& one : cases) {
        CMediaFile file;
        const CStatus opened = OpenMediaFile(one.m_path, file);
        if (one.m_fails != nullptr) {
            EXPECT_FALSE(opened.Ok()) << one.m_case;
            EXPECT_NE(opened.m_detail.find(one.m_fails), std::string::npos)
                << one.m_case << ": " << opened.m_detail;
            EXPECT_NE(opened.m_detail.find(m_dir / ""), std::string::npos)
                << one.m_case << ": " << opened.m_detail;
            continue;
        }
        ASSERT_TRUE(opened.Ok()) << one.m_case << ": " << opened.m_detail;
        EXPECT_EQ(file.m_headerRead, one.m_headerRead) << one.m_case;
        EXPECT_EQ(file.m_protected, one.m_protected) << one.m_case;
        if (!one.m_headerRead) {
            EXPECT_NE(file.m_headerFailure.find("cut.asf"), std::string::npos)
                << one.m_case << ": " << file.m_headerFailure;
        } else if (one.m_protectionSays == nullptr) {
            EXPECT_TRUE(file.m_protectionChecked.Ok())
                << one.m_case << ": " << file.m_protectionChecked.m_detail;
        } else {
            EXPECT_NE(file.m_protectionChecked.m_detail.find(one.m_protectionSays),
                      std::string::npos)
                << one.m_case << ": " << file.m_protectionChecked.m_detail;
        }
    }

    // The protected file plays through the descriptor it was opened with,
    // with the right key only; the plain one serves its own bytes.
    CContentKey other;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(s_secrets->m_seed, u"another", other)));
    const CPublicKey publisher = s_secrets->m_signingKey.PublicKey();
    std::unique_ptr<IMediaSource> source;
    CMediaFile file;
    ASSERT_TRUE(OpenMediaFile(m_media.m_protected, file).Ok());
    const CStatus refused = OpenProtectedSource(std::move(file), other, publisher, source);
    EXPECT_FALSE(source);
    EXPECT_NE(refused.m_detail.find("the content key given is not the key"), std::string::npos)
        << refused.m_detail;
    EXPECT_NE(refused.m_detail.find("protected.asf"), std::string::npos) << refused.m_detail;
    ASSERT_TRUE(OpenMediaFile(m_media.m_protected, file).Ok());
    const CStatus played = OpenProtectedSource(std::move(file), m_media.m_key, publisher, source);
    ASSERT_TRUE(source) << played.m_detail;
    ExpectRead(*source, 0, m_media.m_restored.size(), "the whole file");

    const std::vector<std::uint8_t> plain = ReadFileBytes(m_dir / "input.asf");
    ASSERT_TRUE(OpenMediaFile(m_dir / "input.asf", file).Ok());
    const std::unique_ptr<IMediaSource> own = OpenPlainSource(std::move(file));
    ASSERT_EQ(own->Size(), plain.size());
    std::vector<std::uint8_t> bytes(plain.size());
    ASSERT_EQ(own->ReadAt(0, bytes.data(), bytes.size()), static_cast<std::int64_t>(plain.size()));
    EXPECT_TRUE(bytes == plain);
}

// Cut short or damaged after it was opened: the bytes before the damage are
// right, the read that reaches it fails naming the packet.
TEST_P(ProtectedSourceFailure, DamageAfterOpenFailsNamingThePacket) {
    const CLayout& l = m_media.m_layout;
    const std::vector<std::uint8_t>& plain = m_media.m_restored;
    const std::vector<std::uint8_t> good = ReadFileBytes(m_media.m_protected);
    const std::uint64_t shift = good.size() - plain.size();
    std::vector<std::uint8_t> got(3 * l.m_packetSize);

    // Packet 7 no longer parses, changed in place while the reader has the
    // file open.
    {
        auto source = Open();
        ASSERT_TRUE(source);
        FILE* file = std::fopen(m_media.m_protected.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, static_cast<long>(l.Packet(7) + shift), SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0xE0, file), 0xE0);  // error correction length type 3
        std::fclose(file);
        const std::int64_t n = source->ReadAt(l.Packet(6), got.data(), got.size());
        ASSERT_EQ(n, static_cast<std::int64_t>(l.m_packetSize)) << source->Failure();
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, plain.begin() + l.Packet(6)));
        EXPECT_EQ(source->ReadAt(l.Packet(7) + 10, got.data(), 10), -1);
        EXPECT_NE(source->Failure().find("packet 7"), std::string::npos) << source->Failure();
        EXPECT_NE(source->Failure().find("protected.asf"), std::string::npos) << source->Failure();
        ExpectRead(*source, 0, l.Packet(7), "the packets before the damage");
    }

    // Cut short inside packet 20: the packets before it read, the rest fail.
    WriteFileBytes(m_media.m_protected, good);
    auto source = Open();
    ASSERT_TRUE(source);
    ASSERT_EQ(
        ::truncate(m_media.m_protected.c_str(), static_cast<off_t>(l.Packet(20) + shift + 100)), 0);
    const std::int64_t n = source->ReadAt(l.Packet(19), got.data(), got.size());
    ASSERT_EQ(n, static_cast<std::int64_t>(l.m_packetSize)) << source->Failure();
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, plain.begin() + l.Packet(19)));
    for (const std::uint64_t at : {l.Packet(20), l.Packet(l.m_packetCount - 1), l.PacketsEnd()}) {
        EXPECT_EQ(source->ReadAt(at, got.data(), 10), -1) << at;
        EXPECT_NE(source->Failure().find("cut short"), std::string::npos) << source->Failure();
        EXPECT_NE(source->Failure().find("protected.asf"), std::string::npos) << source->Failure();
    }
    EXPECT_EQ(source->ReadAt(l.Packet(20), got.data(), 10), -1);
    EXPECT_NE(source->Failure().find("data packet 20"), std::string::npos) << source->Failure();
    ExpectRead(*source, 0, l.Packet(20), "what lies before the cut");
}

INSTANTIATE_TEST_SUITE_P(LargeFrames, ProtectedSourceFailure, ::testing::Values(kMedia[0]),
                         [](const ::testing::TestParamInfo<CMedia>& info) {
                             return std::string(info.param.m_name);
                         });

}  // namespace
