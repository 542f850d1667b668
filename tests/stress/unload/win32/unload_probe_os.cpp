#include "tests/stress/unload/unload_probe.h"

#include <windows.h>
#include <tlhelp32.h>

#include <stdint.h>

void unload_probe_init()
{
    // Under Wine, winmm.dll leaves a dozen handles of its own behind each
    // time it is loaded and freed, whoever loads it: held loaded here, what
    // the count sees is the library's.
    static HMODULE winmm = LoadLibraryA("winmm.dll");
    (void)winmm;
}

static int own_threads()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    DWORD self = GetCurrentProcessId();
    int n = 0;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == self)
            ++n;
    CloseHandle(snap);
    return n;
}

// GetProcessHandleCount where it answers. Wine answers 0 whatever the
// process holds, and its list of all the system's handles takes the server
// down when a process starts meanwhile; but its handle values are table slots
// given out lowest free first (4, 8, 12, ...), so a handle that stays behind
// takes a low value: there the valid values up to a long run of invalid ones
// are counted.
static int own_handles()
{
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0)
        return static_cast<int>(n);
    int count = 0;
    for (uintptr_t value = 4, gap = 0; gap < 256; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return count;
}

unload_resources unload_resources_now() { return unload_resources{own_threads(), own_handles()}; }

const char *unload_handles_name() { return "kernel handles"; }

bool unload_library_mapped(const std::string &path)
{
    // By the file's name: GetModuleHandle neither loads nor counts a reference.
    std::string name = path.substr(path.find_last_of("\\/") + 1);
    return GetModuleHandleA(name.c_str()) != nullptr;
}

