// The tool's few system calls that differ between the two systems: Windows.
#include <windows.h>

#include <cstdlib>

#include "brizelctl.h"

bool sys_setenv(const char *name, const std::string &value)
{
    // The runtime's call also updates the process environment, which the library reads.
    std::string entry = std::string(name) + "=" + value;
    return _putenv(entry.c_str()) == 0;
}

// The user's local application data.
std::string sys_state_dir()
{
    const char *local = getenv("LOCALAPPDATA");
    return local && local[0] ? std::string(local) + "\\brizel_qor" : "";
}

// The state directory's logs, then the user's temporary directory.
std::vector<std::string> sys_log_dirs()
{
    std::vector<std::string> dirs;
    std::string state = sys_state_dir();
    const char *tmp = getenv("TEMP");
    if (!state.empty())
        dirs.push_back(state + "\\logs");
    if (tmp && tmp[0])
        dirs.push_back(std::string(tmp) + "\\brizel_qor");
    return dirs;
}

const char *sys_null_device()
{
    return "NUL";
}

unsigned long sys_pid()
{
    return (unsigned long)GetCurrentProcessId();
}

std::string sys_exe_path()
{
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buf, (DWORD)sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}
