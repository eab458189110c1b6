#include "floor_loop.h"

#include <cstdlib>

namespace brantix::bench {

int RunDialogLoop(HWND window) {
    ShowWindow(window, SW_SHOW);
    MSG message;
    while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

}  // namespace brantix::bench

// As in brantix.exe: keeps libstdc++'s demangler out, so the floors start
// with the same run-time.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
