#include "os/os_sys.h"

#include <string.h>
#include <windows.h>

const char os_sys_path_sep = '\\';

/* Both calls return the size needed, terminator included, when the buffer
 * is too small. */
static uint32_t env_fitted(char *buf, uint32_t size, DWORD len)
{
    if (len == 0 || len >= size) {
        buf[0] = '\0';
        return 0;
    }
    return len;
}

uint32_t os_sys_getenv(const char *name, char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    if (!name)
        return 0;
    return env_fitted(buf, size, GetEnvironmentVariableA(name, buf, size));
}

uint32_t os_sys_current_dir(char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    return env_fitted(buf, size, GetCurrentDirectoryA(size, buf));
}

/* A cut path may come back unterminated on older systems. */
uint32_t os_sys_exe_path(char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return 0;
    DWORD len = GetModuleFileNameA(nullptr, buf, size);
    if (len >= size)
        len = size - 1;
    buf[len] = '\0';
    return (uint32_t)strlen(buf);
}

int os_sys_path_exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

typedef BOOL(WINAPI *is_wow64_fn)(HANDLE, PBOOL);

/* Looked up at run time: older kernels do not have it. */
int os_sys_is_wow64(void)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return -1;
    FARPROC proc = GetProcAddress(kernel, "IsWow64Process");
    if (!proc)
        return -1;
    is_wow64_fn is_wow64 = reinterpret_cast<is_wow64_fn>(reinterpret_cast<void (*)(void)>(proc));
    BOOL wow64 = FALSE;
    if (!is_wow64(GetCurrentProcess(), &wow64))
        return -1;
    return wow64 ? 1 : 0;
}
