// By hand: rewrites one ASF file as protection would (two header objects
// added, streams flagged, every payload byte XORed with a value from its
// media object's ordinal) and prints the time, throughput and peak memory,
// to set beside `cp` on the same file. With --roundtrip it then reverses
// OUTPUT into OUTPUT.back, which must equal INPUT byte for byte.
//
//     pravoly_asf_bench INPUT OUTPUT [BLOCK_MIB (default 1)] [--no-transform] [--roundtrip]

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AsfGuids.h"
#include "AsfProtectionObjects.h"
#include "AsfRewriter.h"

namespace {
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
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return false;
    }
    CAsfFdSource source(in);
    CAsfFdSink sink(out);
    CAsfRewriter rewriter(options);
    const auto start = std::chrono::steady_clock::now();
    const CAsfStatus status = rewriter.Run(source, &sink, handler);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(in);
    close(out);
    if (!status.IsOk()) {
        std::fprintf(stderr, "%s: %s: %s\n", label, AsfCodeName(status.Code()),
                     status.Message().c_str());
        return false;
    }
    report = rewriter.Report();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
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
    ce.m_licenseUrl = "http://license.example.com/drm/drm.aspx";
    CAsfExtendedContentEncryption ece;
    ece.m_data.assign(1000, 'x');
    protect.m_headerEdit.m_appendObjects.resize(2);
    if (!ce.Build(protect.m_headerEdit.m_appendObjects[0]).IsOk() ||
        !ece.Build(protect.m_headerEdit.m_appendObjects[1]).IsOk()) {
        return 1;
    }
    protect.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Set;
    protect.m_headerEdit.m_fileSize = EAsfFileSizeEdit::SetToOutputSize;
    protect.m_refuseProtected = true;
    protect.m_blockSize = blockMib << 20;

    CXorAll xorAll;
    IAsfPayloadHandler* handler = transform ? &xorAll : nullptr;
    CAsfRewriteReport report;
    if (!RunOnce("protect", argv[1], argv[2], protect, handler, report)) {
        return 1;
    }
    if (roundTrip) {
        CAsfRewriteOptions reverse;
        reverse.m_headerEdit.m_removeObjects = {AsfGuids::kContentEncryption,
                                                AsfGuids::kExtendedContentEncryption};
        reverse.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Clear;
        reverse.m_headerEdit.m_fileSize = EAsfFileSizeEdit::SetValue;
        reverse.m_headerEdit.m_fileSizeValue = report.m_header.m_originalFileSize;
        reverse.m_blockSize = protect.m_blockSize;
        CAsfRewriteReport back;
        if (!RunOnce("reverse", argv[2], std::string(argv[2]) + ".back", reverse, handler, back)) {
            return 1;
        }
    }
    return 0;
}
