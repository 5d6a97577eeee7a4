#pragma once
// Reporting of a file error that happens after a file was opened (a read or
// a write failing part way), in the framework's stock words. The store calls
// ReportFileError; the GUI installs a reporter that shows a message box, and
// programs without a GUI keep the default, which writes the line to standard
// error.

#include <string>

enum class FileErrorCause {
    Generic,   // "An unknown error occurred while accessing %1."
    DiskFull,  // "Disk full while accessing %1."
};

// The stock text for the cause with %1 replaced by the path.
std::string FileErrorMessage(FileErrorCause cause, const std::string& path);

using FileErrorReporter = void (*)(const std::string& message);

// Installs the reporter (nullptr restores the default) and returns the old one.
FileErrorReporter SetFileErrorReporter(FileErrorReporter reporter);

// Hands the stock message for this cause and path to the installed reporter.
void ReportFileError(FileErrorCause cause, const std::string& path);
