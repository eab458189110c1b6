// Start-up cost of brantix.exe against two floors built the same way: the
// realistic one (the same window written as a dialog resource) and the
// empty one (a bare dialog with the same template and resources). Time
// from CreateProcess to the window being visible, the three runs of each
// round alternated so that all see the same machine state.
//
// Usage: startup_bench --brantix PATH --floor PATH --realistic-floor PATH [--rounds N]
// Prints figures; it is a measurement, not a test.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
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
    driver::Process process;
    shownWindow = nullptr;
    const double started = driver::MillisecondsNow();
    DWORD error = 0;
    if (!process.Start(exe, &error)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", exe.c_str(), error);
        return launch;
    }
    watchedProcess = process.id();
    HWND found = nullptr;
    // The hook's events arrive as messages to this thread; polling the
    // window list every millisecond covers a system that sends none.
    for (int waited = 0; waited < 30000 && found == nullptr; ++waited) {
        driver::PumpMessages(1);
        if (shownWindow != nullptr) {
            found = shownWindow;
            launch.byEvent = true;
        } else {
            EnumWindows(FindShown, reinterpret_cast<LPARAM>(&found));
        }
    }
    if (found == nullptr) return launch;
    launch.milliseconds = driver::MillisecondsNow() - started;
    PostMessageA(found, WM_SYSCOMMAND, SC_CLOSE, 0);
    process.WaitForExit(10000);  // ended by force when it goes, if still running
    return launch;
}

struct Program {
    const char* name;
    std::string path;
    std::vector<double> times;
};

double Fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
    Program brantix = {"brantix.exe", "", {}};
    Program realistic = {"realistic floor", "", {}};
    Program empty = {"empty floor", "", {}};
    long rounds = 30;
    const driver::Flag flags[] = {
        {"--brantix", &brantix.path},
        {"--realistic-floor", &realistic.path},
        {"--floor", &empty.path},
        {"--rounds", &rounds, 1, 10000},
    };
    std::string error;
    if (!driver::ParseFlags(argc, argv, flags, &error) || brantix.path.empty() ||
        realistic.path.empty() || empty.path.empty()) {
        std::fprintf(stderr,
                     "startup_bench: %s\nusage: startup_bench --brantix PATH --floor PATH "
                     "--realistic-floor PATH [--rounds N]\n",
                     error.empty() ? "all three programs are needed" : error.c_str());
        return 2;
    }
    Program* const programs[] = {&brantix, &realistic, &empty};
    for (Program* program : programs) program->path = driver::WindowsPath(program->path);

    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, OnShow, 0,
                                         0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);

    // One unmeasured round: the first start of each exe loads it from disk.
    for (Program* program : programs) StartAndClose(program->path);

    std::vector<double> againstRealistic, againstEmpty;
    int byEvent = 0;
    for (long round = 0; round < rounds; ++round) {
        Launch launches[3];
        for (std::size_t i = 0; i < 3; ++i) launches[i] = StartAndClose(programs[i]->path);
        if (std::any_of(std::begin(launches), std::end(launches),
                        [](const Launch& l) { return l.milliseconds <= 0; })) {
            std::fprintf(stderr, "round %ld: a window never showed\n", round + 1);
            continue;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            programs[i]->times.push_back(launches[i].milliseconds);
            byEvent += launches[i].byEvent;
        }
        againstRealistic.push_back(launches[0].milliseconds / launches[1].milliseconds);
        againstEmpty.push_back(launches[0].milliseconds / launches[2].milliseconds);
    }
    if (hook != nullptr) UnhookWinEvent(hook);
    if (againstRealistic.empty()) return 1;

    const double ratio = driver::Median(againstRealistic);
    std::printf(
        "startup: CreateProcess to visible window, %zu rounds of three alternated (%d of %zu "
        "seen by EVENT_OBJECT_SHOW, the rest by polling)\n",
        againstRealistic.size(), byEvent, againstRealistic.size() * 3);
    for (const Program* program : programs) {
        std::printf("  %-16s median %7.2f ms  min %7.2f ms\n", program->name,
                    driver::Median(program->times), Fastest(program->times));
    }
    std::printf("  median ratio against the realistic floor  %.3f   goal <= 1.00: %s\n", ratio,
                ratio <= 1.00 ? "met" : "NOT met");
    std::printf("  median ratio against the empty floor      %.3f   (the window's own work)\n",
                driver::Median(againstEmpty));
    return 0;
}
