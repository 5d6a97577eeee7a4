// By hand: rewrites one ASF file as protection would (two header objects
// added, streams flagged, every payload byte XORed with a value from its
// media object's ordinal) and prints the time, CPU time, throughput and
// peak memory, to set beside `cp` on the same file. With --roundtrip it
// then reverses OUTPUT into OUTPUT.back, which must equal INPUT byte for
// byte.
//
//     pravoly_asf_bench INPUT OUTPUT [BLOCK_MIB (default 1)] [--no-transform] [--roundtrip]
//
// --make-header KIND PATH writes a file with a header made to be slow and
// exits, so that a following run measures the rewrite alone:
//   many-streams  1.25 million objects, 250,000 of them Stream Properties
//                 Objects, about 63 MB;
//   empty         64 MiB less 4 KiB of empty 24-byte objects;
//   all-streams   the same size filled with Stream Properties Objects.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "asf/AsfHeader.h"
#include "asf/AsfProtectionObjects.h"
#include "asf/AsfRewriter.h"

namespace {
// Writes a File Properties Object, then `objects` children made by
// `child(i, out)`, then a Data Object of one packet of 256 bytes.
bool WriteHugeHeaderFile(
    const std::string& path, std::uint64_t headerSize, std::uint32_t count,
    const std::function<void(std::uint32_t, std::vector<std::uint8_t>&)>& child,
    std::uint32_t objects) {
    // Streams the file out through one buffer, so a header of tens of megabytes needs little more
    // than 1 MiB of memory. The caller works out headerSize and count beforehand, because both are
    // written ahead of the children and nothing here goes back to correct them; they must cover
    // the File Properties Object as well.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror("open");
        return false;
    }
    std::vector<std::uint8_t> out;
    CAsfByteWriter writer(out);
    writer.PutGuid(AsfGuids::kHeader);
    writer.PutU64(headerSize);
    writer.PutU32(count);
    writer.PutU8(1);
    writer.PutU8(2);
    const std::size_t fp = writer.BeginObject(AsfGuids::kFileProperties);
    writer.PutGuid(CAsfGuid());
    // Header, then the Data Object's 50 bytes before its packets (16 + 8 + 16 + 8 + 2, as written
    // below), then the one 256-byte packet.
    writer.PutU64(headerSize + 50 + 256);  // file size
    writer.PutU64(0);
    writer.PutU64(1);  // packets
    writer.PutU64(0);
    writer.PutU64(0);
    writer.PutU64(0);
    writer.PutU32(2);
    writer.PutU32(256);
    writer.PutU32(256);
    writer.PutU32(0);
    writer.FinishObject(fp);
    bool ok = true;
    auto flush = [&] {
        // A short write counts as failure, and once ok is false the && skips further writes. The
        // buffer is emptied either way.
        ok = ok && write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        out.clear();
    };
    for (std::uint32_t i = 0; i < objects && ok; ++i) {
        child(i, out);
        // Tested between children, when the current object has been finished: FinishObject takes
        // an offset into out, which would no longer hold after a clear.
        if (out.size() >= (1u << 20)) {
            flush();
        }
    }
    writer.PutGuid(AsfGuids::kData);
    writer.PutU64(50 + 256);
    writer.PutGuid(CAsfGuid());
    writer.PutU64(1);
    writer.PutU16(0x0101);
    // One packet: no error correction, single payload, padding byte.
    const std::uint8_t packet[] = {0x08, 0x5D, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), packet, packet + sizeof packet);
    out.resize(out.size() + 256 - sizeof packet, 0xAB);
    flush();
    close(fd);
    return ok;
}

// Makes 78 bytes, the figure MakeHeader uses as kStream: 24 of object header and 54 of fields. The
// two zero lengths mean that no type-specific or error correction data follows; adding some would
// need kStream changed too.
void PutStreamProperties(std::vector<std::uint8_t>& out, std::uint32_t i) {
    CAsfByteWriter writer(out);
    const std::size_t start = writer.BeginObject(AsfGuids::kStreamProperties);
    writer.PutGuid(AsfGuids::kAudioMedia);
    writer.PutGuid(AsfGuids::kNoErrorCorrection);
    writer.PutU64(0);
    writer.PutU32(0);
    writer.PutU32(0);
    // Keeps the number in 1 to 127, what the field's seven bits can hold: i = 126 gives 127 and i
    // = 127 starts again at 1. Large headers therefore repeat stream numbers.
    writer.PutU16(static_cast<std::uint16_t>(1 + i % 127));
    writer.PutU32(0);
    writer.FinishObject(start);
}

// size is the whole object including its 24-byte header, so it must be at least 24; 24 itself
// gives an object with no body.
void PutUnknown(std::vector<std::uint8_t>& out, std::size_t size) {
    CAsfByteWriter writer(out);
    const std::size_t start =
        writer.BeginObject(AsfGuidLiteral("0A0B0C0D-1111-2222-3333-444455556666"));
    out.resize(out.size() + size - 24, 0);
    writer.FinishObject(start);
}

// The result is the process's exit code: 0 when written, 1 when the file could not be, 2 for an
// unknown kind.
int MakeHeader(const std::string& kind, const std::string& path) {
    // Header Object fields (16 + 8 + 4 + 1 + 1) and the File Properties Object (24 + 80), as
    // WriteHugeHeaderFile lays them out.
    constexpr std::uint64_t kFixed = 30 + 104;
    constexpr std::uint64_t kStream = 78;
    constexpr std::uint64_t kLimit = CAsfHeader::kMaxHeaderSize - 4096;
    if (kind == "many-streams") {
        const std::uint32_t objects = 1250000;  // every fifth a Stream Properties Object
        // 134 + 250,000 * 78 + 1,000,000 * 44 = 63,500,134 bytes. The split is exact because
        // objects is a multiple of five, matching the i % 5 test in the callback.
        const std::uint64_t size = kFixed + objects / 5 * kStream + (objects - objects / 5) * 44;
        return WriteHugeHeaderFile(
                   path, size, objects + 1,
                   [](std::uint32_t i, std::vector<std::uint8_t>& out) {
                       if (i % 5 == 0) {
                           PutStreamProperties(out, i / 5);
                       } else {
                           PutUnknown(out, 44);
                       }
                   },
                   objects)
                   ? 0
                   : 1;
    }
    if (kind == "empty" || kind == "all-streams") {
        const std::uint64_t each = kind == "empty" ? 24 : kStream;
        // Rounds down so that the header stays within kLimit. With a 64 MiB maximum that is
        // 2,796,026 empty objects or 860,315 stream objects.
        const std::uint32_t objects = static_cast<std::uint32_t>((kLimit - kFixed) / each);
        const std::uint64_t size = kFixed + objects * each;
        return WriteHugeHeaderFile(
                   path, size, objects + 1,
                   [each](std::uint32_t i, std::vector<std::uint8_t>& out) {
                       if (each == 24) {
                           PutUnknown(out, 24);
                       } else {
                           PutStreamProperties(out, i);
                       }
                   },
                   objects)
                   ? 0
                   : 1;
    }
    std::fprintf(stderr, "unknown header kind %s\n", kind.c_str());
    return 2;
}

// XOR is its own inverse, so a second run restores the bytes as long as the rewriter gives a media
// object the same ordinal both times. The key is one byte for the whole payload, from the
// ordinal's low eight bits: ordinal 3 gives 0x59, and ordinals 0 and 256 share 0x5A.
class CXorAll : public IAsfPayloadHandler {
public:
    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                         std::size_t size) override {
        const std::uint8_t key = static_cast<std::uint8_t>(0x5A ^ info.m_objectOrdinal);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] ^= key;
        }
        m_bytes += size;
        return {};
    }
    std::uint64_t m_bytes = 0;
};

bool RunOnce(const char* label, const std::string& from, const std::string& to,
             const CAsfRewriteOptions& options, IAsfPayloadHandler* handler,
             CAsfRewriteReport& report) {
    const int in = open(from.c_str(), O_RDONLY);
    // Truncates at once, before a byte is read, so from and to must name different files.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return false;
    }
    CAsfFdSource source(in);
    CAsfFdSink sink(out);
    CAsfRewriter rewriter(options);
    // The clock covers Run alone, not opening or closing the files.
    const auto start = std::chrono::steady_clock::now();
    const CAsfStatus status = rewriter.Run(source, &sink, handler);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(in);
    close(out);
    if (!status.Ok()) {
        std::fprintf(stderr, "%s: %s: %s\n", label, AsfCodeName(status.m_code),
                     status.m_detail.c_str());
        return false;
    }
    report = rewriter.Report();
    struct rusage usage;
    // Figures for the process since it started: in a round trip the reverse run's CPU time and
    // peak memory include the protect run.
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%s: header %llu bytes, %zu streams, CPU so far %.3f s\n", label,
                static_cast<unsigned long long>(report.m_header.m_inputHeaderSize),
                rewriter.Header().Streams().size(), cpu);
    std::printf("%s: %llu bytes, %llu packets of %u, %llu payloads\n", label,
                static_cast<unsigned long long>(report.m_inputSize),
                static_cast<unsigned long long>(report.m_packetCount), report.m_packetSize,
                static_cast<unsigned long long>(report.m_payloadCount));
    std::printf("%s: %.3f s, %.0f MB/s, peak RSS %ld KiB, block %zu KiB, transform %s\n", label,
                seconds, static_cast<double>(report.m_inputSize) / seconds / 1e6, usage.ru_maxrss,
                options.m_blockSize >> 10, handler != nullptr ? "xor" : "none");
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-header") == 0) {
        return MakeHeader(argv[2], argv[3]);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [BLOCK_MIB] [--no-transform] [--roundtrip]\n",
                     argv[0]);
        return 2;
    }
    std::size_t blockMib = 1;
    bool transform = true;
    bool roundTrip = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-transform") == 0) {
            transform = false;
        } else if (std::strcmp(argv[i], "--roundtrip") == 0) {
            roundTrip = true;
        } else {
            blockMib = static_cast<std::size_t>(std::atoi(argv[i]));
        }
    }
    CAsfRewriteOptions protect;
    CAsfContentEncryption ce;
    ce.m_keyId = "bench";
    ce.m_licenceUrl = "http://license.example.com/drm/drm.aspx";
    CAsfExtendedContentEncryption ece;
    ece.m_data.assign(1000, 'x');
    protect.m_headerEdit.m_appendObjects.resize(2);
    if (!ce.Build(protect.m_headerEdit.m_appendObjects[0]).Ok() ||
        !ece.Build(protect.m_headerEdit.m_appendObjects[1]).Ok()) {
        return 1;
    }
    protect.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Set;
    protect.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
    protect.m_refuseProtected = true;
    protect.m_blockSize = blockMib << 20;

    CXorAll xorAll;
    // A null handler leaves the payloads as they are, so the run measures the copy and the header
    // edit alone.
    IAsfPayloadHandler* handler = transform ? &xorAll : nullptr;
    CAsfRewriteReport report;
    if (!RunOnce("protect", argv[1], argv[2], protect, handler, report)) {
        return 1;
    }
    // The exit code says that both runs succeeded, not that the files match; comparing OUTPUT.back
    // with INPUT is left to the caller.
    if (roundTrip) {
        CAsfRewriteOptions reverse;
        reverse.m_headerEdit.m_removeObjects = {AsfGuids::kContentEncryption,
                                                AsfGuids::kExtendedContentEncryption};
        reverse.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Clear;
        // Here the edit removes objects, so this mode has to lower File Size by what the protect
        // run added.
        reverse.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
        reverse.m_blockSize = protect.m_blockSize;
        CAsfRewriteReport back;
        // Same handler as before, since applying the XOR again undoes it. m_refuseProtected is not
        // set in these options, because this input carries the protection objects.
        if (!RunOnce("reverse", argv[2], std::string(argv[2]) + ".back", reverse, handler, back)) {
            return 1;
        }
    }
    return 0;
}
