// The load outcomes as the log file shows them.
#include <cstring>

#include "tests/e2e/e2e_fixture.h"

namespace {

// The line that opens and closes a framed error report in the log.
const std::string rule(40, '=');
const char *loading = "Driver DLL (QOR) loading: version 8.4.91.0";
const char *failure = "Driver DLL (QOR) load failure: version 8.4.91.0";

// A failed load leaves exactly three stamped lines even after unload, so the unloading lines are
// not written for a library that never loaded. The header lines appear in the full log but not
// among the stamped ones.
TEST_F(LibTest, NoBoardFailsWithStampedLinesAfterTheHeader)
{
    EXPECT_EQ(-19, lib.init());
    unload();
    auto all = log_lines();
    ASSERT_GE(all.size(), 10u);
    EXPECT_TRUE(in_order(all, {"BRIZEL Driver Interface Library", "DLL: brizel_qor.dll",
                               "DLL Version: 8.4.91.0"}));
    EXPECT_TRUE(contains(all, "Env. Var.: BRIZEL_QOR_LOG_FILE: " + log_path));
    EXPECT_TRUE(contains(all, "Env. Var.: BRIZEL_QOR_LOG_DIR: "));
    // Only the prefix is compared, because the path of the test program differs between machines.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const std::string &l) { return starts_with(l, "Exe File: "); }));
    std::vector<std::string> expect = {loading, "No devices loaded.", failure};
    EXPECT_EQ(expect, stamped_log_lines());
}

// The board is present, but the driver is not. The driver's error is written to the log with its
// number and name, while the caller of init gets the same -19 as for an empty machine.
TEST_F(LibTest, DriverAbsentReportsAndFails)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_set_driver_present(0);
    EXPECT_EQ(-19, lib.init());
    EXPECT_EQ(-19, lib.open(0, 1, 1));
    unload();
    auto lines = stamped_log_lines();
    // Must stay fatal: the checks below index up to lines[8].
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(loading, lines[0]);
    EXPECT_EQ(rule, lines[1]);
    EXPECT_EQ("Device driver not loaded!", lines[2]);
    EXPECT_EQ("Function: PlxPci_DeviceFind()", lines[3]);
    EXPECT_EQ("Error Code: 516 (0x204, PLX_STATUS_NO_DRIVER)", lines[4]);
    // The source line number is left open, so edits to the library do not break the test.
    EXPECT_TRUE(starts_with(lines[5], "Source: line ")) << lines[5];
    // The suffix " in os_init" is 11 characters long. The size test comes first because substr
    // throws when its start lies past the end, which the unsigned subtraction would cause for a
    // shorter line.
    EXPECT_TRUE(lines[5].size() > 11 && lines[5].substr(lines[5].size() - 11) == " in os_init")
        << lines[5];
    EXPECT_EQ(rule, lines[6]);
    EXPECT_EQ("No devices loaded.", lines[7]);
    EXPECT_EQ(failure, lines[8]);
}

// A difference in the last version component alone, 7.2.4 against 7.2.5, is enough to refuse the
// load. The mismatch is reported between two rule lines, and the board is not loaded.
TEST_F(LibTest, OlderApiVersionFailsAsNoDevices)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_set_api_version(7, 2, 4);
    EXPECT_EQ(-19, lib.init());
    unload();
    auto lines = stamped_log_lines();
    EXPECT_TRUE(in_order(lines, {loading, rule, "PLX version mismatch (expected 7.2.5, got 7.2.4).",
                                 "Function: PlxPci_ApiVersion()",
                                 "Error Code: 518 (0x206, PLX_STATUS_VER_MISMATCH)", rule,
                                 "No devices loaded.", failure}));
    EXPECT_FALSE(contains(lines, "Device loaded:  BRIZEL"));
}

// Here the version call itself fails, as opposed to returning an unwanted version. Status 513
// reaches the log, but init still returns -19 and not -513.
TEST_F(LibTest, VersionRetrievalFailureIsReported)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_fault(PLXSIM_API_VERSION, PLXSIM_ANY_DEVICE, 513, 1);
    EXPECT_EQ(-19, lib.init());
    unload();
    EXPECT_TRUE(in_order(stamped_log_lines(),
                         {"Version retrieval failure.", "Function: PlxPci_ApiVersion()",
                          "Error Code: 513 (0x201, PLX_STATUS_FAILED)", "No devices loaded.",
                          failure}));
}

// Foreign devices are passed over without an error report, so the log equals that of a machine
// with no board. The object counts show that looking at them left no PLX object open on either
// device.
TEST_F(LibTest, OnlyForeignDevicesLoadNothing)
{
    plxsim_add_preset(PLXSIM_FOREIGN);
    plxsim_add_preset(PLXSIM_FOREIGN);
    EXPECT_EQ(-19, lib.init());
    unload();
    auto lines = stamped_log_lines();
    std::vector<std::string> expect = {loading, "No devices loaded.", failure};
    EXPECT_EQ(expect, lines);
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_open_objects(1));
}

// The second init returns success without loading again. Both the information text, which still
// says one board, and the single "Device loaded" line in the log bear this out.
TEST_F(LibTest, SecondInitWhileLoadedChangesNothing)
{
    init_with_boards(1);
    EXPECT_EQ(0, lib.init());
    char text[256];
    ASSERT_GT(lib.read(BRIZEL_INFO_HANDLE, text, sizeof text), 0);
    EXPECT_NE(nullptr, strstr(text, "boards: 1\n"));
    unload();
    EXPECT_EQ(1u, count_of(stamped_log_lines(), "Device loaded:  BRIZEL"));
}

// A failed init must leave nothing behind that blocks the next one: after the driver appears, the
// same mapped library loads and its board can be opened and closed.
TEST_F(LibTest, FailedLoadCanBeRetried)
{
    plxsim_set_driver_present(0);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(-19, lib.init());
    plxsim_set_driver_present(1);
    EXPECT_EQ(0, lib.init());
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1));
    EXPECT_EQ(0, lib.close(BOARD0));
}

// The log file is not created by mapping the library; without an init there is not even a header.
TEST_F(LibTest, MappedButNeverInitialisedWritesNothing)
{
    unload();
    EXPECT_FALSE(ts_file_exists(log_path));
}

TEST_F(LibTest, UnloadAfterLoadWritesItsTwoLines)
{
    init_with_boards(1);
    unload();
    auto lines = stamped_log_lines();
    EXPECT_TRUE(in_order(lines, {loading, "Device loaded:  BRIZEL",
                                 "Driver DLL (QOR) loaded:  version 8.4.91.0",
                                 "Driver DLL (QOR) unloading: version 8.4.91.0",
                                 "Driver DLL (QOR) unloaded:  version 8.4.91.0"}));
    // Unloading must release the PLX objects and BAR mappings itself, since no open or close took
    // place in this test.
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_mapped_bars(0));
}

} // namespace
