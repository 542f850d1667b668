// The environment names the system file that replaces the default system. A
// process of its own; it ends with a periodic source still running, which
// must not keep the process alive.
#include <cstdio>

#include "tests/sim/sim_helpers.h"
#include "tests/support/test_support.h"

namespace {

TEST(EnvSystem, TheNamedFileIsLoadedOnTheFirstCall)
{
    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = ts_join(dir, "system.txt");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("board 906e\nforeign\nversion 7.2.6\nperiodic 0 1 5\n", f);
    fclose(f);
    ts_setenv("PLXSIM_SYSTEM", path.c_str());

    // A control call is a first call too.
    EXPECT_EQ(plxsim_device_count(), 2);
    remove(path.c_str());
    remove(dir.c_str());
    EXPECT_EQ(plxsim_config_read(0, 0x00), 0x906E10B5u);
    EXPECT_EQ(plxsim_config_read(1, 0x00), 0x811210B5u);
    uint8_t v[3];
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[2], 6);
    for (int i = 0; i < 1000 && plxsim_board_reg(0, 0x08) == 0; i++)
        plxsim_wait_waiters(0, 1, 10); // a ten-millisecond pause
    EXPECT_EQ(plxsim_board_reg(0, 0x08), 1u);
}

} // namespace
