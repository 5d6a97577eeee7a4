/*
 * Saves the process's locale variables and locale categories, changes them for a scope and puts
 * them back; the environment is process-wide, so scopes must nest.
 */
#include "tests/support/ScopedMessageLanguage.h"

#include <clocale>
#include <cstdlib>
#include <iterator>

namespace {
// m_saved holds one entry for each name in this order; the destructor pairs them by index.
constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
}  // namespace

CScopedLocaleEnvironment::CScopedLocaleEnvironment(const std::vector<std::string>& assignments) {
    for (const char* name : kNames) {
        // A variable that was unset is kept as std::nullopt, distinct from one set to an empty
        // value, so it is unset again afterwards.
        const char* value = std::getenv(name);
        m_saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    for (const std::string& assignment : assignments) {
        const std::size_t equals = assignment.find('=');
        ::setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
    }
}

CScopedLocaleEnvironment::~CScopedLocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (m_saved[i]) {
            ::setenv(kNames[i], m_saved[i]->c_str(), 1);
        } else {
            ::unsetenv(kNames[i]);
        }
    }
}

// Members are initialised in declaration order: the variables are in place and the old locale
// names copied before InitMessageLanguage runs. The copies are needed because a later setlocale
// call may overwrite the string it returned.
CScopedMessageLanguage::CScopedMessageLanguage(EMessageLanguage wanted,
                                               const std::vector<std::string>& assignments)
    : m_environment(assignments),
      m_messages(std::setlocale(LC_MESSAGES, nullptr)),
      m_ctype(std::setlocale(LC_CTYPE, nullptr)),
      m_chosen(InitMessageLanguage(wanted, nullptr)) {}

CScopedMessageLanguage::~CScopedMessageLanguage() {
    // Comes first so that the saved categories have the last word over any locale it sets;
    // m_environment restores the variables after this body.
    InitMessageLanguage(EMessageLanguage::English, nullptr);
    std::setlocale(LC_MESSAGES, m_messages.c_str());
    std::setlocale(LC_CTYPE, m_ctype.c_str());
}
