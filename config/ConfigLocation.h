#pragma once
// Where conf.ini lives.
//
// Beside the executable, as the program was made for (a copy on a stick, a
// build tree), whenever that copy can be written, or does not exist yet and
// the executable's folder takes a new file. Otherwise, in the user's
// configuration folder, $XDG_CONFIG_HOME/Pravoly/conf.ini (by default
// ~/.config/Pravoly/conf.ini), where the copy beside the executable, when
// there is one, gives the starting values until the first save. The folder
// the program was installed to (bin/ of the install prefix, or of any prefix
// whose share/applications holds pravoly.desktop) counts as one that takes
// no new file, even for the super-user, so an installed program never
// writes beside itself.
//
// Without this, a program in a folder its user cannot write lost every
// setting the settings dialog applied: the save failed without a word.

#include <string>

class CIniFile;

// What the location rule looks at; tests replace it, since they run as the
// super-user, who may write anywhere.
class CConfigLocationProbe {
public:
    virtual ~CConfigLocationProbe() = default;
    // Whether something exists at path (symbolic links followed).
    virtual bool Exists(const std::string& path) const;
    // Whether the existing file at path may be rewritten, by the store's own
    // rule (CFileIo::IsWritable).
    virtual bool IsWritableFile(const std::string& path) const;
    // Whether a new file may be made in folder: it is writable and it is not
    // the folder the program was installed to.
    virtual bool IsWritableFolder(const std::string& folder) const;
    // The value of an environment variable; empty when it is not set.
    virtual std::string Environment(const char* name) const;
    // The user's home folder: $HOME, else the password database's entry.
    virtual std::string HomeFolder() const;

    // The one instance that asks the system.
    static const CConfigLocationProbe& System();
};

// The outcome of the rule.
struct CConfigLocation {
    // The settings file: read, and written by a save.
    std::string m_path;
    // Read in place of m_path while that does not exist; empty when there
    // is none. Never written.
    std::string m_seedPath;
    // m_path is in the user's configuration folder (whose missing folders a
    // save creates, 0700).
    bool m_inUserFolder = false;

    // The file a load reads now: m_path when it exists, else m_seedPath
    // when that exists, else m_path.
    std::string ReadPath(const CConfigLocationProbe& probe = CConfigLocationProbe::System()) const;
};

// The file name of the settings file.
inline constexpr char CONFIG_FILE_NAME[] = "conf.ini";

// The user's configuration file: $XDG_CONFIG_HOME/Pravoly/conf.ini when
// that variable holds an absolute path, else <home>/.config/Pravoly/conf.ini;
// empty when no home folder is known either.
std::string UserConfigFilePath(const CConfigLocationProbe& probe = CConfigLocationProbe::System());

// Applies the rule to the executable's folder exeDir (ending in its
// separator, as GetExeDir gives it).
CConfigLocation LocateConfigFile(
    const std::string& exeDir, const CConfigLocationProbe& probe = CConfigLocationProbe::System());

// Points store at location: SetFileName beside the executable,
// SetUserFileName with the seed in the user's folder. Touches no file.
void UseConfigLocation(CIniFile& store, const CConfigLocation& location);
