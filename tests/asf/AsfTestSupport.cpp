/*
 * Supplies payload handlers, rewrite options, a memory-to-memory rewrite, failing streams and a
 * table of media to generate. Protecting with the XOR transform and then rewriting with the
 * reverse options and the same transform is meant to give the input back. That works because the
 * key comes from a payload's identity alone, with no state kept between calls. The failing source
 * and sink do keep a running position, so use a fresh one for each pass.
 */
#include "tests/asf/AsfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "asf/AsfGuids.h"
#include "asf/AsfProtectionObjects.h"

namespace {
// Just the low byte is returned, so the shifts matter: the stream number sits in the top byte, and
// x >> 31 and x >> 29 bring it down to where it counts. Without them two streams would get the
// same key.
std::uint8_t Mix(std::uint64_t stream, std::uint64_t ordinal, std::uint64_t position) {
    std::uint64_t x = (stream << 56) ^ (ordinal * 0x9E3779B97F4A7C15ull) ^ (position << 1);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x | 1);  // never 0, so every byte changes
}
}  // namespace

CAsfStatus CXorTransform::OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                                    std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // Counts from the start of the media object, not of the payload, so the key does not
        // depend on how the object is split: byte 5 of a fragment at offset 100 uses position 105.
        data[i] ^= Mix(info.m_streamNumber, info.m_objectOrdinal,
                       std::uint64_t{info.m_offsetIntoMediaObject} + i);
    }
    return {};
}

CAsfStatus CRecordingHandler::OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                                        std::size_t size) {
    CSeenPayload seen;
    seen.m_info = info;
    if (m_keepData) {
        seen.m_data.assign(data, data + size);
    } else {
        // Keeps the length, as zero bytes, so sizes can still be compared.
        seen.m_data.resize(size);
    }
    m_payloads.push_back(std::move(seen));
    return {};
}

std::vector<std::vector<std::uint8_t>> TestProtectionObjects() {
    CAsfContentEncryption ce;
    ce.m_secretData = {0xDE, 0xAD, 0xBE, 0xEF};
    ce.m_protectionType = "DRM";
    ce.m_keyId = "TestKeyId==";
    ce.m_licenceUrl = "http://license.example.com/drm/drm.aspx?id=V1&dlgx=502&dlgy=370";
    CAsfExtendedContentEncryption ece;
    const std::string xml = "<HEADER version=\"1\"><KID>TestKeyId==</KID></HEADER>";
    ece.m_data.assign(xml.begin(), xml.end());
    std::vector<std::vector<std::uint8_t>> objects(2);
    EXPECT_TRUE(ce.Build(objects[0]).Ok());
    EXPECT_TRUE(ece.Build(objects[1]).Ok());
    return objects;
}

CAsfRewriteOptions ProtectOptions() {
    CAsfRewriteOptions options;
    options.m_headerEdit.m_appendObjects = TestProtectionObjects();
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Set;
    options.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
    options.m_refuseProtected = true;
    return options;
}

CAsfRewriteOptions ReverseOptions(std::uint64_t originalFileSize) {
    CAsfRewriteOptions options;
    options.m_headerEdit.m_removeObjects = {AsfGuids::kContentEncryption,
                                            AsfGuids::kExtendedContentEncryption};
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Clear;
    options.m_headerEdit.m_fileSize = EAsfFileSizeEdit::SetValue;
    options.m_headerEdit.m_fileSizeValue = originalFileSize;
    return options;
}

CAsfStatus RewriteBytes(const std::vector<std::uint8_t>& input, const CAsfRewriteOptions& options,
                        IAsfPayloadHandler* handler, std::vector<std::uint8_t>& output,
                        CAsfRewriteReport* report) {
    CAsfMemorySource source(input);
    CAsfMemorySink sink;
    CAsfRewriter rewriter(options);
    CAsfStatus status = rewriter.Run(source, &sink, handler);
    // Done whether or not Run succeeded, so after a failure the caller sees what had been written
    // by then.
    output = std::move(sink.Data());
    if (report != nullptr) {
        *report = rewriter.Report();
    }
    return status;
}

CAsfStatus CFullDiskSink::Write(const std::uint8_t* data, std::size_t size) {
    if (m_written + size > m_limit) {
        // Behaves like a disk that fills partway through a write: with a limit of 100 and 90
        // written, 20 more fails and leaves the count at 100. A write ending exactly at the limit
        // passes.
        m_written = m_limit;
        return CAsfStatus{EAsfCode::DiskFull,
                          "the output could not be written: No space left "
                          "on device"};
    }
    m_written += size;
    return {};
}

CAsfStatus CShortSource::GetSize(std::uint64_t& size) {
    size = m_data.size();
    return {};
}

CAsfStatus CShortSource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    // At m_stop this gives got = 0 with an Ok status, a plain end of input: stop 10 and chunk 4
    // yield 4, 4, 2, 0. m_stop must not exceed the data's size.
    got = std::min({capacity, m_chunk, m_stop - m_pos});
    std::copy(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos),
              m_data.begin() + static_cast<std::ptrdiff_t>(m_pos + got), buffer);
    m_pos += got;
    return {};
}

// SmallRealFile uses entry 0, so that must stay a small file with video and audio. The last field
// must agree with the number of streams the arguments produce.
const CFfmpegCase kFfmpegCases[] = {
    {"wmv2_wmav2.wmv",
     TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(440, 22050) "-t 3 -c:v wmv2 -b:v 200k -c:a wmav2", 2},
    {"msmpeg4.asf", TEST_LAVFI_VIDEO "-t 3 -c:v msmpeg4", 1},
    {"wmav1.wma", TEST_LAVFI_AUDIO(440, 22050) "-t 3 -c:a wmav1", 1},
    {"wmav2_1000.wma", TEST_LAVFI_AUDIO(660, 44100) "-t 3 -c:a wmav2 -packet_size 1000", 1},
    {"video_two_audio.asf",
     TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(440, 22050)
         TEST_LAVFI_AUDIO(880, 44100) "-t 3 -map 0:v -map 1:a -map 2:a -c:v wmv2 -c:a wmav2",
     3},
    {"two_audio.wma",
     TEST_LAVFI_AUDIO(440, 22050) TEST_LAVFI_AUDIO(880, 44100) "-t 3 -map 0:a -map 1:a -c:a wmav2",
     2},
    {"small_packets.wmv",
     TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(440, 22050) "-t 2 -c:v wmv2 -c:a wmav2 -packet_size 512", 2},
    {"large_packets.wmv",
     TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(440,
                                       22050) "-t 3 -c:v msmpeg4 -c:a wmav1 -packet_size 16000",
     2},
};
void PrintTo(const CFfmpegCase& c, std::ostream* os) {
    *os << c.m_name;
}

// Computed here because the header declares the array without a bound, so other files cannot take
// its size.
const std::size_t kFfmpegCaseCount = std::size(kFfmpegCases);

std::string SmallRealFile() {
    return SharedMedia(kFfmpegCases[0].m_name, kFfmpegCases[0].m_args);
}
