// Prints the executable's path and folder as the path helpers see them, one
// per line, so tests can run a copy of it from a chosen place.

#include <cstdio>

#include "platform/fs/PathHelpers.h"

int main() {
    std::printf("%s\n%s\n", GetExeFilePath().c_str(), GetExeDir().c_str());
    return 0;
}
