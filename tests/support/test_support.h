// Helpers shared by the tests: environment, files and loading the library.
// All but ts_lib_path and ts_lib_load (built_lib.cpp, which names the
// library of this build) need neither that build nor the simulator: the
// kit's own project (tests/kit) builds them too.
#ifndef BRIZEL_TEST_SUPPORT_H
#define BRIZEL_TEST_SUPPORT_H

#include <string>
#include <vector>

// Sets (or with a null value unsets) a variable of this process's environment.
void ts_setenv(const char *name, const char *value);
// A variable of this process's environment as ts_setenv left it; "" when unset.
std::string ts_getenv(const char *name);
// A new, empty directory of its own under the system's temporary directory,
// removed by the tests' main when every test passed.
std::string ts_make_temp_dir();
std::string ts_make_temp_dir_os(); // the platform's part: no removal at the end
// Removes what ts_make_temp_dir made; what is still in use stays.
void ts_remove_temp_dirs();
// A directory of this name in the current directory, emptied first: for a
// program that ends without returning from main, so that its runs reuse
// one place instead of leaving temporary ones; "" when it cannot be made.
std::string ts_work_dir(const std::string &name);
// An exit program's end: with status 0, once everything it checks held, it
// prints the line that says so, the last before the process ends, since
// under Wine the exit status alone does not tell (docs/testing.md). Returns
// the status, for the program's return or exit.
int ts_exit_program_end(int status);
std::string ts_getcwd();
// Path of the running program's file.
std::string ts_exe_path();
bool ts_chdir(const std::string &dir);
char ts_path_sep();
std::string ts_join(const std::string &dir, const std::string &name);
bool ts_file_exists(const std::string &path);
std::string ts_read_file(const std::string &path);
// Names of the plain files in a directory, sorted.
std::vector<std::string> ts_list_dir(const std::string &dir);
// Lines of a text, without their line ends ("\r\n" or "\n").
std::vector<std::string> ts_lines(const std::string &text);
// A log line without its time-stamp prefix "hh:mm:ss.mmm: ", or the line as
// it is when it has none.
std::string ts_strip_stamp(const std::string &line);
bool ts_has_stamp(const std::string &line);
// The lines of a log after its header (from the library's name to the first
// empty line), as they stand.
std::vector<std::string> ts_log_after_header(const std::vector<std::string> &lines);
// The same without their stamps; lines that had none go to *unstamped.
std::vector<std::string> ts_log_body(const std::vector<std::string> &lines,
                                     std::vector<std::string> *unstamped);

// Threads of the system's own interface, not the C++ runtime's: under Wine
// the test's POSIX-thread runtime keeps handles of its own from thread to
// thread, which would blur a count of the process's handles.
// A start returns once the thread runs: under Wine a process that ends while
// one of its threads is still starting can crash.
struct ts_thread;
ts_thread *ts_thread_start(void (*body)(void *), void *arg);
void ts_thread_join(ts_thread *thread);
// For a thread that cannot be joined: lets it go.
void ts_thread_detach(ts_thread *thread);
// On Windows GoogleTest watches each thread that uses its per-thread state
// from a thread of its own, started at that first use, for the main thread
// perhaps at a trace just before the process ends. This starts the main
// thread's watcher and returns once it runs; elsewhere it does nothing.
void ts_gtest_threads_start();

// Ends the process at once, as a kill from outside would (SIGKILL; on
// Windows TerminateProcess): nothing of the process runs after it.
[[noreturn]] void ts_kill_self();

// A module through the platform's loader: loaded from a path (null, with the
// loader's reason in *why when given, when it does not load), or a
// reference of our own to one already in the process by its file name (the
// library a loaded one loaded; null when none is). Each reference goes with
// an unref.
void *ts_module_load(const std::string &path, std::string *why);
void *ts_module_ref(const char *file_name);
void ts_module_unref(void *module);
// Resolves an export by name, null when absent.
void *ts_module_symbol(void *module, const char *name);

// The library, loaded through the platform's loader and called through its
// five exports, as an application would.
struct ts_lib {
    void *handle;
    int (*init)(void);
    int (*open)(int index, int share, int open_ref);
    int (*close)(int handle);
    int (*ioctl)(int handle, int request, void *arg);
    int (*read)(int handle, void *buf, int len);
};

// Loads the library from a path; false, with the reason in *why when given,
// when it or one of its exports cannot be found.
bool ts_lib_load_from(ts_lib *lib, const std::string &path, std::string *why);
// Loads the built library from the directory of the running test.
bool ts_lib_load(ts_lib *lib);
// Unloads it, which runs the library's unload sequence.
void ts_lib_unload(ts_lib *lib);
// Path of the library file that ts_lib_load loads.
std::string ts_lib_path();
// Resolves an export by name, null when absent or nothing is loaded.
void *ts_lib_symbol(const ts_lib *lib, const char *name);

#endif
