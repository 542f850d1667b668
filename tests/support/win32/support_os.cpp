#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

void ts_setenv(const char *name, const char *value)
{
    SetEnvironmentVariableA(name, value);
}

std::string ts_getenv(const char *name)
{
    // The process's own block, where ts_setenv writes: the C runtime's copy
    // does not follow it.
    char buf[32768];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string ts_make_temp_dir_os()
{
    char base[MAX_PATH];
    DWORD n = GetTempPathA(sizeof base, base);
    // A buffer that is too small makes the call return the size it needs, so a result at or above
    // the buffer's size is a failure too.
    if (n == 0 || n >= sizeof base)
        return std::string();
    static LONG counter;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%sbrizel_test_%lu_%ld", base, GetCurrentProcessId(),
                 InterlockedIncrement(&counter));
        // Creation fails on a name already taken, for instance one left by an earlier process with
        // the same id; the next attempt then uses a higher number.
        if (CreateDirectoryA(name, nullptr))
            return name;
    }
    return std::string();
}

std::string ts_getcwd()
{
    char buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? std::string(buf) : std::string();
}

bool ts_chdir(const std::string &dir) { return SetCurrentDirectoryA(dir.c_str()) != 0; }

char ts_path_sep() { return '\\'; }

std::vector<std::string> ts_list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(ts_join(dir, "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ts_exe_path()
{
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
}

void *ts_module_load(const std::string &path, std::string *why)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module && why)
        *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return module;
}

void *ts_module_ref(const char *file_name)
{
    // A reference of our own: the one of the library that loaded it goes
    // with that library's unload.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(0, file_name, &module))
        return nullptr;
    return module;
}

void ts_module_unref(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

void *ts_module_symbol(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

/* Threads that have begun to run, by id: the system calls every module's
 * thread-attach callbacks on a new thread before its start routine, once the
 * thread is set up. An id reads 0 until it is written. */
enum { STARTED_CAP = 4096 };
static volatile DWORD started_ids[STARTED_CAP];
static volatile LONG started_count;

static void NTAPI on_thread_event(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_ATTACH)
        return;
    LONG i = InterlockedIncrement(&started_count) - 1;
    // The count is raised first to claim a slot, so threads attaching together do not share one.
    // Past 4096 the count still grows but the id is dropped.
    if (i < STARTED_CAP)
        InterlockedExchange(reinterpret_cast<volatile LONG *>(&started_ids[i]),
                            static_cast<LONG>(GetCurrentThreadId()));
}

/* Between the C runtime's own TLS callbacks (.CRT$XLA to .CRT$XLZ). */
extern "C" {
// Declared extern first because a const at namespace scope would otherwise have internal linkage.
extern const PIMAGE_TLS_CALLBACK ts_thread_event_callback;
// No code here calls it by name, so the used attribute keeps the compiler from dropping it.
__attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK ts_thread_event_callback = on_thread_event;
}

static bool thread_began(DWORD id)
{
    // Exchanging 0 for 0 reads the count without changing it; the limit keeps a count of, say,
    // 5000 from running past the table.
    LONG n = std::min<LONG>(InterlockedCompareExchange(&started_count, 0, 0), STARTED_CAP);
    for (LONG i = 0; i < n; i++)
        if (started_ids[i] == id)
            return true;
    return false;
}

/* The other threads of this process, by id. */
static std::vector<DWORD> other_threads()
{
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 te;
    // Thread32First fails unless the size is set beforehand. The snapshot covers the whole system,
    // hence the test on the owner below.
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId() &&
            te.th32ThreadID != GetCurrentThreadId())
            ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

void ts_gtest_threads_start()
{
    // Must be taken before the trace: a thread already in this list is not waited for.
    std::vector<DWORD> before = other_threads();
    {
        SCOPED_TRACE("starts GoogleTest's watcher of this thread");
    }
    // Every thread that came with it, until it runs; a bound of a minute
    // only keeps a thread that never attaches from stopping the tests.
    for (int polls = 0; polls < 60000; polls++) {
        // With no new thread this stays true and the first poll returns.
        bool all = true;
        for (DWORD id : other_threads())
            if (std::find(before.begin(), before.end(), id) == before.end() && !thread_began(id))
                all = false;
        if (all)
            return;
        Sleep(1);
    }
    fprintf(stderr, "ts_gtest_threads_start: a new thread never ran\n");
}

struct ts_thread {
    void (*body)(void *);
    void *arg;
    HANDLE handle;
    volatile LONG running;
};

static DWORD WINAPI thread_main(void *p)
{
    auto *t = static_cast<ts_thread *>(p);
    InterlockedExchange(&t->running, 1);
    t->body(t->arg);
    return 0;
}

ts_thread *ts_thread_start(void (*body)(void *), void *arg)
{
    auto *t = new ts_thread{body, arg, nullptr, 0};
    t->handle = CreateThread(nullptr, 0, thread_main, t, 0, nullptr);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    while (InterlockedCompareExchange(&t->running, 0, 0) == 0)
        Sleep(1);
    return t;
}

void ts_thread_join(ts_thread *t)
{
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    // The thread has ended by now, so nothing it runs can still read the record.
    delete t;
}

void ts_thread_detach(ts_thread *t)
{
    // The thread still reads its record: it stays allocated.
    CloseHandle(t->handle);
}

void ts_kill_self()
{
    TerminateProcess(GetCurrentProcess(), 9);
    for (;;)
        Sleep(1000);
}
