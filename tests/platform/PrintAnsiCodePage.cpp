// Prints the process's ANSI code page, so tests can start it in a chosen
// locale. With the argument "after-setlocale" it first switches the C
// library to the "C" locale, which must not change the answer.

#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/text/CodePage.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "after-setlocale") == 0) {
        std::setlocale(LC_ALL, "C");
    }
    std::printf("%u\n", GetACP());
    return 0;
}
