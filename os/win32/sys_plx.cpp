#include "os/os_sys.h"

#include <windows.h>

#include "plx/plx_api.h"

static HMODULE plx_module(void)
{
    /* PlxPci_DeviceOpen is declared imported, so its address is read from
     * the import table and lies in the PLX DLL, not in a stub of ours. */
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&PlxPci_DeviceOpen), &module))
        return nullptr;
    return module;
}

void *os_sys_plx_symbol(const char *name)
{
    HMODULE module = plx_module();
    if (!module || !name) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(module, name));
}

uint32_t os_sys_plx_file(char *buf, uint32_t size)
{
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    HMODULE module = plx_module();
    if (!module) return 0;
    DWORD n = GetModuleFileNameA(module, buf, size);
    if (n == 0 || n >= size) {
        buf[0] = '\0';
        return 0;
    }
    return n;
}
