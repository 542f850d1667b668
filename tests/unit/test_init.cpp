// Load outcomes that only injected failures of the OS layer can show.
#include <gtest/gtest.h>

#include "driver/registry.h"
#include "os/os_fault.h"
#include "os/os_init.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"

namespace {

TEST(Init, LogStartFailureFailsTheLoadOnTheConsole)
{
    plxsim_reset();
    // A board is present, so the zero registry count below comes from the failed load and not from
    // missing hardware.
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    os_fault_set(OS_FAULT_CREATE_SEMAPHORE, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-19, os_init_load());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    os_fault_clear_all();
    // Searched for as a substring, since the capture may hold other text; the two lines must
    // follow each other directly.
    EXPECT_NE(std::string::npos,
              out.find("No devices loaded.\nDriver DLL (QOR) load failure: version 8.4.91.0\n"))
        << out;
    EXPECT_EQ(0, zmr_registry_count);
    EXPECT_EQ(0, os_init_loaded());
}

TEST(Init, LoadThenUnloadLeavesNothingBehind)
{
    std::string dir = ts_make_temp_dir();
    // Set before the load and removed at the end, so that later tests in this process do not log
    // into this directory.
    ts_setenv("BRIZEL_QOR_LOG_FILE", ts_join(dir, "init.log").c_str());
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_906E);
    EXPECT_EQ(0, os_init_load());
    EXPECT_EQ(2, zmr_registry_count);
    EXPECT_EQ(1, os_init_loaded());
    os_init_unload();
    EXPECT_EQ(0, zmr_registry_count);
    EXPECT_EQ(0, os_init_loaded());
    // One check per board: open objects on index 0, mapped BARs on index 1.
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_mapped_bars(1));
    // A second unload does nothing visible.
    os_init_unload();
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
}

} // namespace
