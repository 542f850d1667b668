#include "tests/stress/sweep/sweep_os.h"

#include <dirent.h>

// LeakSanitizer's entry, present only in a sanitized binary.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

static int entries(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

int sw_threads() { return entries("/proc/self/task"); }

// The directory stream's own descriptor is among the entries.
int sw_descriptors() { return entries("/proc/self/fd") - 1; }

int sw_leak_check()
{
    return __lsan_do_recoverable_leak_check ? __lsan_do_recoverable_leak_check() != 0 : 0;
}
