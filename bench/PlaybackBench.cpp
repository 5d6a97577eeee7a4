// pravoly-playback-bench: the player's decrypting reader on a large protected
// WMV beside decrypt on the same file: how long the reader takes to open it
// (the checks and the index of its packets), and how fast it serves the
// original, read from start to end in 1 MiB and in 64 KiB reads and by
// random seeks, against decrypt writing the original out; then the real
// pravoly-player (beside this program) on a virtual X server of its own,
// opening the protected file with a licence stored for it, timed from the
// open to its first frame.
//
//     pravoly-playback-bench [--input FILE] [--size MIB] [--workdir DIR] [--keep]
//                            [--opens N]
//
// Without --input it makes a WMV of about --size MiB (default 400) with
// ffmpeg: a two-second clip of noisy video with a tone, repeated without
// re-encoding. It is protected with fresh secrets, restored once by decrypt
// (which also warms the page cache) and then read by the reader, whose
// bytes are compared with decrypt's. The player's folders are prepared as
// a licence server would leave them (the device key made by the player's
// own code, a licence from a licence key the publisher certified saved in
// its licence store, the publisher trusted with --trust), and the player is
// started, on its own Xvfb, --opens times
// (default 5) on the file; each run is timed from the moment it opens the
// file (its trace's "window" line, printed just before the file is opened)
// to its first "position" line, which libmpv reports once the first frame
// is decoded and shown; it prints the fastest, median and slowest open and
// the median of each phase (the licence found, the engine started, the
// first frame). Exit status: 0 when both goals are met (the reader serves
// at least 1 GB/s; the median open reaches its first frame within 300 ms),
// 3 when one is not, 1 when the benchmark could not run, 2 on bad usage.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/TracedPlayer.h"
#include "licence/DeviceKeyFile.h"
#include "licence/DeviceLicenceStore.h"
#include "licence/LicenceWire.h"
#include "platform/com/ComError.h"
#include "playback/ProtectedFileSource.h"
#include "rights/ContentKey.h"
#include "rights/HeaderBuilder.h"
#include "rights/KeySeed.h"
#include "rights/ProtectedFile.h"
#include "rights/ProtectedHeader.h"
#include "rights/SigningKey.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr double kMegabyte = 1e6;
// The reader must not limit playback.
constexpr double kTargetMBps = 1000;
// From opening a file with a stored licence to its first frame.
constexpr double kTargetFirstFrameMs = 300;

struct COptions {
    std::string m_input;
    std::uint64_t m_sizeMiB = 400;
    std::string m_workdir;
    bool m_keep = false;
    int m_opens = 5;
};

bool ParseOptions(int argc, char** argv, COptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--input" && hasValue) {
            options.m_input = argv[++i];
        } else if (arg == "--size" && hasValue) {
            options.m_sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--workdir" && hasValue) {
            options.m_workdir = argv[++i];
        } else if (arg == "--opens" && hasValue) {
            options.m_opens = std::atoi(argv[++i]);
        } else if (arg == "--keep") {
            options.m_keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: pravoly-playback-bench [--input FILE] [--size MIB] "
                         "[--workdir DIR] [--keep] [--opens N]\n");
            return false;
        }
    }
    if (options.m_workdir.empty()) {
        options.m_workdir = DefaultWorkFolder();
    }
    return options.m_sizeMiB > 0 && options.m_opens > 0;
}

// Makes a WMV of about sizeMiB at path.
bool MakeInput(const std::string& dir, std::uint64_t sizeMiB, const std::string& path) {
    return MakeLargeWmv("pravoly-playback-bench", dir, sizeMiB, path);
}

// Protects input into output with fresh secrets; the seed, the signing key
// and the content key for reading it back, and the header it was given.
bool Protect(const std::string& input, const std::string& output, CKeySeed& seed,
             CSigningKey& signingKey, CContentKey& key, std::u16string& header) {
    const std::u16string id = u"bench";
    CHeaderBuilder builder;
    HRESULT hr = S_OK;
    if (FAILED(hr = CKeySeed::Generate(seed)) || FAILED(hr = CSigningKey::Generate(signingKey)) ||
        FAILED(hr = CContentKey::Derive(seed, id, key)) || FAILED(hr = builder.SetContentId(id)) ||
        FAILED(hr = builder.SetKeyId(id)) ||
        FAILED(hr = builder.SetLicenceUrl(u"http://license.example.com/drm.aspx")) ||
        FAILED(hr = builder.TakeContentKey(key)) || FAILED(hr = builder.Sign(signingKey)) ||
        FAILED(hr = builder.GetHeaderText(header)) ||
        FAILED(hr = ProtectToFile(input, output, header, key))) {
        std::fprintf(stderr, "pravoly-playback-bench: %s\n", MakeErrorMessage(hr).c_str());
        return false;
    }
    return true;
}

// Reads the whole source from its start in reads of chunk bytes; the
// seconds it took, or -1 when a read failed.
double ReadThrough(IMediaSource& source, std::size_t chunk) {
    std::vector<std::uint8_t> buffer(chunk);
    const Clock::time_point start = Clock::now();
    for (std::uint64_t at = 0; at < source.Size();) {
        const std::int64_t n = source.ReadAt(at, buffer.data(), buffer.size());
        if (n <= 0) {
            std::fprintf(stderr, "pravoly-playback-bench: read at %llu: %s\n",
                         static_cast<unsigned long long>(at), source.Failure().c_str());
            return -1;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return SecondsSince(start);
}

// Whether the source serves the bytes of the file at path.
bool SameBytes(IMediaSource& source, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> a(4u << 20);
    std::vector<std::uint8_t> b(a.size());
    bool same = static_cast<std::uint64_t>(fs::file_size(path)) == source.Size();
    for (std::uint64_t at = 0; same && at < source.Size();) {
        const std::int64_t n = source.ReadAt(at, a.data(), a.size());
        same = n > 0 &&
               ::pread(fd, b.data(), static_cast<std::size_t>(n), static_cast<off_t>(at)) == n &&
               std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) == 0;
        at += static_cast<std::uint64_t>(std::max<std::int64_t>(n, 1));
    }
    ::close(fd);
    return same;
}

// A viewer's folders for the player (settings, data) in dir/viewer, as a
// licence server would leave them: the device's key, a licence for the
// file of header (key ID and content ID "bench") from a licence key that
// the publisher certified, and the publisher trusted (pravoly-player
// --trust). The environment that points the player there; empty on failure,
// after saying why.
std::vector<std::string> PrepareViewer(const std::string& dir, const std::string& player,
                                       const CSigningKey& publisher,
                                       const std::u16string& headerText, const CContentKey& key) {
    const std::string viewer = dir + "/viewer";
    for (const char* sub : {"home", "config", "run"}) {
        fs::create_directories(viewer + "/" + sub);
    }
    fs::permissions(viewer + "/run", fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<std::string> env = {
        "HOME=" + viewer + "/home", "XDG_CONFIG_HOME=" + viewer + "/config",
        "XDG_DATA_HOME=" + viewer + "/data", "XDG_RUNTIME_DIR=" + viewer + "/run"};
    const std::string dataFolder = viewer + "/data/Pravoly";

    std::string error;
    CDeviceKey device;
    CProtectedHeader header;
    CSigningKey server;
    std::string certificate;
    CLicenceBody body;
    std::string licence;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const CStatus loaded = LoadOrMakeDeviceKey(dataFolder, device);
    error = loaded.m_detail;
    bool ok =
        loaded.Ok() && SUCCEEDED(CProtectedHeader::Parse(headerText, header)) &&
        SUCCEEDED(CSigningKey::Generate(server)) &&
        MakeLicenceKeyCertificate(publisher, server.PublicKey(), now - 60, now + 86400, certificate)
            .Ok();
    if (ok) {
        body.m_licenceId = "00112233445566778899aabbccddeeff";
        body.m_user = "bench";
        body.m_contentId = "bench";
        body.m_keyId = "bench";
        body.m_device = device.Fingerprint();
        body.m_publisher = PublisherFingerprint(publisher.PublicKey());
        body.m_notBefore = now - 60;
        body.m_expiry = now + 86400;
        ok =
            WrapContentKey(key, device.Public(), body.m_licenceId, body.m_keyId, body.m_key).Ok() &&
            MakeSignedToken(kLicenceContext, LicencePayloadText(body), server, licence).Ok();
    }
    if (ok) {
        CDeviceLicenceStore store(dataFolder, device);
        const CStatus saved = store.Save(publisher.PublicKey(), header, licence, certificate, now);
        error = saved.m_detail;
        ok = saved.Ok();
    }
    if (!ok) {
        std::fprintf(stderr, "pravoly-playback-bench: the stored licence cannot be made%s%s\n",
                     error.empty() ? "" : ": ", error.c_str());
        return {};
    }
    std::vector<std::string> trust = {"env"};
    trust.insert(trust.end(), env.begin(), env.end());
    trust.insert(trust.end(), {player, "--trust", publisher.PublicKey().ToBase64()});
    const std::string errPath = dir + "/trust.err";
    if (!RunReported("pravoly-playback-bench", trust, {}, errPath).m_ok) {
        return {};
    }
    return env;
}

// One open of the file by the player, in milliseconds from the open: to
// the stored licence found (the header and the licence checked), to the
// engine's start (the reader open, then libmpv's demuxer), to the first
// frame.
struct COpenTimes {
    double m_licence = 0;
    double m_started = 0;
    double m_firstFrame = 0;
};

// The median of values by one of their fields.
double Median(std::vector<COpenTimes> values, double COpenTimes::*field) {
    std::sort(values.begin(), values.end(),
              [field](const COpenTimes& a, const COpenTimes& b) { return a.*field < b.*field; });
    return values[values.size() / 2].*field;
}

// The player's opens of file, opens times, each started afresh; empty when
// a run failed, after saying why.
std::vector<COpenTimes> TimeFirstFrames(const std::string& dir, const std::string& player,
                                        const std::string& file,
                                        const std::vector<std::string>& viewer, int opens) {
    CVirtualDisplay display;
    if (const CStatus started = display.Start(); !started.Ok()) {
        std::fprintf(stderr, "pravoly-playback-bench: %s\n", started.m_detail.c_str());
        return {};
    }
    std::vector<std::string> env = viewer;
    env.push_back("DISPLAY=" + display.Name());
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<COpenTimes> times;
    for (int i = 0; i < opens; ++i) {
        const std::string errPath = dir + "/player.err";
        const CTracedRun run =
            RunTracedPlayer(player, file, env, errPath, "position ", std::chrono::seconds(30));
        const CTraceLine* opened = run.First("window ");
        const CTraceLine* found = run.First("licence found");
        const CTraceLine* started = run.First("started");
        const CTraceLine* frame = run.First("position ");
        if (!run.m_ok || opened == nullptr || found == nullptr || started == nullptr ||
            frame == nullptr) {
            std::fprintf(stderr, "pravoly-playback-bench: the player on %s: %s\n", file.c_str(),
                         run.m_ok ? "its trace lacks the window, the stored licence or the start"
                                  : run.m_error.c_str());
            PrintLogTail(errPath, 20);
            return {};
        }
        const auto since = [opened](const CTraceLine* line) {
            return std::chrono::duration<double, std::milli>(line->m_at - opened->m_at).count();
        };
        times.push_back({since(found), since(started), since(frame)});
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    COptions options;
    if (!ParseOptions(argc, argv, options)) {
        return kExitUsage;
    }
    std::error_code error;
    const std::string dir =
        options.m_workdir + "/pravoly-playback-bench." + std::to_string(::getpid());
    fs::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "pravoly-playback-bench: cannot make %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return kExitFailed;
    }
    struct CCleanup {
        std::string m_dir;
        bool m_keep;
        ~CCleanup() {
            if (!m_keep) {
                std::error_code ignored;
                fs::remove_all(m_dir, ignored);
            }
        }
    } cleanup{dir, options.m_keep};

    std::string input = options.m_input;
    if (input.empty()) {
        input = dir + "/bench.wmv";
        std::printf("making a WMV of about %llu MiB with ffmpeg in %s\n",
                    static_cast<unsigned long long>(options.m_sizeMiB), dir.c_str());
        if (!MakeInput(dir, options.m_sizeMiB, input)) {
            return kExitFailed;
        }
    }
    const std::string protectedFile = dir + "/bench_drm.wmv";
    const std::string restored = dir + "/bench_restored.wmv";
    CKeySeed seed;
    CSigningKey signingKey;
    CContentKey key;
    std::u16string header;
    if (!Protect(input, protectedFile, seed, signingKey, key, header)) {
        return kExitFailed;
    }
    const double size = static_cast<double>(fs::file_size(protectedFile));

    Clock::time_point start = Clock::now();
    const HRESULT hr = DecryptProtectedFile(protectedFile, restored, seed, signingKey.PublicKey());
    const double decryptSeconds = SecondsSince(start);
    if (FAILED(hr)) {
        std::fprintf(stderr, "pravoly-playback-bench: decrypt: %s\n", MakeErrorMessage(hr).c_str());
        return kExitFailed;
    }

    // The open, three times; the fastest counts (the first may find a cold
    // page cache for the index pass).
    double openSeconds = 1e9;
    std::unique_ptr<IMediaSource> source;
    for (int i = 0; i < 3; ++i) {
        start = Clock::now();
        const CStatus opened =
            OpenProtectedFile(protectedFile, key, signingKey.PublicKey(), source);
        openSeconds = std::min(openSeconds, SecondsSince(start));
        if (!opened.Ok()) {
            std::fprintf(stderr, "pravoly-playback-bench: open: %s\n", opened.m_detail.c_str());
            return kExitFailed;
        }
    }
    const double big = ReadThrough(*source, 1u << 20);
    const double small = ReadThrough(*source, 64u << 10);
    if (big < 0 || small < 0) {
        return kExitFailed;
    }
    std::mt19937_64 random(7);
    std::vector<std::uint8_t> buffer(64u << 10);
    constexpr int kSeeks = 2000;
    start = Clock::now();
    for (int i = 0; i < kSeeks; ++i) {
        if (source->ReadAt(random() % source->Size(), buffer.data(), buffer.size()) <= 0) {
            std::fprintf(stderr, "pravoly-playback-bench: seek: %s\n", source->Failure().c_str());
            return kExitFailed;
        }
    }
    const double seekSeconds = SecondsSince(start);
    const bool same = SameBytes(*source, restored);

    const double mb = size / kMegabyte;
    std::printf("protected file         %10.1f MB\n", mb);
    std::printf("decrypt to a file      %10.3f s  %8.0f MB/s\n", decryptSeconds,
                mb / decryptSeconds);
    std::printf("reader open            %10.3f s  %8.0f MB/s of file indexed\n", openSeconds,
                mb / openSeconds);
    std::printf("reader, 1 MiB reads    %10.3f s  %8.0f MB/s\n", big, mb / big);
    std::printf("reader, 64 KiB reads   %10.3f s  %8.0f MB/s\n", small, mb / small);
    std::printf("reader, 64 KiB seeks   %10.3f ms each\n", seekSeconds * 1000 / kSeeks);
    std::printf("bytes as decrypt's     %10s\n", same ? "yes" : "NO");
    if (!same) {
        return kExitFailed;
    }

    const std::string player = fs::path(CliBesideProgram()).parent_path() / "pravoly-player";
    const std::vector<std::string> viewer = PrepareViewer(dir, player, signingKey, header, key);
    std::vector<COpenTimes> opens =
        viewer.empty() ? std::vector<COpenTimes>()
                       : TimeFirstFrames(dir, player, protectedFile, viewer, options.m_opens);
    if (opens.empty()) {
        return kExitFailed;
    }
    std::sort(opens.begin(), opens.end(), [](const COpenTimes& a, const COpenTimes& b) {
        return a.m_firstFrame < b.m_firstFrame;
    });
    const double slowestOpen = opens.back().m_firstFrame;
    const double medianOpen = Median(opens, &COpenTimes::m_firstFrame);
    std::printf("player, open to first frame with a stored licence, %d opens:\n", options.m_opens);
    std::printf("  fastest %.0f ms, median %.0f ms, slowest %.0f ms\n", opens.front().m_firstFrame,
                medianOpen, slowestOpen);
    std::printf(
        "  medians from the open: licence found %.0f ms, engine started %.0f ms "
        "(the reader open, then libmpv's demuxer), first frame %.0f ms\n",
        Median(opens, &COpenTimes::m_licence), Median(opens, &COpenTimes::m_started),
        Median(opens, &COpenTimes::m_firstFrame));

    const double slowest = mb / std::max(big, small);
    const bool readerMet = slowest >= kTargetMBps;
    const bool openMet = medianOpen <= kTargetFirstFrameMs;
    std::printf("goal: reader >= %.0f MB/s: %s (%.0f MB/s)\n", kTargetMBps,
                readerMet ? "met" : "NOT met", slowest);
    std::printf("goal: open to first frame <= %.0f ms: %s (median %.0f ms)\n", kTargetFirstFrameMs,
                openMet ? "met" : "NOT met", medianOpen);
    return readerMet && openMet ? 0 : 3;
}
