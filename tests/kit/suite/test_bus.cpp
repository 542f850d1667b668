// The library binds the simulator's bus only when its PLX library has all six
// entry points. A kit with some of them (BAREKIT_BUS_NAMES says how many the
// kit under test has) is a kit all the same: register accesses go to plain
// memory and never through those names.
#include <cstdlib>

#include "tests/kit/suite/kit_fixture.h"

namespace {

TEST_F(KitTest, RegisterAccessIsPlainMemoryWhateverBusNamesTheKitHas)
{
    static const char *const names[] = {"plxsim_bus_read_8",  "plxsim_bus_read_16",
                                        "plxsim_bus_read_32", "plxsim_bus_write_8",
                                        "plxsim_bus_write_16", "plxsim_bus_write_32"};
    int found = 0;
    for (const char *name : names)
        found += ts_module_symbol(kit_module, name) != nullptr;
    ASSERT_EQ(atoi(ts_getenv("BAREKIT_BUS_NAMES").c_str()), found) << "bus names in the kit";
    ASSERT_LT(found, 6) << "a kit with all six is the simulator's bus";

    ASSERT_NO_FATAL_FAILURE(init());
    ASSERT_NO_FATAL_FAILURE(open_board());
    for (unsigned size : {1u, 2u, 4u}) {
        SCOPED_TRACE(size);
        const uint32_t value = 0xC3A5F00Du & (0xFFFFFFFFu >> (32 - 8 * size));
        reg_req w{BRIZEL_REG_DEF(2, size, 0x14), value, 0};
        ASSERT_EQ(0, ioctl(BRIZEL_IOCTL_REG_WRITE, &w));
        bytes board = bar(2);
        EXPECT_EQ(value, get_le(board, 0x14, size)) << "the write in memory";
        put_le(board, 0x14, size, ~value);
        set_bar(2, board);
        reg_req r{BRIZEL_REG_DEF(2, size, 0x14), 0, 0};
        ASSERT_EQ(0, ioctl(BRIZEL_IOCTL_REG_READ, &r));
        EXPECT_EQ(~value & (0xFFFFFFFFu >> (32 - 8 * size)), r.value) << "the read from memory";
    }
    EXPECT_EQ(0, kit.count(BAREKIT_BUS_CALLS));
    EXPECT_EQ(0, lib.close(BOARD0));
}

} // namespace
