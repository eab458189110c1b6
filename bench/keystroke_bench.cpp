// Cost of one keystroke's pass in the real window against the control
// reads and writes that pass cannot avoid. The window is built and run
// in-process exactly as the exe does; the measurement runs from a timer
// inside its modal loop, so the callback is attached and the window shown.
//
// Usage: keystroke_bench [--blocks N] [--block-size N]
// Prints figures; it is a measurement, not a test.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calculator_events.h"
#include "calculator_window.h"
#include "dialog_host.h"
#include "driver_support.h"

namespace {

using namespace brantix;

long blockCount = 30;
long blockSize = 500;
HWND calculator = nullptr;

double Now() {
    return driver::MillisecondsNow() * 1000.0;
}  // microseconds

// What the destination field's EN_CHANGE does, as the user's keystroke
// delivers it: through the dialog's own window procedure.
void Pass(HWND window, HWND destination) {
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_DESTINATION, EN_CHANGE),
                 reinterpret_cast<LPARAM>(destination));
}

// The dialog manager's share: a WM_COMMAND the callback does nothing with
// (the offset field's own EN_CHANGE), sent the same way.
void IgnoredCommand(HWND window, HWND offset) {
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_OFFSET, EN_CHANGE),
                 reinterpret_cast<LPARAM>(offset));
}

std::string ReadText(HWND field) {
    const int length = GetWindowTextLengthA(field);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(field, text.data(), length + 1)));
    return text;
}

// The floor: the same control traffic with no rule in between. The texts
// written are the ones the pass writes, so the edits do the same work.
void BareTraffic(HWND origin, HWND destination, HWND offset, HWND list, HWND opcode,
                 const std::string& offsetText, const std::string& opcodeText) {
    DWORD start = 0;
    SendMessageA(destination, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    volatile std::size_t sink = ReadText(destination).size();  // the entry rule's read
    sink = sink + ReadText(origin).size() + ReadText(destination).size();
    SetWindowTextA(offset, offsetText.c_str());
    sink = sink + ReadText(offset).size();
    sink = sink + static_cast<std::size_t>(SendMessageA(list, CB_GETCURSEL, 0, 0));
    SetWindowTextA(opcode, opcodeText.c_str());
}

void CALLBACK Measure(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    HWND window = calculator;
    HWND origin = GetDlgItem(window, IDC_ORIGIN);
    HWND destination = GetDlgItem(window, IDC_DESTINATION);
    HWND offset = GetDlgItem(window, IDC_OFFSET);
    HWND list = GetDlgItem(window, IDC_MNEMONIC);
    HWND opcode = GetDlgItem(window, IDC_OPCODE);

    // The road of one keystroke: eight digits each, caret at the end.
    SetWindowTextA(origin, "00001000");
    SetWindowTextA(destination, "00002000");
    SendMessageA(destination, EM_SETSEL, 8, 8);
    const std::string offsetText = ReadText(offset);
    const std::string opcodeText = ReadText(opcode);
    if (offsetText != "3FE" || opcodeText != "FE0300EA") {
        std::printf(
            "keystroke: the window shows offset %s opcode %s, not 3FE FE0300EA; no figures\n",
            offsetText.c_str(), opcodeText.c_str());
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    }

    for (long i = 0; i < blockSize; ++i) {  // warm both paths
        Pass(window, destination);
        BareTraffic(origin, destination, offset, list, opcode, offsetText, opcodeText);
    }
    std::vector<double> passes, bares, ratios, dispatches;
    for (long block = 0; block < blockCount; ++block) {
        const double t0 = Now();
        for (long i = 0; i < blockSize; ++i) Pass(window, destination);
        const double t1 = Now();
        for (long i = 0; i < blockSize; ++i) {
            BareTraffic(origin, destination, offset, list, opcode, offsetText, opcodeText);
        }
        const double t2 = Now();
        for (long i = 0; i < blockSize; ++i) IgnoredCommand(window, offset);
        const double t3 = Now();
        passes.push_back((t1 - t0) / blockSize);
        bares.push_back((t2 - t1) / blockSize);
        dispatches.push_back((t3 - t2) / blockSize);
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    const double ratio = driver::Median(ratios);
    std::printf(
        "keystroke: EN_CHANGE of the destination field (8 digits), %ld blocks of %ld, alternated\n",
        blockCount, blockSize);
    std::printf("  one pass                 median %8.2f us\n", driver::Median(passes));
    std::printf("  bare control traffic     median %8.2f us\n", driver::Median(bares));
    std::printf(
        "  (an ignored WM_COMMAND   median %8.2f us: the dialog manager's part of a pass)\n",
        driver::Median(dispatches));
    std::printf("  median ratio  %.3f   goal <= 2: %s\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
    std::fflush(stdout);
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const driver::Flag flags[] = {
        {"--blocks", &blockCount, 1, 100000},
        {"--block-size", &blockSize, 1, 100000},
    };
    std::string error;
    if (!driver::ParseFlags(argc, argv, flags, &error)) {
        std::fprintf(stderr,
                     "keystroke_bench: %s\nusage: keystroke_bench [--blocks N] [--block-size N]\n",
                     error.c_str());
        return 2;
    }
    HFONT fieldFont = nullptr;
    calculator = BuildCalculatorWindow(nullptr, &fieldFont);
    if (calculator == nullptr) {
        std::printf("keystroke: the window could not be built\n");
        return 1;
    }
    // Fires inside RunModal's loop, once the callback is attached.
    SetTimer(nullptr, 0, 0, Measure);
    RunModal(calculator, CalculatorDialogProc);
    DeleteObject(fieldFont);
    return 0;
}
