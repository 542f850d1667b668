/*
 * Loads the library with dlopen and looks up its five exports, reaches the already loaded kit by
 * file name, and wraps the environment and files. A caller pairs a load with host_lib_unload and a
 * module reference with host_module_unref, since each holds a count in the loader.
 */
#include "tests/kit/suite/kit_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

static std::string load_error;

bool host_lib_load(kit_lib *lib, const std::string &path)
{
    *lib = kit_lib{};
    lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        const char *why = dlerror();
        load_error = why ? why : "dlopen failed";
        return false;
    }
    lib->init = reinterpret_cast<int (*)()>(dlsym(lib->handle, "brizel_qor_init"));
    lib->open = reinterpret_cast<int (*)(int, int, int)>(dlsym(lib->handle, "brizel_qor_open"));
    lib->close = reinterpret_cast<int (*)(int)>(dlsym(lib->handle, "brizel_qor_close"));
    lib->ioctl =
        reinterpret_cast<int (*)(int, int, void *)>(dlsym(lib->handle, "brizel_qor_ioctl"));
    lib->read = reinterpret_cast<int (*)(int, void *, int)>(dlsym(lib->handle, "brizel_qor_read"));
    // Set before the check, so the text means something only after a false result. The handle
    // stays set when an export is missing, and host_lib_unload can still close it.
    load_error = "an export is missing";
    return lib->init && lib->open && lib->close && lib->ioctl && lib->read;
}

void host_lib_unload(kit_lib *lib)
{
    if (lib->handle)
        dlclose(lib->handle);
    *lib = kit_lib{};
}

std::string host_load_error() { return load_error; }

// RTLD_NOLOAD never brings a module in; it yields null unless the module is resident, and
// otherwise adds a reference.
void *host_module_ref(const char *file_name)
{
    // The loader matches a loaded library by its SONAME.
    return dlopen(file_name, RTLD_NOW | RTLD_NOLOAD);
}

void host_module_unref(void *module) { dlclose(module); }

void *host_module_symbol(void *module, const char *name) { return dlsym(module, name); }

void host_setenv(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string host_getenv(const char *name)
{
    // An unset variable and an empty one look the same to the caller.
    const char *v = getenv(name);
    return v ? v : "";
}

std::string host_temp_dir()
{
    std::string base = host_getenv("TMPDIR");
    std::string tmpl = (base.empty() ? "/tmp" : base) + "/barekit_suite_XXXXXX";
    // mkdtemp overwrites the X characters in place, hence the writable string; failure gives an
    // empty name.
    char *made = mkdtemp(tmpl.data());
    return made ? std::string(made) : std::string();
}

std::string host_join(const std::string &dir, const std::string &name) { return dir + "/" + name; }

std::string host_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
