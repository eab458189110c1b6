// Entry point of the window tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Without a window manager Wine waits 2 s at every hide of a window that it
// leaves to the window manager; with its windows unmanaged this executable
// runs in seconds instead of minutes. Returns true when the setting was
// written just now: the display driver read its settings when the process
// started, so only a new process sees it.
bool UnmanageWindowsUnderWine() {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) return false;
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
    const char* base = name;
    for (DWORD i = 0; i < length; ++i) {
        if (name[i] == '\\' || name[i] == '/') base = name + i + 1;
    }
    const std::string path = std::string("Software\\Wine\\AppDefaults\\") + base + "\\X11 Driver";
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    char value[4] = {};
    DWORD size = sizeof value - 1;
    const bool alreadySet =
        RegQueryValueExA(key, "Managed", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        std::strcmp(value, "N") == 0;
    if (!alreadySet) {
        RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    }
    RegCloseKey(key);
    return !alreadySet;
}

// Far above a normal run of seconds; only a hung run reaches it.
constexpr DWORD kRunLimitMs = 100000;

int RunAgainInNewProcess() {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, kRunLimitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (UnmanageWindowsUnderWine()) return RunAgainInNewProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
