#include "os/os_sys.h"

#include <dlfcn.h>
#include <string.h>

#include "plx/plx_api.h"

static bool plx_info(Dl_info *info)
{
    return dladdr(reinterpret_cast<void *>(&PlxPci_DeviceOpen), info) != 0 && info->dli_fname;
}

void *os_sys_plx_symbol(const char *name)
{
    Dl_info info;
    if (!name || !plx_info(&info)) return nullptr;
    /* Only a module already loaded: this binary depends on it. */
    void *module = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
    if (!module) return nullptr;
    void *symbol = dlsym(module, name);
    /* The reference taken above; the module stays loaded for our own. */
    dlclose(module);
    /* dlsym also searches the module's dependencies; as GetProcAddress on
     * Windows, only the module's own symbols count. */
    Dl_info found;
    if (!symbol || dladdr(symbol, &found) == 0 || found.dli_fbase != info.dli_fbase)
        return nullptr;
    return symbol;
}

uint32_t os_sys_plx_file(char *buf, uint32_t size)
{
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    Dl_info info;
    if (!plx_info(&info)) return 0;
    size_t len = strlen(info.dli_fname);
    if (len >= size) return 0;
    memcpy(buf, info.dli_fname, len + 1);
    return (uint32_t)len;
}
