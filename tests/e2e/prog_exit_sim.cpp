// Ends the process, with a board open, at moments when the simulator's
// threads are in the way of the library's unload: a periodic source just
// started, or (Windows, whose exit kills every other thread wherever it is)
// a thread stopped while it holds the simulator's state lock or a board's
// bus lock, which the unload needs to quiet the board. The exit must neither
// hang nor crash: exit code 0 from a clean end, after the line of
// ts_exit_program_end, CTest's time-out for a hang.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brizel_qor.h"
#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace {

ts_lib lib;

bool open_board(const std::string &how)
{
    std::string dir = ts_work_dir("exit_sim_" + how);
    ts_setenv("BRIZEL_QOR_LOG_DIR", dir.c_str());
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    if (!ts_lib_load(&lib) || lib.init() != 0)
        return false;
    int h = lib.open(0, 1, 1);
    int32_t channel0 = 0x1;
    return h > 0 && lib.ioctl(h, BRIZEL_IOCTL_EVENT_ENABLE, &channel0) == 0;
}

const uint32_t kPeriodicChannels = 0x1;

#ifdef _WIN32

std::vector<DWORD> process_threads()
{
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

// A holder loops on what takes the lock; a probe takes the same lock once.
struct lock_user {
    void (*use)();
    volatile LONG running, done;
};

volatile uint32_t *board_reg_enable; // BAR2 offset 0x10, through a mapping of our own

void state_lock_use() { plxsim_board_reg(0, 0x10); }
void bus_lock_use() { plxsim_bus_read_32(board_reg_enable); }

DWORD WINAPI loop_body(void *arg)
{
    auto *u = static_cast<lock_user *>(arg);
    InterlockedExchange(&u->running, 1);
    for (;;)
        u->use();
}

void probe_body(void *arg)
{
    auto *u = static_cast<lock_user *>(arg);
    u->use();
    InterlockedExchange(&u->done, 1);
}

bool map_bar2()
{
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    static PLX_DEVICE_OBJECT dev;
    void *va = nullptr;
    if (PlxPci_DeviceFind(&key, 0) != PLX_STATUS_OK ||
        PlxPci_DeviceOpen(&key, &dev) != PLX_STATUS_OK ||
        PlxPci_PciBarMap(&dev, 2, &va) != PLX_STATUS_OK || !va)
        return false;
    board_reg_enable = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(va) + 0x10);
    return true;
}

// Stops the holder until it is stopped inside the lock: a probe that takes
// the same lock then stays blocked. A probe still blocked after a second
// while the lock is free only makes this run a weaker one.
bool stop_inside_lock(HANDLE holder, void (*use)())
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (long tries = 1; std::chrono::steady_clock::now() < give_up; tries++) {
        SuspendThread(holder);
        CONTEXT ctx;
        ctx.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(holder, &ctx); // returns once the holder has stopped
        lock_user probe{use, 0, 0};
        ts_thread *t = ts_thread_start(probe_body, &probe);
        for (int ms = 0; ms < 1000 && !InterlockedCompareExchange(&probe.done, 0, 0); ms++)
            Sleep(1);
        if (!InterlockedCompareExchange(&probe.done, 0, 0)) {
            printf("holder stopped inside the lock after %ld tries\n", tries);
            return true;
        }
        ts_thread_join(t);
        ResumeThread(holder);
        Sleep(tries % 3);
    }
    return false;
}

enum holder_kind { HOLDER_CALLER, HOLDER_SOURCE };

int exit_while_held(holder_kind holder, void (*use)())
{
    HANDLE thread = nullptr;
    static lock_user loop{use, 0, 0};
    if (holder == HOLDER_CALLER) {
        thread = CreateThread(nullptr, 0, loop_body, &loop, 0, nullptr);
        while (thread && !InterlockedCompareExchange(&loop.running, 0, 0))
            Sleep(1);
    } else {
        std::vector<DWORD> before = process_threads();
        plxsim_periodic(0, kPeriodicChannels, 1);
        for (DWORD id : process_threads())
            if (std::find(before.begin(), before.end(), id) == before.end())
                thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
    }
    if (!thread)
        return 4;
    if (!stop_inside_lock(thread, use))
        return 5;
    return 0;
}

#endif

} // namespace

int main(int argc, char **argv)
{
    std::string how = argc > 1 ? argv[1] : "";
    if (!open_board(how)) {
        fprintf(stderr, "load failed\n");
        return 2;
    }
    if (how == "source-starting") {
        plxsim_periodic(0, kPeriodicChannels, 1);
        printf("board open, source started, returning from main\n");
        return ts_exit_program_end(0);
    }
#ifdef _WIN32
    if (how == "windows-kills-caller-in-state-lock")
        return ts_exit_program_end(exit_while_held(HOLDER_CALLER, state_lock_use));
    if (how == "windows-kills-source-in-state-lock")
        return ts_exit_program_end(exit_while_held(HOLDER_SOURCE, state_lock_use));
    if (how == "windows-kills-reader-in-bus-lock")
        return ts_exit_program_end(map_bar2() ? exit_while_held(HOLDER_CALLER, bus_lock_use) : 4);
#endif
    fprintf(stderr, "unknown case '%s'\n", how.c_str());
    return 2;
}
