// The replay's system calls: Windows.
#include <windows.h>

#include <cstdio>

#include "capture/replay_os.h"

std::string replay_library_file()
{
    HMODULE module = GetModuleHandleA(BRIZEL_QOR_FILE);
    char buf[MAX_PATH * 4];
    DWORD n = module ? GetModuleFileNameA(module, buf, (DWORD)sizeof buf) : 0;
    return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// A copy under another name is another module to the loader: its own
// attach, and its own detach at the free.
void *replay_library_load(const std::string &path, std::string *why)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        char text[64];
        snprintf(text, sizeof text, "LoadLibrary failed with error %lu",
                 (unsigned long)GetLastError());
        *why = text;
    }
    return reinterpret_cast<void *>(module);
}

void *replay_library_symbol(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void replay_library_unload(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

uint32_t replay_thread_number() { return GetCurrentThreadId(); }
