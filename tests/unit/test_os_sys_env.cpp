// The backend's environment calls that the log's start relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "os/os_sys.h"
#include "tests/support/test_support.h"

namespace {

// Checks the lengths returned and the buffers filled by the calls for an environment variable, the
// current directory and the executable's path. When the buffer is too small, the first two give 0
// and an empty string, while the path is cut to fit. Tests that change the variable or the working
// directory undo it at the end, as both belong to the whole process.
const char kVar[] = "BRIZEL_TEST_SYS_ENV";

TEST(SysEnv, VariableThatDoesNotFitReadsAsEmpty)
{
    struct Case {
        const char *value; // null: unset
        uint32_t size;
        uint32_t len;
        const char *read;
    } const cases[] = {
        {"abcdef", 64, 6, "abcdef"}, {"abcdef", 7, 6, "abcdef"}, // exactly fits with its terminator
        {"abcdef", 6, 0, ""},        {"abcdef", 1, 0, ""},       {nullptr, 64, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " in " + std::to_string(c.size));
        ts_setenv(kVar, c.value);
        char buf[64];
        // The filler makes sure that an empty result was written by the call and not left over.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(os_sys_getenv(kVar, buf, c.size), c.len);
        EXPECT_STREQ(buf, c.read);
    }
    ts_setenv(kVar, nullptr);
}

TEST(SysEnv, CurrentDirectoryAndTooSmallBuffer)
{
    std::string saved = ts_getcwd();
    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(ts_chdir(dir));
    std::string cwd = ts_getcwd();

    char buf[1024];
    EXPECT_EQ(os_sys_current_dir(buf, sizeof buf), cwd.size());
    EXPECT_EQ(std::string(buf), cwd);
    memset(buf, '#', sizeof buf);
    // A size equal to the length leaves no room for the terminator, so even one missing byte
    // counts as too small.
    EXPECT_EQ(os_sys_current_dir(buf, static_cast<uint32_t>(cwd.size())), 0u);
    EXPECT_STREQ(buf, "");

    // Moves out first, since Windows does not remove a directory that is in use as the current
    // one.
    ASSERT_TRUE(ts_chdir(saved));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(SysEnv, ExePathNamesTheRunningFileAndIsCutToFit)
{
    char full[1024];
    uint32_t len = os_sys_exe_path(full, sizeof full);
    ASSERT_GT(len, 5u);
    EXPECT_EQ(strlen(full), len);
    EXPECT_TRUE(ts_file_exists(full)) << full;
    EXPECT_NE(strchr(full, ts_path_sep()), nullptr) << "not a full path: " << full;

    char cut[6];
    // Six bytes hold five characters and the terminator.
    EXPECT_EQ(os_sys_exe_path(cut, sizeof cut), 5u);
    EXPECT_EQ(std::string(cut), std::string(full, 5));
}

TEST(SysEnv, PathSeparatorIsThePlatformOne) { EXPECT_EQ(os_sys_path_sep, ts_path_sep()); }

} // namespace
