#include "tests/stress/sweep/sweep_os.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>

int sw_threads()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    int n = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snap);
    return n;
}

// Wine answers GetProcessHandleCount with 0, and querying the system's
// handle table while other processes come and go can bring its server down:
// the handle values are probed instead. A new handle takes the lowest free
// value, so a leaked one shows among the first.
const uintptr_t PROBED_HANDLES = 1024;

int sw_descriptors()
{
    int n = 0;
    for (uintptr_t i = 1; i <= PROBED_HANDLES; ++i) {
        DWORD flags;
        n += GetHandleInformation(reinterpret_cast<HANDLE>(i * 4), &flags) != 0;
    }
    return n;
}

int sw_leak_check() { return 0; }
