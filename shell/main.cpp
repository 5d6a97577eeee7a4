// The program's entry: the rights-management objects are registered, then
// the framework runs the application object.

#include "platform/ui/WinApp.h"
#include "rights/RightsRegistration.h"

int main(int argc, char** argv) {
    // A class that could not be registered is reported by the first job that
    // asks for it, with the object layer's message; the program runs anyway.
    static_cast<void>(RegisterRightsObjects());
    return AfxWinMain(argc, argv);
}
