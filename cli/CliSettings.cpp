#include "CliSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConfigLocation.h"
#include "IniFile.h"
#include "PathHelpers.h"

std::string DefaultSettingsPath() {
    return LocateConfigFile(GetExeDir()).ReadPath();
}

std::string SettingsPath(const CCliArguments& args) {
    if (args.Has("--config")) {
        return args.Value("--config");
    }
    return DefaultSettingsPath();
}

bool OpenSettings(const CCliArguments& args, std::string& path, std::string& error) {
    path = SettingsPath(args);
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        const int code = path.empty() ? ENOENT : errno;
        error = "cannot use the settings file '" + path + "': " + std::strerror(code);
        if (!args.Has("--config")) {
            error += " (give one with --config FILE)";
        }
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "the settings file '" + path + "' is a folder";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the settings file '" + path + "': " + std::strerror(errno);
        return false;
    }
    close(fd);
    g_iniFile.SetFileName(path.c_str());
    return true;
}
