#include "tests/support/test_support.h"

#include <algorithm>
#include <windows.h>

void ts_setenv(const char *name, const char *value)
{
    SetEnvironmentVariableA(name, value);
}

std::string ts_make_temp_dir()
{
    char base[MAX_PATH];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base)
        return std::string();
    static LONG counter;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%sbrizel_test_%lu_%ld", base, GetCurrentProcessId(),
                 InterlockedIncrement(&counter));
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

std::string ts_lib_path()
{
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string exe(buf, n);
    return exe.substr(0, exe.rfind('\\') + 1) + BRIZEL_LIB_FILE;
}

void *ts_lib_symbol(const ts_lib *lib, const char *name)
{
    return lib->handle ? reinterpret_cast<void *>(
                             GetProcAddress(static_cast<HMODULE>(lib->handle), name))
                       : nullptr;
}

template <typename F> static void resolve(const ts_lib *lib, const char *name, F *out)
{
    *out = reinterpret_cast<F>(ts_lib_symbol(lib, name));
}

bool ts_lib_load(ts_lib *lib)
{
    *lib = ts_lib{};
    HMODULE h = LoadLibraryA(ts_lib_path().c_str());
    if (!h)
        return false;
    lib->handle = h;
    resolve(lib, "brizel_qor_init", &lib->init);
    resolve(lib, "brizel_qor_open", &lib->open);
    resolve(lib, "brizel_qor_close", &lib->close);
    resolve(lib, "brizel_qor_ioctl", &lib->ioctl);
    resolve(lib, "brizel_qor_read", &lib->read);
    return lib->init && lib->open && lib->close && lib->ioctl && lib->read;
}

void ts_lib_unload(ts_lib *lib)
{
    if (lib->handle)
        FreeLibrary(static_cast<HMODULE>(lib->handle));
    *lib = ts_lib{};
}

struct ts_thread {
    void (*body)(void *);
    void *arg;
    HANDLE handle;
};

static DWORD WINAPI thread_main(void *p)
{
    auto *t = static_cast<ts_thread *>(p);
    t->body(t->arg);
    return 0;
}

ts_thread *ts_thread_start(void (*body)(void *), void *arg)
{
    auto *t = new ts_thread{body, arg, nullptr};
    t->handle = CreateThread(nullptr, 0, thread_main, t, 0, nullptr);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    return t;
}

void ts_thread_join(ts_thread *t)
{
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    delete t;
}

void ts_thread_detach(ts_thread *t)
{
    // The thread still reads its record: it stays allocated.
    CloseHandle(t->handle);
}
