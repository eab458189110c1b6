// Types the worked example (origin 1000, destination 2000, mnemonic B) into
// the Brantix window open on the named desktop, for the README picture, and
// prints the window's place on that desktop as WxH+X+Y.
//
// Usage: fill_example DESKTOP   (tools/screenshot.sh runs it)
#include <windows.h>

#include <cstdio>
#include <string>

#include "driver_support.h"

namespace {

namespace driver = brantix::driver;

constexpr DWORD kPatienceMs = 5000;
constexpr char kExampleOpcode[] = "FE0300EA";

int FillExample(const char* desktopName) {
    // Windows are only seen, and typed into, from a thread on their desktop.
    HDESK desktop = driver::WaitUntil(
        kPatienceMs, [&] { return OpenDesktopA(desktopName, 0, FALSE, GENERIC_ALL); },
        [](HDESK found) { return found != nullptr; });
    if (desktop == nullptr || !SetThreadDesktop(desktop)) return 1;
    const HWND window = driver::WaitUntil(
        kPatienceMs, [] { return driver::FindVisibleWindow(0, driver::kBrantixTitle); },
        [](HWND found) { return found != nullptr; });
    if (window == nullptr) return 1;
    SetForegroundWindow(window);
    if (driver::WaitUntil(
            kPatienceMs, [] { return GetForegroundWindow(); },
            [&](HWND front) { return front == window; }) != window) {
        return 1;
    }
    if (!driver::KeyStrokes().Keys("1000").Press(VK_TAB).Keys("2000").Send()) return 1;
    const auto opcode = driver::WaitUntil(
        kPatienceMs,
        [&] { return driver::ControlText(GetDlgItem(window, driver::kOpcodeField), kPatienceMs); },
        [](const std::optional<std::string>& text) { return text == kExampleOpcode; });
    if (opcode != kExampleOpcode) return 1;
    // Painted now, so that the picture is not taken before the window shows the texts.
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect;
    GetWindowRect(window, &rect);
    std::printf("%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left,
                rect.top);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fill_example DESKTOP\n");
        return 2;
    }
    return FillExample(argv[1]);
}
