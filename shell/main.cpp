// The program's entry: the framework runs the application object.

#include "WinApp.h"

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
