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
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

struct unload_thread {
    void (*body)(void *);
    void *arg;
    pthread_t id;
};

static void *thread_main(void *p)
{
    auto *t = static_cast<unload_thread *>(p);
    t->body(t->arg);
    return nullptr;
}

unload_thread *unload_thread_start(void (*body)(void *), void *arg)
{
    auto *t = new unload_thread{body, arg, pthread_t{}};
    if (pthread_create(&t->id, nullptr, thread_main, t) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

void unload_thread_join(unload_thread *t)
{
    pthread_join(t->id, nullptr);
    delete t;
}

void unload_thread_detach(unload_thread *t)
{
    // The thread still reads its record: it stays allocated.
    pthread_detach(t->id);
}
