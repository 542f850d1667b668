// The replay's system calls: POSIX.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "brizel_qor.h"
#include "capture/replay_os.h"

std::string replay_library_file()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&brizel_qor_init), &info) == 0 || !info.dli_fname)
        return "";
    return info.dli_fname;
}

// A copy at another path is another object to the loader: its own load, and
// its own unload at the close.
void *replay_library_load(const std::string &path, std::string *why)
{
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *e = dlerror();
        *why = e ? e : "dlopen failed";
    }
    return module;
}

void *replay_library_symbol(void *module, const char *name) { return dlsym(module, name); }

void replay_library_unload(void *module) { dlclose(module); }

uint32_t replay_thread_number() { return (uint32_t)syscall(SYS_gettid); }
