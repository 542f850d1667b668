/*
 * Gives the shared test helpers their POSIX form: environment, directories, module loading through
 * dlopen, and threads on pthreads. Lookups that fail give an empty string, an empty list or null
 * rather than an exception. A thread's record is allocated at the start, shared with the running
 * thread and freed by the join, so each started thread is either joined or detached, not both.
 */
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

std::string ts_getenv(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

std::string ts_make_temp_dir_os()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brizel_test_XXXXXX";
    // mkdtemp replaces the six X's in this buffer, so it needs the writable string, and it creates
    // the directory in the same call.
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
        // stat follows symbolic links, so a link to a regular file is listed too; an entry that
        // cannot be examined is left out.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ts_exe_path()
{
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the count it returns.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void *ts_module_load(const std::string &path, std::string *why)
{
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && why) {
        // dlerror clears its message when read, so one call's result serves both the test and the
        // copy.
        const char *said = dlerror();
        *why = said ? said : "dlopen failed";
    }
    return module;
}

void *ts_module_ref(const char *file_name)
{
    // The loader matches a loaded library by its SONAME.
    return dlopen(file_name, RTLD_NOW | RTLD_NOLOAD);
}

void ts_module_unref(void *module) { dlclose(module); }

void *ts_module_symbol(void *module, const char *name) { return dlsym(module, name); }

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
    // The flag is set before the body is called, so on return the body may not have been entered
    // yet or may already be done.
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
