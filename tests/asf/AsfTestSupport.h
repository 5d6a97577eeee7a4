#pragma once
// Shared pieces of the ASF tests (files, media and ffprobe come from the
// test support library): the ffmpeg-made files they use, a position-keyed
// XOR transform, a handler that records every payload's
// identity, the protect/reverse edits, and sources and sinks that fail on
// purpose.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "asf/AsfIo.h"
#include "asf/AsfPacketParser.h"
#include "asf/AsfRewriter.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/TestFiles.h"

// XORs every byte with a value made from (stream, ordinal, position in
// the media object): applying it twice with the same identities restores
// the bytes, and any difference in identity between two walks shows.
class CXorTransform : public IAsfPayloadHandler {
public:
    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                         std::size_t size) override;
};

// One payload as a handler saw it.
struct CSeenPayload {
    CAsfPayloadInfo m_info;
    std::vector<std::uint8_t> m_data;
};

// Records every packet header and payload (optionally without the bytes).
class CRecordingHandler : public IAsfPayloadHandler {
public:
    explicit CRecordingHandler(bool keepData = true) : m_keepData(keepData) {}
    void OnPacket(const CAsfPacketInfo& packet) override { m_packets.push_back(packet); }
    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                         std::size_t size) override;

    std::vector<CAsfPacketInfo> m_packets;
    std::vector<CSeenPayload> m_payloads;

private:
    bool m_keepData;
};

// The two header objects a protected copy gains in these tests.
std::vector<std::vector<std::uint8_t>> TestProtectionObjects();

// Options that protect: append TestProtectionObjects, flag every stream,
// File Size grown by the objects added, refuse protected input.
CAsfRewriteOptions ProtectOptions();

// Options that reverse ProtectOptions, restoring File Size to the value
// the protect run reported.
CAsfRewriteOptions ReverseOptions(std::uint64_t originalFileSize);

// Runs a rewrite from memory to memory.
CAsfStatus RewriteBytes(const std::vector<std::uint8_t>& input, const CAsfRewriteOptions& options,
                        IAsfPayloadHandler* handler, std::vector<std::uint8_t>& output,
                        CAsfRewriteReport* report = nullptr);

// A sink that accepts `limit` bytes and then fails with ENOSPC's status.
class CFullDiskSink : public IAsfWriteSink {
public:
    explicit CFullDiskSink(std::uint64_t limit) : m_limit(limit) {}
    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override;
    std::uint64_t m_written = 0;

private:
    std::uint64_t m_limit;
};

// A source that claims the size of `data` but ends after `stop` bytes, and
// hands out at most `chunk` bytes per read.
class CShortSource : public IAsfReadSource {
public:
    CShortSource(const std::vector<std::uint8_t>& data, std::size_t stop, std::size_t chunk)
        : m_data(data), m_stop(stop), m_chunk(chunk) {}
    CAsfStatus GetSize(std::uint64_t& size) override;
    CAsfStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override;

private:
    const std::vector<std::uint8_t>& m_data;
    std::size_t m_stop;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
};

// The ffmpeg-made files the tests use.
struct CFfmpegCase {
    const char* m_name;
    const char* m_args;
    unsigned m_streams;
};
// Test names and listings show the file's name.
void PrintTo(const CFfmpegCase& c, std::ostream* os);
extern const CFfmpegCase kFfmpegCases[];
extern const std::size_t kFfmpegCaseCount;

// The smallest real file (video + audio), for tests that need any one.
std::string SmallRealFile();
