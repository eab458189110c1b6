// What the programs that drive or time a real window share: paths handed
// over by the build, synthetic keyboard input, finding a program's window.
#pragma once

#include <windows.h>

#include <string>

namespace brantix::driver {

// A unix path from the build becomes the Z: drive path that Wine maps to
// it; other paths are left as they are.
std::string WindowsPath(std::string path);

// One key going down or up, as a keyboard would send it.
INPUT KeyInput(WORD virtualKey, bool up);
// One character typed as itself (KEYEVENTF_UNICODE), whatever the layout.
INPUT CharacterInput(wchar_t character, bool up);

// The visible top-level window with this title, of the given process (0:
// of any process); null when there is none yet.
HWND FindVisibleWindow(DWORD processId, const char* title);

// The performance counter in milliseconds.
double MillisecondsNow();

}  // namespace brantix::driver
