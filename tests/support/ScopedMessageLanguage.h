#pragma once
// The locale variables and the message language of the test process for one
// scope, put back as they were when it ends.
//
//   CScopedLocaleEnvironment env({"LANG=zh_CN.UTF-8"});   // the others unset
//   CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=C"});

#include <optional>
#include <string>
#include <vector>

#include "platform/text/Translate.h"

// Unsets LANGUAGE, LC_ALL, LC_MESSAGES and LANG, then makes the assignments
// ("NAME=value"); restores the four on destruction.
class CScopedLocaleEnvironment {
public:
    explicit CScopedLocaleEnvironment(const std::vector<std::string>& assignments);
    ~CScopedLocaleEnvironment();
    CScopedLocaleEnvironment(const CScopedLocaleEnvironment&) = delete;
    CScopedLocaleEnvironment& operator=(const CScopedLocaleEnvironment&) = delete;

private:
    std::vector<std::optional<std::string>> m_saved;
};

// The locale variables as above, then InitMessageLanguage(wanted) as a
// program does at start-up; on destruction English messages, the locale's
// LC_MESSAGES and LC_CTYPE and the variables come back.
class CScopedMessageLanguage {
public:
    CScopedMessageLanguage(EMessageLanguage wanted, const std::vector<std::string>& assignments);
    ~CScopedMessageLanguage();
    CScopedMessageLanguage(const CScopedMessageLanguage&) = delete;
    CScopedMessageLanguage& operator=(const CScopedMessageLanguage&) = delete;

    // The language InitMessageLanguage chose.
    EMessageLanguage Chosen() const { return m_chosen; }

private:
    CScopedLocaleEnvironment m_environment;
    std::string m_messages;
    std::string m_ctype;
    EMessageLanguage m_chosen;
};
