#include "platform/text/FileError.h"

#include <atomic>
#include <cstdio>

namespace {

void WriteToStandardError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

std::atomic<FileErrorReporter> g_reporter{&WriteToStandardError};

}  // namespace

std::string FileErrorMessage(FileErrorCause cause, const std::string& path) {
    switch (cause) {
        case FileErrorCause::DiskFull:
            return "Disk full while accessing " + path + ".";
        case FileErrorCause::Generic:
            break;
    }
    return "An unknown error occurred while accessing " + path + ".";
}

FileErrorReporter SetFileErrorReporter(FileErrorReporter reporter) {
    return g_reporter.exchange(reporter ? reporter : &WriteToStandardError);
}

void ReportFileError(FileErrorCause cause, const std::string& path) {
    g_reporter.load()(FileErrorMessage(cause, path));
}
