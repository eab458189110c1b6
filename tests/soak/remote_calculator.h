// The real brantix.exe run as its own process and read from outside, the
// way another program sees it: window messages only.
#pragma once

#include <windows.h>

#include <string>

#include "driver_support.h"

namespace brantix::soak {

// What the window shows after the input has been handled.
struct CalculatorState {
    std::string origin;
    std::string destination;
    std::string offset;
    std::string opcode;
    int mnemonicIndex = -1;
    bool listDropped = false;
    int focusId = 0;  // control ID of the focus window, 0 when none of ours
    // Selection of each address field and of the opcode field.
    DWORD originStart = 0, originEnd = 0;
    DWORD destinationStart = 0, destinationEnd = 0;
    DWORD opcodeStart = 0, opcodeEnd = 0;

    bool operator==(const CalculatorState&) const = default;
};

class RemoteCalculator {
   public:
    // Starts the exe and waits for its window; false with a reason if it
    // never shows.
    bool Start(const std::string& exePath, std::string* error);

    HWND window() const { return window_; }
    HANDLE process() const { return process_.handle(); }
    bool Alive() const;

    // One WM_NULL round trip: returns once the window's thread has come
    // back to its message loop. False if it stopped answering.
    bool RoundTrip() const;

    // Reads what the window shows, one control after the other. A read
    // proves nothing about keys still on their way: the caller waits for a
    // state it predicted, not for round trips.
    bool Read(CalculatorState* state) const;

    // The edit control's text limit of an address field.
    int AddressTextLimit() const;

    // Open handles of the process, -1 when the system cannot tell.
    long HandleCount() const;
    // Windows of the process, top-level and child: the USER objects that
    // can be counted from outside under Wine, whose GetGuiResources is a
    // stub.
    long WindowCount() const;

    // Ends the run the way the user does: the system close command.
    // Returns the process exit code, or -1 if it did not end.
    long CloseBySystemCommand();

   private:
    bool Text(int id, std::string* text) const;
    bool Send(HWND target, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) const;

    driver::Process process_;
    HWND window_ = nullptr;
};

}  // namespace brantix::soak
