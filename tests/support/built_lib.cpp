// The library of this build, beside the test that loads it.
#include "tests/support/test_support.h"

std::string ts_lib_path()
{
    std::string exe = ts_exe_path();
    return exe.substr(0, exe.rfind(ts_path_sep()) + 1) + BRIZEL_LIB_FILE;
}

bool ts_lib_load(ts_lib *lib) { return ts_lib_load_from(lib, ts_lib_path(), nullptr); }
