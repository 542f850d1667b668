// The tool's few system calls that differ between the two systems: POSIX.
#include <unistd.h>

#include <cstdlib>

#include "brizelctl.h"

bool sys_setenv(const char *name, const std::string &value)
{
    return setenv(name, value.c_str(), 1) == 0;
}

// The state directory of the XDG base directories.
std::string sys_state_dir()
{
    const char *state = getenv("XDG_STATE_HOME"), *home = getenv("HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/brizel_qor";
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/brizel_qor";
    return "";
}

// The state directory, then a directory of this user's own under the temporary directory.
std::vector<std::string> sys_log_dirs()
{
    std::vector<std::string> dirs;
    std::string state = sys_state_dir();
    const char *tmp = getenv("TMPDIR");
    if (!state.empty())
        dirs.push_back(state);
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    dirs.push_back(base + "/brizel_qor-" + std::to_string((unsigned long)getuid()));
    return dirs;
}

const char *sys_null_device()
{
    return "/dev/null";
}

unsigned long sys_pid()
{
    return (unsigned long)getpid();
}

std::string sys_exe_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}
