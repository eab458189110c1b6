#include "remote_calculator.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

#include "calculator_window.h"
#include "driver_support.h"

namespace brantix::soak {

namespace {

// The title a user looks for; written out here so that a changed title is
// a failure, not a silent follow.
constexpr char kTitle[] = "Brantix v1.1 by Quillom";

// Long enough for a 30,000-character paste to be filtered and recomputed
// under Wine; a window that takes longer is taken as hung.
constexpr UINT kAnswerTimeoutMs = 30000;

}  // namespace

RemoteCalculator::~RemoteCalculator() {
    if (process_.hProcess != nullptr) {
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 1);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

bool RemoteCalculator::Start(const std::string& exePath, std::string* error) {
    std::string commandLine = "\"" + exePath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process_)) {
        *error = "could not start " + exePath + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Bounded wait for the window to show; this is not a measurement.
    for (int attempt = 0; attempt < 600 && window_ == nullptr; ++attempt) {
        if (WaitForSingleObject(process_.hProcess, 50) != WAIT_TIMEOUT) {
            *error = "brantix.exe ended before its window showed";
            return false;
        }
        window_ = driver::FindVisibleWindow(process_.dwProcessId, kTitle);
    }
    if (window_ == nullptr) {
        *error = "no visible window titled \"" + std::string(kTitle) + "\" within 30 s";
        return false;
    }
    // Keystrokes go to the foreground window; a bare X server has no
    // window manager to hand it over.
    SetForegroundWindow(window_);
    return RoundTrip();
}

bool RemoteCalculator::Alive() const {
    return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT && IsWindow(window_);
}

bool RemoteCalculator::Send(HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                            DWORD_PTR* result) const {
    DWORD_PTR answer = 0;
    // Not SMTO_BLOCK: while waiting, our own thread must still answer what
    // is sent to it (the clipboard tells its owner when it is emptied).
    if (SendMessageTimeoutA(target, message, wParam, lParam, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                            kAnswerTimeoutMs, &answer) == 0) {
        return false;
    }
    if (result != nullptr) *result = answer;
    return true;
}

bool RemoteCalculator::RoundTrip() const {
    return Send(window_, WM_NULL, 0, 0, nullptr);
}

bool RemoteCalculator::Text(int id, std::string* text) const {
    HWND control = GetDlgItem(window_, id);
    DWORD_PTR length = 0;
    if (control == nullptr || !Send(control, WM_GETTEXTLENGTH, 0, 0, &length)) return false;
    // GetWindowTextA of another process's edit gives "" by design; the
    // message is marshalled.
    std::string buffer(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!Send(control, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
              &copied)) {
        return false;
    }
    buffer.resize(copied);
    *text = std::move(buffer);
    return true;
}

bool RemoteCalculator::Read(CalculatorState* state) const {
    auto selection = [this](int id, DWORD* start, DWORD* end) {
        DWORD_PTR packed = 0;
        if (!Send(GetDlgItem(window_, id), EM_GETSEL, 0, 0, &packed)) return false;
        *start = LOWORD(packed);
        *end = HIWORD(packed);
        return true;
    };
    DWORD_PTR index = 0, dropped = 0;
    if (!Text(IDC_ORIGIN, &state->origin) || !Text(IDC_DESTINATION, &state->destination) ||
        !Text(IDC_OFFSET, &state->offset) || !Text(IDC_OPCODE, &state->opcode) ||
        !Send(GetDlgItem(window_, IDC_MNEMONIC), CB_GETCURSEL, 0, 0, &index) ||
        !Send(GetDlgItem(window_, IDC_MNEMONIC), CB_GETDROPPEDSTATE, 0, 0, &dropped) ||
        !selection(IDC_ORIGIN, &state->originStart, &state->originEnd) ||
        !selection(IDC_DESTINATION, &state->destinationStart, &state->destinationEnd) ||
        !selection(IDC_OPCODE, &state->opcodeStart, &state->opcodeEnd)) {
        return false;
    }
    state->mnemonicIndex = static_cast<int>(static_cast<LRESULT>(index));
    state->listDropped = dropped != 0;

    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    state->focusId = 0;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &thread) &&
        thread.hwndFocus != nullptr && GetParent(thread.hwndFocus) == window_) {
        state->focusId = GetDlgCtrlID(thread.hwndFocus);
    }
    return true;
}

// A WM_NULL round trip returns at the next message the window's thread
// takes, and sent messages are taken before posted ones and those before
// input. So the round trip can come back before queued keystrokes are
// handled, and the WM_CHAR that TranslateMessage posts for a key comes one
// message later again. Hence one round trip per message still expected,
// then reads repeated until two in a row agree (reads are round trips too,
// and a read torn by a late keystroke would differ from the next).
bool RemoteCalculator::ReadSettled(int pendingMessages, CalculatorState* state) const {
    for (int i = 0; i < pendingMessages; ++i) {
        if (!RoundTrip()) return false;
    }
    CalculatorState previous;
    if (!Read(&previous)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!RoundTrip() || !RoundTrip() || !Read(state)) return false;
        if (*state == previous) return true;
        previous = *state;
    }
    return false;
}

int RemoteCalculator::AddressTextLimit() const {
    DWORD_PTR limit = 0;
    Send(GetDlgItem(window_, IDC_ORIGIN), EM_GETLIMITTEXT, 0, 0, &limit);
    return static_cast<int>(limit);
}

namespace {

// The system's handle table, counted for one process; Wine answers
// GetProcessHandleCount with 0 but does list the table.
long CountTableHandles(DWORD processId) {
    std::vector<unsigned char> buffer(1 << 16);
    for (int attempt = 0; attempt < 12; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(
            SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status < 0) return -1;
        const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
        long count = 0;
        for (ULONG i = 0; i < table->Count; ++i) {
            if (table->Handle[i].OwnerPid == processId) ++count;
        }
        return count > 0 ? count : -1;
    }
    return -1;
}

}  // namespace

long RemoteCalculator::HandleCount() const {
    DWORD count = 0;
    // A live process holds some handles, so 0 means "not counted".
    if (GetProcessHandleCount(process_.hProcess, &count) && count > 0) {
        return static_cast<long>(count);
    }
    return CountTableHandles(process_.dwProcessId);
}

long RemoteCalculator::GuiObjects(DWORD kind) const {
    SetLastError(0);
    const DWORD count = GetGuiResources(process_.hProcess, kind);
    // Wine's stub answers 0 with ERROR_CALL_NOT_IMPLEMENTED.
    if (count == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) return -1;
    return static_cast<long>(count);
}

long RemoteCalculator::CloseBySystemCommand() {
    PostMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process_.hProcess, kAnswerTimeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
}

}  // namespace brantix::soak
