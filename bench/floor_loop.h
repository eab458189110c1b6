// What both start-up floors share with brantix.exe: the window is shown,
// then the thread's messages go through the dialog manager until it is gone.
#pragma once

#include <windows.h>

namespace brantix::bench {

// Shows the window and runs the loop; 0 once the window no longer exists.
int RunDialogLoop(HWND window);

}  // namespace brantix::bench
