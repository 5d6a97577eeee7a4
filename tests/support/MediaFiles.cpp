/*
 * Runs ffmpeg, ffprobe and other command-line tools to make media files and read their properties
 * back. The shared makers go through one cache keyed by file name, which runs the recipe on the
 * first request and hands out the stored path afterwards. MakeMedia keeps the tool's error output
 * for its status, while RunQuiet reduces a command to its exit status.
 */
#include "tests/support/MediaFiles.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <mutex>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// Runs a shell command with its outputs thrown away; its exit status, or -1.
int RunQuiet(const std::string& command) {
    // The redirection binds to the last command of a list only, which is why SharedToolFile puts
    // its line in parentheses.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A command ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files made once per process, by name; empty for those that failed.
std::string MadeOnce(const std::string& name,
                     std::string (*make)(const std::string&, const std::string&),
                     const std::string& recipe) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    // Held while the file is being made, so a second caller waits for the finished file instead of
    // writing the same path. A make function must not call back into MadeOnce, as the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(mutex);
    // Only the name is compared: a later call with the same name but another recipe gets the first
    // file.
    const auto found = made.find(name);
    if (found != made.end()) {
        return found->second;
    }
    std::string result = make(ProcessTempFolder() + "/" + name, recipe);
    // A failure is stored as an empty path too, so it is not tried again.
    made[name] = result;
    return result;
}

}  // namespace

bool HaveFfmpeg() {
    static const bool have = RunQuiet("ffmpeg -version") == 0 && RunQuiet("ffprobe -version") == 0;
    return have;
}

bool HaveGstreamerAsf() {
    static const bool have = RunQuiet("gst-inspect-1.0 asfmux") == 0 &&
                             RunQuiet("gst-inspect-1.0 avenc_wmv2") == 0 &&
                             RunQuiet("gst-inspect-1.0 avenc_wmav2") == 0;
    return have;
}

CStatus MakeMedia(const std::string& path, const std::string& args) {
    // With exec, ffmpeg replaces the shell, so the exit code and signal seen below are its own.
    const std::string command =
        "exec ffmpeg -hide_banner -nostdin -v error -y " + args + " '" + path + "'";
    const CRunResult result =
        RunProgram("/bin/sh", {"sh", "-c", command}, ".", ProcessTempFolder());
    if (result.m_exitCode == 0 && PathExists(path)) {
        return {};
    }
    // A negative exit code without a signal means that the program never ran, so there is no error
    // output to pass on.
    return Fail(result.m_exitCode < 0 && result.m_termSignal == 0 ? "ffmpeg could not be run"
                                                                  : result.m_stderr);
}

std::string SharedMedia(const std::string& name, const std::string& args) {
    return MadeOnce(
        name,
        [](const std::string& path, const std::string& recipe) {
            return MakeMedia(path, recipe).Ok() ? path : std::string();
        },
        args);
}

std::string SharedToolFile(const std::string& name, const std::string& command) {
    return MadeOnce(
        name,
        [](const std::string& path, const std::string& recipe) {
            std::string line = recipe;
            for (std::size_t at; (at = line.find("%OUT%")) != std::string::npos;) {
                line.replace(at, 5, "'" + path + "'");
            }
            return RunQuiet("(" + line + ")") == 0 ? path : std::string();
        },
        command);
}

CProbe Probe(const std::string& path) {
    CProbe probe;
    const CRunResult result =
        RunProgram("ffprobe", {"ffprobe", "-v", "error", "-show_format", "-show_streams", path},
                   ".", ProcessTempFolder());
    probe.m_ok = result.m_exitCode == 0;
    std::istringstream lines(result.m_stdout);
    std::map<std::string, std::string>* section = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[STREAM]") {
            // The pointer into the vector is taken anew after each growth, which may move the
            // earlier maps.
            probe.m_streams.emplace_back();
            section = &probe.m_streams.back();
        } else if (line == "[FORMAT]") {
            section = &probe.m_format;
        } else if (!line.empty() && line[0] == '[') {
            // A closing line such as [/STREAM] ends the section, and lines outside a known section
            // are dropped.
            section = nullptr;
        } else if (section != nullptr) {
            // Splits at the first '=', so "TAG:title=a=b" gives the key "TAG:title" and the value
            // "a=b".
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) {
                (*section)[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    }
    return probe;
}
