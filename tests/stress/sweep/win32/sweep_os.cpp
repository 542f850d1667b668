#include "tests/stress/sweep/sweep_os.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <vector>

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

// The system's handle table, filtered to this process: Wine answers this
// query but not GetProcessHandleCount.
struct handle_entry {
    USHORT process;
    USHORT creator;
    UCHAR type;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ULONG access;
};
typedef LONG(WINAPI *query_system_t)(ULONG, PVOID, ULONG, PULONG);
const ULONG SYSTEM_HANDLE_INFORMATION = 16;
const LONG INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

int sw_descriptors()
{
    query_system_t query = reinterpret_cast<query_system_t>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    std::vector<char> buf(1 << 16);
    LONG status;
    while ((status = query(SYSTEM_HANDLE_INFORMATION, buf.data(), static_cast<ULONG>(buf.size()),
                           nullptr)) == INFO_LENGTH_MISMATCH)
        buf.resize(buf.size() * 2);
    if (status != 0)
        return -1;
    ULONG count;
    memcpy(&count, buf.data(), sizeof count);
    const size_t first = sizeof(ULONG_PTR); // the count, padded to the entries' alignment
    int n = 0;
    for (ULONG i = 0; i < count; ++i) {
        handle_entry e;
        memcpy(&e, buf.data() + first + i * sizeof e, sizeof e);
        n += e.process == static_cast<USHORT>(GetCurrentProcessId());
    }
    return n;
}

int sw_leak_check() { return 0; }
