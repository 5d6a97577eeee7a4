/*
 * Chooses which conf.ini is read and written: the one beside the executable if it can be saved
 * there, otherwise one in the user's configuration folder. LocateConfigFile makes the choice,
 * UserConfigFilePath builds the second path, and UseConfigLocation passes the result to the store.
 * Questions about files, environment and home folder go through the virtual methods of
 * CConfigLocationProbe, so another probe can answer them. ReadPath checks for the files again on
 * each call, so its answer changes once a save has created the user's file.
 */
#include "config/ConfigLocation.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "config/IniFile.h"
#include "platform/fs/PathHelpers.h"

#ifndef PRAVOLY_INSTALL_BINDIR
// Left empty, it turns off the comparison with a fixed folder in IsInstallFolder; the test for the
// desktop entry still applies.
#define PRAVOLY_INSTALL_BINDIR ""
#endif

namespace {

constexpr char kProgramFolder[] = "Pravoly";
// What an installed prefix holds beside its bin/.
constexpr char kInstalledMarker[] = "/share/applications/pravoly.desktop";

// The canonical form of folder without a trailing separator; empty when it
// does not exist.
std::string CanonicalFolder(const std::string& folder) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free, not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(folder.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The folder the build installs the programs to, or bin/ of any prefix that
// `cmake --install` laid out (its share/ holds the desktop entry).
bool IsInstallFolder(const std::string& folder) {
    const std::string canonical = CanonicalFolder(folder);
    if (canonical.empty()) {
        return false;
    }
    const std::string installed = PRAVOLY_INSTALL_BINDIR;
    // Both sides are canonical, so a symbolic link or a trailing separator does not hide that they
    // are the same folder.
    if (!installed.empty() && canonical == CanonicalFolder(installed)) {
        return true;
    }
    const CFolderAndName parts = SplitFolderAndName(canonical);
    // For /usr/bin the marker is sought under /usr/share. For /bin the folder is "/", emptied here
    // so that the path starts with /share and not //share.
    const std::string prefix = parts.folder == "/" ? std::string() : parts.folder;
    struct stat status;
    return !parts.folder.empty() && parts.name == "bin" &&
           stat((prefix + kInstalledMarker).c_str(), &status) == 0;
}

std::string WithSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace

bool CConfigLocationProbe::Exists(const std::string& path) const {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool CConfigLocationProbe::IsWritableFile(const std::string& path) const {
    return CFileIo::System().IsWritable(path.c_str());
}

bool CConfigLocationProbe::IsWritableFolder(const std::string& folder) const {
    // An empty folder stands for the current one; the system call would reject an empty path.
    const std::string path = folder.empty() ? std::string(".") : folder;
    // A new file needs write and search permission on the folder. AT_EACCESS tests the effective
    // user, who will do the writing, where the default would test the real one.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
           !IsInstallFolder(path);
}

std::string CConfigLocationProbe::Environment(const char* name) const {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string CConfigLocationProbe::HomeFolder() const {
    std::string home = Environment("HOME");
    if (!home.empty()) {
        return home;
    }
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also returns 0, with found left null, so both are tested. pw_dir
    // points into buffer and must be copied before this returns.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        home = found->pw_dir;
    }
    return home;
}

const CConfigLocationProbe& CConfigLocationProbe::System() {
    static const CConfigLocationProbe s_system;
    return s_system;
}

std::string CConfigLocation::ReadPath(const CConfigLocationProbe& probe) const {
    if (probe.Exists(m_path)) {
        return m_path;
    }
    if (!m_seedPath.empty() && probe.Exists(m_seedPath)) {
        return m_seedPath;
    }
    return m_path;
}

std::string UserConfigFilePath(const CConfigLocationProbe& probe) {
    std::string base = probe.Environment("XDG_CONFIG_HOME");
    // A relative value is to be ignored, as the base-directory rules say.
    if (base.empty() || base[0] != '/') {
        const std::string home = probe.HomeFolder();
        if (home.empty()) {
            return std::string();
        }
        // A home of /home/u gives /home/u/.config, and in the end
        // /home/u/.config/Pravoly/conf.ini.
        base = WithSeparator(home) + ".config";
    }
    return WithSeparator(base) + kProgramFolder + "/" + CONFIG_FILE_NAME;
}

CConfigLocation LocateConfigFile(const std::string& exeDir, const CConfigLocationProbe& probe) {
    const std::string besideExe = exeDir + CONFIG_FILE_NAME;
    const bool exists = probe.Exists(besideExe);
    // An existing file needs its folder to pass as well. A writable conf.ini in an installed bin/
    // is therefore not written but becomes the seed of the user's file.
    if (exists ? probe.IsWritableFile(besideExe) && probe.IsWritableFolder(exeDir)
               : probe.IsWritableFolder(exeDir)) {
        return {besideExe, std::string(), false};
    }
    const std::string user = UserConfigFilePath(probe);
    if (user.empty()) {
        // Nowhere better to go: reads still work, and a save fails as before.
        return {besideExe, std::string(), false};
    }
    // The seed is named only if the file was there, so an unwritable folder without a conf.ini
    // gives no starting values.
    return {user, exists ? besideExe : std::string(), true};
}

void UseConfigLocation(CIniFile& store, const CConfigLocation& location) {
    if (location.m_inUserFolder) {
        store.SetUserFileName(location.m_path.c_str(), location.m_seedPath.c_str());
    } else {
        store.SetFileName(location.m_path.c_str());
    }
}
