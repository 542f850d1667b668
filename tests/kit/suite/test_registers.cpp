// Register requests on plain memory: each lands at exactly its offset and
// width, and nothing else in the BAR's page or in the other BAR changes.
// Configuration space reaches the kit as aligned dwords only.
#include <cstring>

#include "tests/kit/suite/kit_fixture.h"

namespace {

// Any number but 0 gets BAR2's size, so pass only 0 or 2.
uint32_t bar_size(int bar) { return bar == 0 ? BAREKIT_BAR0_SIZE : BAREKIT_BAR2_SIZE; }

using RegisterTest = BoardTest;

struct request_case {
    const char *name;
    int code;
    int bar;
    // Three bytes is a width that requests on a BAR refuse, though configuration space accepts it.
    unsigned size;
    uint32_t offset;
    // The value may be wider than the access; only its low `size` bytes count. The mask matters to
    // modify requests alone, where a 1 bit takes the new value and a 0 bit keeps the old one.
    uint32_t value, mask;
    int status;
};

const int RD = BRIZEL_IOCTL_REG_READ, WR = BRIZEL_IOCTL_REG_WRITE, MOD = BRIZEL_IOCTL_REG_MODIFY;

// Each case predicts both pages in full, makes one request and compares both. The offsets include
// the last byte, word and dword of BAR2, where an access that is too wide would run into the
// inaccessible page behind it. BAR0 can be read, but its write and modify cases are refused.
TEST_F(RegisterTest, EachRequestLandsAtItsOffsetAndWidthAlone)
{
    const request_case cases[] = {
        {"write 1 at 0x00", WR, 2, 1, 0x00, 0xA1B2C3D4, 0, 0},
        {"write 1 at 0x05", WR, 2, 1, 0x05, 0xA1B2C3D4, 0, 0},
        {"write 1 at 0x1F, the last byte", WR, 2, 1, 0x1F, 0x000000E6, 0, 0},
        {"write 2 at 0x00", WR, 2, 2, 0x00, 0xA1B2C3D4, 0, 0},
        {"write 2 at 0x0E", WR, 2, 2, 0x0E, 0x0000F00D, 0, 0},
        {"write 2 at 0x1E, the last word", WR, 2, 2, 0x1E, 0xFFFF1234, 0, 0},
        {"write 4 at 0x00", WR, 2, 4, 0x00, 0xA1B2C3D4, 0, 0},
        {"write 4 at 0x14", WR, 2, 4, 0x14, 0x00ABCDEF, 0, 0},
        {"write 4 at 0x1C, the last dword", WR, 2, 4, 0x1C, 0x5EEDF00D, 0, 0},
        {"write 3 at 0x01, refused", WR, 2, 3, 0x01, 0x00ABCDEF, 0, -22},
        {"write 3 at 0x1D, refused", WR, 2, 3, 0x1D, 0x00ABCDEF, 0, -22},
        {"modify 1 at 0x03", MOD, 2, 1, 0x03, 0x000000A5, 0x0000000F, 0},
        {"modify 1 at 0x1F", MOD, 2, 1, 0x1F, 0x000000A5, 0x000000F0, 0},
        {"modify 2 at 0x0A", MOD, 2, 2, 0x0A, 0x0000A5A5, 0x00000FF0, 0},
        {"modify 2 at 0x1E", MOD, 2, 2, 0x1E, 0x12345678, 0xFFFFFF00, 0},
        {"modify 4 at 0x08", MOD, 2, 4, 0x08, 0xA1B2C3D4, 0x00FFFF00, 0},
        {"modify 4 at 0x1C", MOD, 2, 4, 0x1C, 0xA1B2C3D4, 0xF0F0F0F0, 0},
        {"modify 3 at 0x00, refused", MOD, 2, 3, 0x00, 0x00ABCDEF, 0x00FFFFFF, -22},
        {"read 1 at 0x07", RD, 2, 1, 0x07, 0, 0, 0},
        {"read 1 at 0x1F", RD, 2, 1, 0x1F, 0, 0, 0},
        {"read 2 at 0x02", RD, 2, 2, 0x02, 0, 0, 0},
        {"read 2 at 0x1E", RD, 2, 2, 0x1E, 0, 0, 0},
        {"read 4 at 0x00", RD, 2, 4, 0x00, 0, 0, 0},
        {"read 4 at 0x1C", RD, 2, 4, 0x1C, 0, 0, 0},
        {"read 3 at 0x04, refused", RD, 2, 3, 0x04, 0, 0, -22},
        {"BAR0 read 1 at 0x0C", RD, 0, 1, 0x0C, 0, 0, 0},
        {"BAR0 read 4 at 0x00", RD, 0, 4, 0x00, 0, 0, 0},
        {"BAR0 read 2 at 0x1FE", RD, 0, 2, 0x1FE, 0, 0, 0},
        {"BAR0 read 4 at 0x1FC", RD, 0, 4, 0x1FC, 0, 0, 0},
        {"BAR0 write 4 at 0x00, refused", WR, 0, 4, 0x00, 0xA1B2C3D4, 0, -22},
        {"BAR0 modify 1 at 0x0C, refused", MOD, 0, 1, 0x0C, 0xFF, 0xFF, -22},
        {"BAR0 write 2 at 0x1FE, refused", WR, 0, 2, 0x1FE, 0x1234, 0, -22},
    };
    for (const request_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both BARs are refilled for each case, so no result depends on an earlier request.
        set_bar(0, pattern(BAREKIT_BAR0_SIZE, 0x11));
        set_bar(2, pattern(BAREKIT_BAR2_SIZE, 0x93));
        // Indexed by BAR number; the slot for BAR1 stays empty and is not used.
        bytes expected[3] = {page(0), {}, page(2)};
        ASSERT_FALSE(expected[0].empty() || expected[2].empty());
        // A reference, so that the put_le below changes the expected page itself.
        bytes &target = expected[c.bar];
        uint32_t base = (uint32_t)target.size() - bar_size(c.bar);
        // The three-byte cases are all refused and never look at this value.
        uint32_t old = get_le(target, base + c.offset, c.size == 3 ? 1 : c.size);

        reg_req r{BRIZEL_REG_DEF(c.bar, c.size, c.offset), c.value, c.mask};
        const reg_req before = r;
        ASSERT_EQ(c.status, ioctl(c.code, &r));
        if (c.status != 0) {
            EXPECT_EQ(0, memcmp(&before, &r, sizeof r)) << "a refused request left its block";
        } else if (c.code == RD) {
            // The result must be zero-extended: the byte at 0x07 of BAR2's pattern is 0x30, so all
            // 32 bits must equal 0x30.
            EXPECT_EQ(old, r.value);
            EXPECT_EQ(before.reg_def, r.reg_def);
            EXPECT_EQ(before.mask, r.mask);
        } else {
            // For the modify at 0x03 the old byte is 0x44; with value 0xA5 and mask 0x0F the
            // result is 0x40 | 0x05 = 0x45.
            put_le(target, base + c.offset, c.size,
                   c.code == WR ? c.value : (old & ~c.mask) | (c.value & c.mask));
        }
        // Reads and refused requests get this check too, with the expected pages unchanged.
        for (int n : {0, 2}) {
            uint32_t bar_base = (uint32_t)expected[n].size() - bar_size(n);
            EXPECT_EQ("", image_diff(expected[n], page(n), bar_base)) << "in BAR" << n << "'s page";
        }
    }
}

struct config_case {
    const char *name;
    unsigned size;
    uint32_t offset;
    uint32_t value;
    // Set by the dwords the bytes touch, not by the width. Three bytes at 0x2D lie within the
    // dword at 0x2C and take one read; three bytes at 0x2E end at 0x30, so they need the dwords at
    // 0x2C and 0x30.
    int dwords; // configuration reads that reach the kit
};

TEST_F(RegisterTest, ConfigurationSpaceIsReadAsAlignedDwords)
{
    const config_case cases[] = {
        {"vendor", 2, 0x00, 0x10B5, 1},
        {"device", 2, 0x02, 0x9056, 1},
        {"subsystem vendor", 2, 0x2C, 0x10B5, 1},
        {"subsystem", 2, 0x2E, 0x3471, 1},
        {"BAR0", 4, 0x10, BAREKIT_BAR0_ADDR, 1},
        {"BAR1, unused", 4, 0x14, 0, 1},
        {"BAR2", 4, 0x18, BAREKIT_BAR2_ADDR, 1},
        {"interrupt pin", 1, 0x3D, 0x01, 1},
        {"3 bytes at 0x2D", 3, 0x2D, 0x347110, 1},
        {"3 bytes at 0x2E, across two dwords", 3, 0x2E, 0x003471, 2},
        {"3 bytes at 0x0B, across two dwords", 3, 0x0B, 0x200806, 2},
    };
    for (const config_case &c : cases) {
        SCOPED_TRACE(c.name);
        int reads = kit.calls(BAREKIT_PCI_REGISTER_READ);
        // BAR number 6 selects configuration space here. The value starts as 0xAAAAAAAA so that
        // upper bytes left unwritten by a narrow read would show.
        reg_req r{BRIZEL_REG_DEF(6, c.size, c.offset), 0xAAAAAAAA, 0};
        ASSERT_EQ(0, ioctl(BRIZEL_IOCTL_REG_READ, &r));
        EXPECT_EQ(c.value, r.value);
        EXPECT_EQ(c.dwords, kit.calls(BAREKIT_PCI_REGISTER_READ) - reads);
    }
    // Each was an aligned dword at the board's location: the kit refused none.
    EXPECT_EQ(0, kit.count(BAREKIT_REFUSED));
}

TEST_F(RegisterTest, UnusedBarsReportSizeZeroAndStayUnmapped)
{
    for (int bar : {1, 3, 4, 5}) {
        SCOPED_TRACE(bar);
        for (unsigned size : {1u, 4u}) {
            // Offset 0 is the lowest there is, so even a one-byte read must fail when the BAR has
            // size zero.
            reg_req r{BRIZEL_REG_DEF(bar, size, 0), 0, 0};
            EXPECT_EQ(-22, ioctl(BRIZEL_IOCTL_REG_READ, &r));
        }
    }
    // The totals since the reset in SetUp: one properties call for each of the six BARs and two
    // mappings. The eight refused reads above must have added to neither.
    EXPECT_EQ(6, kit.calls(BAREKIT_PCI_BAR_PROPERTIES));
    EXPECT_EQ(2, kit.calls(BAREKIT_PCI_BAR_MAP));
    EXPECT_EQ(2, kit.count(BAREKIT_MAPPED));
}

} // namespace
