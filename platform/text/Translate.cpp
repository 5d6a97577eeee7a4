#include "platform/text/Translate.h"

#include <libintl.h>
#include <locale.h>
#include <sys/stat.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/LinkTarget.h"

#ifndef PRAVOLY_LOCALE_DIR
#define PRAVOLY_LOCALE_DIR "/usr/share/locale"
#endif

namespace {

constexpr char kDomain[] = "pravoly";
constexpr char kCatalogue[] = "/zh_CN/LC_MESSAGES/pravoly.mo";

std::atomic<EMessageLanguage> g_language{EMessageLanguage::English};

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool IsChineseName(std::string_view name) {
    return name.substr(0, 2) == "zh" &&
           (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

bool IsEnglishName(std::string_view name) {
    return name.substr(0, 2) == "en" &&
           (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

// The folder holding zh_CN/LC_MESSAGES/pravoly.mo: beside the program's own
// tree (a build, or a copy unpacked in a folder of its own), else the
// installed one.
std::string CatalogueFolder(const char* argv0) {
    std::string self = ReadLinkTarget("/proc/self/exe");
    if (self.empty() && argv0 != nullptr) {
        self = argv0;
    }
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        std::string local = self.substr(0, slash) + "/../share/locale";
        if (IsFile(local + kCatalogue)) {
            return local;
        }
    }
    return PRAVOLY_LOCALE_DIR;
}

}  // namespace

bool LocaleAsksForChinese() {
    std::string locale = Environment("LC_ALL");
    if (locale.empty()) {
        locale = Environment("LC_MESSAGES");
    }
    if (locale.empty()) {
        locale = Environment("LANG");
    }
    // gettext reads LANGUAGE only when the locale is not the plain one, and
    // then that list alone.
    const std::string list = Environment("LANGUAGE");
    if (!list.empty() && !locale.empty() && locale != "C" && locale != "POSIX") {
        std::size_t begin = 0;
        while (begin <= list.size()) {
            std::size_t end = list.find(':', begin);
            if (end == std::string::npos) {
                end = list.size();
            }
            const std::string_view entry = std::string_view(list).substr(begin, end - begin);
            if (IsChineseName(entry)) {
                return true;
            }
            if (IsEnglishName(entry)) {
                return false;
            }
            begin = end + 1;
        }
        return false;
    }
    return IsChineseName(locale);
}

EMessageLanguage InitMessageLanguage(EMessageLanguage wanted, const char* argv0) {
    bool chinese = wanted == EMessageLanguage::Chinese ||
                   (wanted == EMessageLanguage::FromLocale && LocaleAsksForChinese());
    if (chinese) {
        const std::string folder = CatalogueFolder(argv0);
        chinese = IsFile(folder + kCatalogue) && ::bindtextdomain(kDomain, folder.c_str()) &&
                  ::bind_textdomain_codeset(kDomain, "UTF-8");
    }
    if (chinese) {
        // gettext takes the catalogue's language from LANGUAGE, which it
        // ignores under the plain "C" locale; the built-in C.UTF-8 locale
        // lets it choose zh_CN without a Chinese locale being installed.
        // The system's own error texts (strerror) come from the C library's
        // catalogue, converted to the character set of LC_CTYPE: the plain
        // locale's ASCII would turn them into question marks. C.UTF-8 keeps
        // the ANSI code page as it was (UTF-8, CodePage.h).
        for (const int category : {LC_MESSAGES, LC_CTYPE}) {
            const char* current = std::setlocale(category, nullptr);
            if (current == nullptr || std::strcmp(current, "C") == 0 ||
                std::strcmp(current, "POSIX") == 0) {
                std::setlocale(category, "C.UTF-8");
            }
        }
        ::setenv("LANGUAGE", "zh_CN", 1);
        // A new LANGUAGE is read again once the domain is set anew.
        ::textdomain(::textdomain(nullptr));
    }
    const EMessageLanguage chosen = chinese ? EMessageLanguage::Chinese : EMessageLanguage::English;
    g_language.store(chosen);
    return chosen;
}

EMessageLanguage MessageLanguage() {
    return g_language.load();
}

std::string SystemErrorText(int error) {
    // The C library translates its texts by LANGUAGE and LC_MESSAGES, not by
    // our message language: with LANGUAGE=en:zh_CN under a Chinese locale
    // there is no English catalogue of its own, so it falls to zh_CN while
    // our messages stay English. English messages take the text of the plain
    // locale, which translates nothing (gettext reads no LANGUAGE there).
    if (g_language.load() != EMessageLanguage::Chinese) {
        static const locale_t s_plain = ::newlocale(LC_ALL_MASK, "C", nullptr);
        if (s_plain != nullptr) {
            return ::strerror_l(error, s_plain);
        }
    }
    char buffer[256];
    // The GNU strerror_r returns the text, not always in buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

const char* Tr(const char* msgid) {
    if (msgid == nullptr || *msgid == '\0' || g_language.load() != EMessageLanguage::Chinese) {
        return msgid;
    }
    return ::dgettext(kDomain, msgid);
}

std::string TrFormat(const char* msgid, std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> values(args);
    const std::string_view text = Tr(msgid);
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            const std::size_t index = static_cast<std::size_t>(text[i + 1] - '1');
            if (index < values.size()) {
                out.append(values[index]);
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}
