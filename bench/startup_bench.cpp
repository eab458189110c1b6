// Start-up cost of brantix.exe against a bare dialog with the same
// template and resources: time from CreateProcess to the window being
// visible, runs alternated so that both see the same machine state.
//
// Usage: startup_bench --brantix PATH --floor PATH [--pairs N]
// Prints figures; it is a measurement, not a test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_support.h"

namespace {

namespace driver = brantix::driver;

struct Launch {
    double milliseconds = -1;
    bool byEvent = false;  // seen through EVENT_OBJECT_SHOW, not by polling
};

DWORD watchedProcess = 0;
HWND shownWindow = nullptr;

bool IsShownTopLevel(HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // GetWindowTextA reads another process's caption without a message, so
    // a busy starting process cannot hold the poll up. The template's " "
    // is not the title yet.
    char title[8] = {};
    return owner == watchedProcess && GetParent(window) == nullptr && IsWindowVisible(window) &&
           GetWindowTextA(window, title, sizeof title) > 1;
}

void CALLBACK OnShow(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
    if (object == OBJID_WINDOW && child == CHILDID_SELF && window != nullptr &&
        shownWindow == nullptr && IsShownTopLevel(window)) {
        shownWindow = window;
    }
}

BOOL CALLBACK FindShown(HWND window, LPARAM found) {
    if (!IsShownTopLevel(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

Launch StartAndClose(const std::string& exe) {
    Launch launch;
    std::string commandLine = "\"" + exe + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    shownWindow = nullptr;
    const double started = driver::MillisecondsNow();
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", exe.c_str(), GetLastError());
        return launch;
    }
    watchedProcess = process.dwProcessId;
    HWND found = nullptr;
    // The hook's events arrive as messages to this thread; polling the
    // window list every millisecond covers a system that sends none.
    for (int waited = 0; waited < 30000 && found == nullptr; ++waited) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (shownWindow != nullptr) {
            found = shownWindow;
            launch.byEvent = true;
        } else {
            EnumWindows(FindShown, reinterpret_cast<LPARAM>(&found));
        }
    }
    if (found != nullptr) launch.milliseconds = driver::MillisecondsNow() - started;
    if (found != nullptr) PostMessageA(found, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return launch;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string brantix, floor;
    int pairs = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--brantix")
            brantix = driver::WindowsPath(argv[i + 1]);
        else if (name == "--floor")
            floor = driver::WindowsPath(argv[i + 1]);
        else if (name == "--pairs")
            pairs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (brantix.empty() || floor.empty()) {
        std::fprintf(stderr, "usage: startup_bench --brantix PATH --floor PATH [--pairs N]\n");
        return 2;
    }
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, OnShow, 0,
                                         0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);

    // One unmeasured pair: the first start of each exe loads it from disk.
    StartAndClose(brantix);
    StartAndClose(floor);

    std::vector<double> ours, bare, ratios;
    int byEvent = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const Launch a = StartAndClose(brantix);
        const Launch b = StartAndClose(floor);
        if (a.milliseconds <= 0 || b.milliseconds <= 0) {
            std::fprintf(stderr, "pair %d: a window never showed\n", pair + 1);
            continue;
        }
        ours.push_back(a.milliseconds);
        bare.push_back(b.milliseconds);
        ratios.push_back(a.milliseconds / b.milliseconds);
        byEvent += a.byEvent + b.byEvent;
    }
    if (hook != nullptr) UnhookWinEvent(hook);
    if (ratios.empty()) return 1;

    const double ratio = Median(ratios);
    std::printf(
        "startup: CreateProcess to visible window, %zu pairs alternated (%d of %zu seen by "
        "EVENT_OBJECT_SHOW, the rest by polling)\n",
        ratios.size(), byEvent, ratios.size() * 2);
    std::printf("  brantix.exe   median %7.2f ms  min %7.2f ms\n", Median(ours),
                *std::min_element(ours.begin(), ours.end()));
    std::printf("  floor dialog  median %7.2f ms  min %7.2f ms\n", Median(bare),
                *std::min_element(bare.begin(), bare.end()));
    std::printf("  median ratio  %.3f   goal <= 1.10: %s\n", ratio,
                ratio <= 1.10 ? "met" : "NOT met");
    return 0;
}
