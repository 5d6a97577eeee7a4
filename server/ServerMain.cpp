// pravoly-license-server: the licence page and the administration of its
// viewers.

#include <clocale>
#include <string>
#include <vector>

#include "platform/text/Translate.h"
#include "server/AdminCommands.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Chinese messages under a zh_* locale, English otherwise.
    InitMessageLanguage(EMessageLanguage::FromLocale, argc > 0 ? argv[0] : nullptr);
    return RunLicenceServerCommand(std::vector<std::string>(argv + 1, argv + argc));
}
