// The board's registers behind the register seam: write-1-to-clear flags,
// the read-only register, accesses of every width at any offset, and the
// plain memory of the other mappings.
#include "tests/sim/sim_helpers.h"

namespace {

// Puts one BRIZEL 9056 board at device 0 with BAR 0 and BAR 2 mapped. The tests reach it in two
// ways: over the bus through the mapped addresses, and by device index through the simulator's own
// calls.
class Board : public SimTest {
protected:
    void SetUp() override
    {
        // The reset comes first: it empties the system, so the preset gets index 0, which the
        // tests use throughout.
        SimTest::SetUp();
        ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
        ASSERT_TRUE(open_device(0, &dev));
        bar0 = map_bar(&dev, 0);
        bar2 = map_bar(&dev, 2);
        ASSERT_NE(bar0, nullptr);
        ASSERT_NE(bar2, nullptr);
    }
    uint32_t read32(unsigned off) { return plxsim_bus_read_32(bar2 + off); }

    PLX_DEVICE_OBJECT dev;
    uint8_t *bar0 = nullptr, *bar2 = nullptr;
};

TEST_F(Board, EventStatusFlagsClearOnlyWhereOnesAreWritten)
{
    plxsim_channel_event(0, 0xFF00FF);
    // Bit 24 lies above the 24 channel flags, so the event must leave no trace in the next read.
    plxsim_channel_event(0, 0x1000000); // not a channel
    EXPECT_EQ(read32(0x08), 0xFF00FFu);
    // Ones clear and zeros keep: 0xFF00FF without 0x0F leaves 0xFF00F0.
    plxsim_bus_write_32(bar2 + 0x08, 0x00000F);
    EXPECT_EQ(read32(0x08), 0xFF00F0u);
    plxsim_bus_write_32(bar2 + 0x08, 0);
    EXPECT_EQ(read32(0x08), 0xFF00F0u);
    plxsim_bus_write_8(bar2 + 0x0A, 0x0F); // one byte lane: channels 16..19
    EXPECT_EQ(read32(0x08), 0xF000F0u);
    plxsim_bus_write_32(bar2 + 0x08, 0xFFFFFF);
    EXPECT_EQ(read32(0x08), 0u);
}

TEST_F(Board, ControlFlagClearsByWritingOneAndTheOtherBitsStore)
{
    plxsim_bus_write_8(bar2, 0x1F); // bit 3 cannot be set from the bus
    EXPECT_EQ(plxsim_board_reg(0, 0x00), 0x17u);
    plxsim_control_event(0);
    EXPECT_EQ(plxsim_bus_read_8(bar2), 0x1Fu);
    // The stored bits become 0xC0 and the flag 0x08 stays set, so the register reads 0xC8. Writing
    // 0xC8 next has a one in bit 3 and clears it.
    plxsim_bus_write_8(bar2, 0xC0); // writing 0 to the flag keeps it
    EXPECT_EQ(plxsim_bus_read_8(bar2), 0xC8u);
    plxsim_bus_write_8(bar2, 0xC8);
    EXPECT_EQ(plxsim_bus_read_8(bar2), 0xC0u);
    // A 32-bit write reaches the upper bytes as plain storage.
    plxsim_control_event(0);
    // The low byte 0x40 has a zero in bit 3, so the pending flag survives and the byte reads 0x48,
    // while 0xA5 lands in the top byte.
    plxsim_bus_write_32(bar2, 0xA5000040u);
    EXPECT_EQ(read32(0x00), 0xA5000048u);
}

TEST_F(Board, ReadOnlyRegisterShowsItsValueAndIgnoresWrites)
{
    plxsim_set_reg04(0, 0x00ABCDEF);
    EXPECT_EQ(read32(0x04), 0x00ABCDEFu);
    plxsim_bus_write_32(bar2 + 0x04, 0);
    plxsim_bus_write_8(bar2 + 0x05, 0);
    EXPECT_EQ(read32(0x04), 0x00ABCDEFu);
    EXPECT_EQ(plxsim_board_write_count(0, 0), 2); // ignored, but received
}

TEST_F(Board, AccessesOfEveryWidthTouchOnlyTheirBytes)
{
    // Each case writes value at off and expects the register at reg to go from before to after,
    // lowest byte first. Writing 0xBEEF at 0x15 replaces bytes 1 and 2 of register 0x14, so
    // 0x11223344 becomes 0x11BEEF44.
    const struct {
        unsigned off, width;
        uint32_t value;
        unsigned reg;
        uint32_t before, after;
    } cases[] = {
        {0x0C, 2, 0xBEEF, 0x0C, 0x11223344u, 0x1122BEEFu},
        {0x0E, 2, 0xBEEF, 0x0C, 0x11223344u, 0xBEEF3344u},
        {0x1C, 1, 0x5A, 0x1C, 0x11223344u, 0x1122335Au},
        {0x1F, 1, 0x5A, 0x1C, 0x11223344u, 0x5A223344u},
        {0x15, 2, 0xBEEF, 0x14, 0x11223344u, 0x11BEEF44u},
        {0x18, 4, 0x00FFFFFF, 0x18, 0x11223344u, 0x00FFFFFFu},
        {0x10, 4, 0x00000F0F, 0x10, 0x11223344u, 0x00000F0Fu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.off);
        plxsim_board_reg_set(0, c.reg, c.before);
        if (c.width == 1) plxsim_bus_write_8(bar2 + c.off, (uint8_t)c.value);
        if (c.width == 2) plxsim_bus_write_16(bar2 + c.off, (uint16_t)c.value);
        if (c.width == 4) plxsim_bus_write_32(bar2 + c.off, c.value);
        EXPECT_EQ(plxsim_board_reg(0, c.reg), c.after);
        EXPECT_EQ(plxsim_bus_read_32(bar2 + c.reg), c.after);
        // Width 4 needs no read of its own: there off equals reg, and the 32-bit read above has
        // covered it.
        if (c.width == 1) {
            EXPECT_EQ(plxsim_bus_read_8(bar2 + c.off), c.value);
        } else if (c.width == 2) {
            EXPECT_EQ(plxsim_bus_read_16(bar2 + c.off), c.value);
        }
        // The 1 as second argument starts the count afresh, which is why each case can expect
        // exactly one write on the same board.
        EXPECT_EQ(plxsim_board_write_count(0, 1), 1);
    }
}

TEST_F(Board, AnAccessAcrossTwoRegistersGivesEachItsBytes)
{
    plxsim_channel_event(0, 0xFFFFFF);
    plxsim_board_reg_set(0, 0x04, 0x04040404u);
    // Bytes 0x06..0x09: two of the read-only register, two of the status.
    plxsim_bus_write_32(bar2 + 0x06, 0x00FF0000u);
    EXPECT_EQ(plxsim_board_reg(0, 0x04), 0x04040404u);
    EXPECT_EQ(read32(0x08), 0xFFFF00u);
    // Two bytes 0x04 from the read-only register come first, then 0x00 and 0xFF from the status.
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x06), 0xFF000404u);
    // One bus access counts as one write, even when it touches two registers.
    EXPECT_EQ(plxsim_board_write_count(0, 0), 1);
}

TEST_F(Board, BackdoorSettersHaveNoSideEffectsAndAreNotCounted)
{
    plxsim_board_reg_set(0, 0x08, 0xFFFFFFFFu);
    // Sets the control flag directly, which a bus write cannot do.
    plxsim_board_reg_set(0, 0x00, 0x08);
    EXPECT_EQ(plxsim_board_reg(0, 0x08), 0xFFFFFFFFu); // as held
    EXPECT_EQ(read32(0x08), 0xFFFFFFu);                // as the board shows it
    EXPECT_EQ(plxsim_board_reg(0, 0x00), 0x08u);
    EXPECT_EQ(plxsim_board_write_count(0, 0), 0);
    // Offset 0x20 is just past the last register and device 1 does not exist; both read as all
    // ones.
    EXPECT_EQ(plxsim_board_reg(0, 0x20), 0xFFFFFFFFu);
    EXPECT_EQ(plxsim_board_reg(1, 0x00), 0xFFFFFFFFu);
}

TEST_F(Board, BridgeRegistersArePlainMemoryWithTheEndianDescriptorSet)
{
    EXPECT_NE(plxsim_bridge_reg8(0, 0x0C), 0);
    plxsim_bus_write_8(bar0 + 0x0C, 0);
    EXPECT_EQ(plxsim_bridge_reg8(0, 0x0C), 0);
    plxsim_bus_write_32(bar0 + 0x68, 0x0F0F0F0Fu);
    EXPECT_EQ(plxsim_bus_read_16(bar0 + 0x6A), 0x0F0Fu);
    EXPECT_EQ(plxsim_bridge_reg8(0, 0x69), 0x0F);
    // Writes through BAR 0 do not enter the board's write count.
    EXPECT_EQ(plxsim_board_write_count(0, 0), 0);
}

TEST_F(Board, OnlyAMappedBar2ReachesTheBoard)
{
    // Past the register file the BAR is plain memory.
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    plxsim_device_desc desc;
    plxsim_preset_desc(PLXSIM_BRIZEL_9056, &desc);
    // The registers end at 0x1F, so a BAR of 64 bytes is needed to have an offset 0x20 to test.
    desc.bars[2].size = 64;
    ASSERT_EQ(plxsim_add_device(&desc), 2);
    PLX_DEVICE_OBJECT big;
    ASSERT_TRUE(open_device(2, &big));
    uint8_t *wide = map_bar(&big, 2);
    ASSERT_NE(wide, nullptr);
    plxsim_bus_write_32(wide + 0x20, 0x12345678u);
    EXPECT_EQ(plxsim_bus_read_32(wide + 0x20), 0x12345678u);
    // Register 0x00 is still zero: offset 0x20 did not wrap round to the start of the register
    // file.
    EXPECT_EQ(plxsim_board_reg(2, 0x00), 0u);

    // Once unmapped, accesses no longer reach the board.
    void *va = bar2;
    // The unmap clears the pointer it is given, so it gets a copy and bar2 keeps the old address
    // for the write below.
    ASSERT_EQ(PlxPci_PciBarUnmap(&dev, &va), PLX_STATUS_OK);
    plxsim_bus_write_32(bar2 + 0x14, 0x77u);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0u);
    EXPECT_EQ(plxsim_board_write_count(0, 0), 0);

    // Memory outside every mapping is accessed as it is.
    uint32_t local = 0;
    plxsim_bus_write_16(&local, 0xCAFE);
    EXPECT_EQ(plxsim_bus_read_32(&local), 0xCAFEu);
}

TEST_F(Board, AStaleMappingAfterResetReadsAllOnesAndDropsWrites)
{
    // The pointers now date from before the reset. The bus calls must still recognise them and
    // answer as for an absent device, with all ones at every width.
    plxsim_reset();
    plxsim_bus_write_32(bar2 + 0x14, 0x1234u);
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x14), 0xFFFFFFFFu);
    EXPECT_EQ(plxsim_bus_read_16(bar0 + 0x0C), 0xFFFFu);
    EXPECT_EQ(plxsim_bus_read_8(bar0), 0xFFu);
}

} // namespace
