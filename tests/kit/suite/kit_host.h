// What the suite needs of the system: the packaged library loaded by path as
// an application loads it, a reference to the kit that the library loaded,
// the environment and a directory for the library's log.
#ifndef BAREKIT_SUITE_KIT_HOST_H
#define BAREKIT_SUITE_KIT_HOST_H

#include <string>

struct kit_lib {
    void *handle;
    int (*init)(void);
    int (*open)(int index, int share, int open_ref);
    int (*close)(int handle);
    int (*ioctl)(int handle, int request, void *arg);
    int (*read)(int handle, void *buf, int len);
};

// False when the file or one of the five exports cannot be found.
bool host_lib_load(kit_lib *lib, const std::string &path);
// Runs the library's unload sequence.
void host_lib_unload(kit_lib *lib);
// Why the last load failed, as the loader says it.
std::string host_load_error();

// A reference to the module of this file name already loaded in the
// process (the kit, loaded by the library), or null when none is.
void *host_module_ref(const char *file_name);
void host_module_unref(void *module);
void *host_module_symbol(void *module, const char *name);

void host_setenv(const char *name, const char *value);
std::string host_getenv(const char *name);
std::string host_temp_dir();
std::string host_join(const std::string &dir, const std::string &name);
std::string host_read_file(const std::string &path);

#endif
