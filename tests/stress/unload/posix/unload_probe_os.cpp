/*
 * Counts this process's threads and descriptors through /proc and asks the dynamic loader whether
 * a library is still mapped, so that callers can compare one cycle with another.
 */
#include "tests/stress/unload/unload_probe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

// Entries of a /proc/self directory but "." and "..", and the descriptor
// that reading it takes.
static int proc_entries(const char *dir, int own)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - own;
}

void unload_probe_init() {}

unload_resources unload_resources_now()
{
    return unload_resources{proc_entries("/proc/self/task", 0), proc_entries("/proc/self/fd", 1)};
}

const char *unload_handles_name() { return "file descriptors"; }

bool unload_library_mapped(const std::string &path)
{
    // RTLD_NOLOAD finds the library only if it is already loaded, but a hit adds a reference,
    // which dlclose must drop.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

