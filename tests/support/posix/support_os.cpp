#include "tests/support/test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

void ts_setenv(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string ts_make_temp_dir_os()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brizel_test_XXXXXX";
    char *made = mkdtemp(tmpl.data());
    return made ? std::string(made) : std::string();
}

std::string ts_getcwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool ts_chdir(const std::string &dir) { return chdir(dir.c_str()) == 0; }

char ts_path_sep() { return '/'; }

std::vector<std::string> ts_list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        struct stat st;
        std::string path = ts_join(dir, e->d_name);
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ts_lib_path()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return exe.substr(0, exe.rfind('/') + 1) + BRIZEL_LIB_FILE;
}

void *ts_lib_symbol(const ts_lib *lib, const char *name)
{
    return lib->handle ? dlsym(lib->handle, name) : nullptr;
}

bool ts_lib_load(ts_lib *lib)
{
    *lib = ts_lib{};
    lib->handle = dlopen(ts_lib_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle)
        return false;
    lib->init = reinterpret_cast<int (*)()>(dlsym(lib->handle, "brizel_qor_init"));
    lib->open = reinterpret_cast<int (*)(int, int, int)>(dlsym(lib->handle, "brizel_qor_open"));
    lib->close = reinterpret_cast<int (*)(int)>(dlsym(lib->handle, "brizel_qor_close"));
    lib->ioctl = reinterpret_cast<int (*)(int, int, void *)>(dlsym(lib->handle, "brizel_qor_ioctl"));
    lib->read = reinterpret_cast<int (*)(int, void *, int)>(dlsym(lib->handle, "brizel_qor_read"));
    return lib->init && lib->open && lib->close && lib->ioctl && lib->read;
}

void ts_lib_unload(ts_lib *lib)
{
    if (lib->handle)
        dlclose(lib->handle);
    *lib = ts_lib{};
}

struct ts_thread {
    void (*body)(void *);
    void *arg;
    pthread_t id;
    std::atomic<bool> running;
};

static void *thread_main(void *p)
{
    auto *t = static_cast<ts_thread *>(p);
    t->running.store(true);
    t->body(t->arg);
    return nullptr;
}

ts_thread *ts_thread_start(void (*body)(void *), void *arg)
{
    auto *t = new ts_thread{body, arg, pthread_t{}, {false}};
    if (pthread_create(&t->id, nullptr, thread_main, t) != 0) {
        delete t;
        return nullptr;
    }
    while (!t->running.load())
        usleep(1000);
    return t;
}

void ts_thread_join(ts_thread *t)
{
    pthread_join(t->id, nullptr);
    delete t;
}

void ts_gtest_threads_start() {}

void ts_thread_detach(ts_thread *t)
{
    // The thread still reads its record: it stays allocated.
    pthread_detach(t->id);
}

void ts_kill_self()
{
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}
