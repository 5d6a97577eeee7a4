// pravoly-license-server: the licence page and the administration of its
// viewers.

#include <clocale>
#include <string>
#include <vector>

#include "server/AdminCommands.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    return RunLicenseServerCommand(std::vector<std::string>(argv + 1, argv + argc));
}
