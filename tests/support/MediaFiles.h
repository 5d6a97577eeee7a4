#pragma once
// Real media files for tests, made while the tests run by ffmpeg (or any
// shell command, such as a gst-launch-1.0 pipeline), and ffprobe's view of a
// file, so that what we write is read back by an independent reader.

#include <map>
#include <string>
#include <vector>

#include "platform/text/Status.h"

// ffmpeg inputs for made-up media, to be joined with output options in one
// string literal: a test picture of 160x120 at 15 frames a second, and a
// sine tone of freq Hz sampled at rate.
#define TEST_LAVFI_VIDEO "-f lavfi -i testsrc=size=160x120:rate=15 "
#define TEST_LAVFI_AUDIO(freq, rate) "-f lavfi -i sine=frequency=" #freq ":sample_rate=" #rate " "

// Shell commands for SharedToolFile, to be followed by output options: two
// seconds of WMV2 video and WMA2 audio from ffmpeg, and the same kinds of
// streams from a GStreamer pipeline through the muxer element mux (with
// its options) into %OUT%.
#define TEST_FFMPEG_AV                                                                   \
    "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=15 " \
    "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:v wmv2 -c:a wmav2 "
#define TEST_GST_AV(mux)                                                                         \
    "gst-launch-1.0 -q videotestsrc num-buffers=30 ! "                                           \
    "video/x-raw,width=160,height=120,framerate=15/1 ! videoconvert ! avenc_wmv2 ! queue ! " mux \
    " name=m ! filesink location=%OUT% audiotestsrc num-buffers=20 ! audioconvert ! "            \
    "audioresample ! avenc_wmav2 ! queue ! m."

// Whether ffmpeg and ffprobe can be run.
[[nodiscard]] bool HaveFfmpeg();
// Whether gst-launch-1.0 can write ASF: asfmux and the WMV2 and WMA2
// encoders (avenc_wmv2, avenc_wmav2) are installed.
[[nodiscard]] bool HaveGstreamerAsf();

// Makes path with ffmpeg from args (inputs and output options, as the shell
// reads them: a path with spaces goes in single quotes); a failure carries
// what ffmpeg printed.
CStatus MakeMedia(const std::string& path, const std::string& args);
// A file made by ffmpeg from args under this name in ProcessTempFolder(),
// made once per process; empty when ffmpeg failed.
[[nodiscard]] std::string SharedMedia(const std::string& name, const std::string& args);
// A file made by a shell command under this name in ProcessTempFolder(),
// made once per process; every %OUT% in the command stands for the file's
// quoted path. Empty when the command failed.
[[nodiscard]] std::string SharedToolFile(const std::string& name, const std::string& command);

// What `ffprobe -v error -show_format -show_streams` prints, as one map of
// key=value pairs per stream and one for the format.
struct CProbe {
    bool m_ok = false;
    std::vector<std::map<std::string, std::string>> m_streams;
    std::map<std::string, std::string> m_format;
};
[[nodiscard]] CProbe Probe(const std::string& path);
