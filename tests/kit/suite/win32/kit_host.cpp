/*
 * Gives the test suite its host services through Win32 calls: loading the library under test,
 * holding module references, and reaching the environment and files. host_lib_load fills a kit_lib
 * with the module and its five entry points, and host_lib_unload empties it. When loading fails,
 * host_load_error returns the reason from a file-wide string.
 */
#include "tests/kit/suite/kit_host.h"

#include <windows.h>

#include <fstream>
#include <sstream>

static std::string load_error;

template <typename F> static void resolve(HMODULE module, const char *name, F *out)
{
    *out = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

bool host_lib_load(kit_lib *lib, const std::string &path)
{
    *lib = kit_lib{};
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        load_error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    lib->handle = module;
    resolve(module, "brizel_qor_init", &lib->init);
    resolve(module, "brizel_qor_open", &lib->open);
    resolve(module, "brizel_qor_close", &lib->close);
    resolve(module, "brizel_qor_ioctl", &lib->ioctl);
    resolve(module, "brizel_qor_read", &lib->read);
    // Set before the check, so the text counts only after a false return. With an export missing
    // the module stays loaded, and host_lib_unload still has to free it.
    load_error = "an export is missing";
    return lib->init && lib->open && lib->close && lib->ioctl && lib->read;
}

void host_lib_unload(kit_lib *lib)
{
    if (lib->handle)
        FreeLibrary(static_cast<HMODULE>(lib->handle));
    *lib = kit_lib{};
}

std::string host_load_error() { return load_error; }

void *host_module_ref(const char *file_name)
{
    // A reference of our own: the library's goes with its unload.
    HMODULE module = nullptr;
    // With flags 0 the call raises the module's reference count, so each success needs one
    // host_module_unref.
    if (!GetModuleHandleExA(0, file_name, &module))
        return nullptr;
    return module;
}

void host_module_unref(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

void *host_module_symbol(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void host_setenv(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }

std::string host_getenv(const char *name)
{
    char buf[32768];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    // An unset variable gives 0 and a value too long gives the size needed, so both come back as
    // an empty string.
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string host_temp_dir()
{
    char base[MAX_PATH];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base)
        return std::string();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%sbarekit_suite_%lu_%d", base, GetCurrentProcessId(), attempt);
        // Creation fails when the name exists, so a leftover directory just moves the loop to the
        // next number.
        if (CreateDirectoryA(name, nullptr))
            return name;
    }
    return std::string();
}

std::string host_join(const std::string &dir, const std::string &name) { return dir + "\\" + name; }

std::string host_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
