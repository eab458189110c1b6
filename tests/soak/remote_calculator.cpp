/*
 * Starts the calculator as a separate process, finds its window and reads the controls through
 * messages with a time limit. Start has to succeed first, since the reads, the counts and the
 * closing use the process and window it stores. Control reads go through Send or Text, which turn
 * a missing answer into false, and Read gives up at the first one. The counts go by the process
 * instead of the window's answers.
 */
#include "remote_calculator.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

#include "calculator_window.h"
#include "driver_support.h"

namespace brantix::soak {

namespace {

// Long enough for a 30,000-character paste to be filtered and recomputed
// under Wine; a window that takes longer is taken as hung.
constexpr UINT kAnswerTimeoutMs = 30000;
// Bounded wait for the window to show; this is not a measurement.
constexpr DWORD kStartPatienceMs = 30000;

}  // namespace

bool RemoteCalculator::Start(const std::string& exePath, std::string* error) {
    DWORD code = 0;
    if (!process_.Start(exePath, &code)) {
        *error = "could not start " + exePath + " (error " + std::to_string(code) + ")";
        return false;
    }
    window_ = driver::WaitForWindow(process_, driver::kBrantixTitle, kStartPatienceMs);
    // The process is asked only after the wait, to tell an exe that ended from one that shows no
    // such window.
    if (window_ == nullptr) {
        *error = process_.Running() ? "no visible window titled \"" +
                                          std::string(driver::kBrantixTitle) + "\" within 30 s"
                                    : "brantix.exe ended before its window showed";
        return false;
    }
    // Keystrokes go to the foreground window; a bare X server has no
    // window manager to hand it over.
    SetForegroundWindow(window_);
    if (!driver::ParkPointer()) {
        *error = "SendInput refused to move the mouse pointer away";
        return false;
    }
    // A visible window may still be busy starting up; an answer to WM_NULL shows that its thread
    // handles messages.
    return RoundTrip();
}

// A process can outlive its window, so both are checked.
bool RemoteCalculator::Alive() const {
    return process_.Running() && IsWindow(window_);
}

// Without an answer *result keeps its old value, so callers set it to 0 first. It may be null when
// only the answer itself matters.
bool RemoteCalculator::Send(HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                            DWORD_PTR* result) const {
    const auto answer = driver::Ask(target, message, wParam, lParam, kAnswerTimeoutMs);
    if (!answer) return false;
    if (result != nullptr) *result = static_cast<DWORD_PTR>(*answer);
    return true;
}

bool RemoteCalculator::RoundTrip() const {
    return Send(window_, WM_NULL, 0, 0, nullptr);
}

bool RemoteCalculator::Text(int id, std::string* text) const {
    auto read = driver::ControlText(GetDlgItem(window_, id), kAnswerTimeoutMs);
    if (!read) return false;
    *text = std::move(*read);
    return true;
}

// On failure the state may be partly overwritten. The chain stops at the first failed read, so a
// hung window is not waited for once per control.
bool RemoteCalculator::Read(CalculatorState* state) const {
    auto selection = [this](int id, DWORD* start, DWORD* end) {
        DWORD_PTR packed = 0;
        // With both parameters 0 the selection comes back only in the result, start in the low 16
        // bits and end in the high 16: 1 to 3 arrives as 0x00030001.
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
    // CB_GETCURSEL answers CB_ERR, -1, when no entry is chosen; the signed cast keeps it -1.
    state->mnemonicIndex = static_cast<int>(static_cast<LRESULT>(index));
    state->listDropped = dropped != 0;

    const HWND focus = driver::FocusOf(window_);
    // Only a direct child of the window counts as a control; focus on the window itself gives 0.
    state->focusId = focus != nullptr && GetParent(focus) == window_ ? GetDlgCtrlID(focus) : 0;
    return true;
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
            // Doubling makes progress even if needed stayed 0. From 65,536 bytes with 200,000
            // needed, the buffer becomes 204,096, which leaves spare room for a table that grows
            // between calls.
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        // The length mismatch is negative too, so it has to be handled before this test.
        if (status < 0) return -1;
        const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
        long count = 0;
        for (ULONG i = 0; i < table->Count; ++i) {
            if (table->Handle[i].OwnerPid == processId) ++count;
        }
        // The soak's growth check skips negative counts, so an unknown count is not compared.
        return count > 0 ? count : -1;
    }
    return -1;
}

}  // namespace

long RemoteCalculator::HandleCount() const {
    DWORD count = 0;
    // A live process holds some handles, so 0 means "not counted".
    if (GetProcessHandleCount(process_.handle(), &count) && count > 0) {
        return static_cast<long>(count);
    }
    return CountTableHandles(process_.id());
}

long RemoteCalculator::WindowCount() const {
    return driver::CountWindows(process_.id());
}

long RemoteCalculator::CloseBySystemCommand() {
    // Posted, not sent, so the call returns at once and the time limit applies to the wait for the
    // process.
    PostMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    const DWORD code = process_.WaitForExit(kAnswerTimeoutMs);
    // STILL_ACTIVE is 259, so a process that exits with that very code also gives -1.
    return code == STILL_ACTIVE ? -1 : static_cast<long>(code);
}

}  // namespace brantix::soak
