/*
 * Answers questions about the process's environment and paths with direct POSIX calls, keeping no
 * state between them.
 */
#include "os/os_sys.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char os_sys_path_sep = '/';

uint32_t os_sys_getenv(const char *name, char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    const char *value = name ? getenv(name) : nullptr;
    if (!value)
        return 0;
    size_t len = strlen(value);
    // The terminator needs a byte too: with size 8, seven characters fit and eight return 0.
    if (len >= size)
        return 0;
    memcpy(buf, value, len + 1);
    return (uint32_t)len;
}

uint32_t os_sys_current_dir(char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return 0;
    if (!getcwd(buf, size)) {
        buf[0] = '\0';
        return 0;
    }
    return (uint32_t)strlen(buf);
}

uint32_t os_sys_exe_path(char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return 0;
    // readlink writes no terminator, so a byte is held back for it; a failed call counts as length
    // 0 and yields an empty string.
    ssize_t len = readlink("/proc/self/exe", buf, size - 1);
    if (len < 0)
        len = 0;
    buf[len] = '\0';
    return (uint32_t)len;
}

int os_sys_path_exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 ? 1 : 0;
}

/* A native process is never a 32-bit guest of a 64-bit system here. */
int os_sys_is_wow64(void) { return 0; }
