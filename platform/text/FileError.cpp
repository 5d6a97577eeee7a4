/*
 * Builds a translated sentence from a cause and a path and hands it to one process-wide reporter,
 * kept in an atomic pointer so it can be exchanged while other threads report.
 */
#include "platform/text/FileError.h"

#include <atomic>
#include <cstdio>

#include "platform/text/Translate.h"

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
            return TrFormat("Disk full while accessing {1}.", {path});
        case FileErrorCause::Generic:
            break;
    }
    return TrFormat("An unknown error occurred while accessing {1}.", {path});
}

FileErrorReporter SetFileErrorReporter(FileErrorReporter reporter) {
    // Null is swapped for the default before it is stored, so ReportFileError can call the pointer
    // unchecked.
    return g_reporter.exchange(reporter ? reporter : &WriteToStandardError);
}

void ReportFileError(FileErrorCause cause, const std::string& path) {
    g_reporter.load()(FileErrorMessage(cause, path));
}
