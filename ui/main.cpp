#include <windows.h>

#include <cstdlib>

#include "calculator_window.h"

// The command line and show command are not used: the window is all there is.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return brantix::ProgramMain();
}

// A GUI program has no console to print a demangled exception name on; this
// replacement keeps libstdc++'s demangler (about 60 KB) out of the exe.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
