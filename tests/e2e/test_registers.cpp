// Register access by register definition, and the IOCTL dispatcher around it.
#include <cstring>

#include "tests/e2e/e2e_fixture.h"

namespace {

// Loads one board but does not open it; register requests work on a board that is merely attached.
class RegTest : public LibTest {
protected:
    void SetUp() override
    {
        LibTest::SetUp();
        init_with_boards(1);
    }
    // Sends one register request and, if asked, hands back the whole block, so that a test can
    // check the definition and mask as well as the value.
    int req(int code, uint32_t def, uint32_t value, uint32_t mask, reg_req *out = nullptr)
    {
        reg_req r{def, value, mask};
        int st = ioctl(BOARD0, code, &r);
        if (out)
            *out = r;
        return st;
    }
};

// One request that must be refused, with the log line expected for it.
struct reg_case {
    const char *name;
    int code;
    uint32_t def;
    int status;
    const char *line; // the validation line that names the refusal, or null
};

TEST_F(RegTest, DefinitionsAreValidatedInOrder)
{
    // The logged numbers show the encoding: the region in bits 0..2, size minus 1 in bits 3..4 and
    // the offset from bit 5 up. For region 2, size 4, offset 0x02 that is 2 + (3 << 3) + (2 << 5)
    // = 0x5A; for offset 0x7FFC it is 0xFFF9A. The first two rows take the valid 0x9A and add one
    // bit above the offset. BAR0 and configuration space can be read, so their rows ask for a
    // write or a modify.
    const reg_case cases[] = {
        {"bits 22..31", BRIZEL_IOCTL_REG_READ, 0x0040009A, -22,
         ". _reg_validate: invalid register definition bits are set: 0x40009A"},
        {"bit 21", BRIZEL_IOCTL_REG_READ, 0x0020009A, -22,
         ". _reg_validate: default encoding bits are invalid: 0x20009A"},
        {"beyond BAR2", BRIZEL_IOCTL_REG_READ, BRIZEL_REG_DEF(2, 4, 0x7FFC), -22,
         ". _reg_validate: register definition extends beyond end of region: 0xFFF9A"},
        {"misaligned dword", BRIZEL_IOCTL_REG_READ, BRIZEL_REG_DEF(2, 4, 0x02), -22,
         ". _reg_validate: register definition size and alignment are invalid: 0x5A"},
        {"odd word", BRIZEL_IOCTL_REG_READ, BRIZEL_REG_DEF(2, 2, 0x01), -22,
         ". _reg_validate: register definition size and alignment are invalid: 0x2A"},
        {"unused BAR", BRIZEL_IOCTL_REG_READ, BRIZEL_REG_DEF(3, 4, 0x04), -22,
         ". _reg_validate: Region not accessible: 0x9B"},
        {"3 bytes in a BAR", BRIZEL_IOCTL_REG_READ, BRIZEL_REG_DEF(2, 3, 0x01), -22, nullptr},
        {"alternate space", BRIZEL_IOCTL_REG_READ, BRIZEL_REG_DEF(7, 4, 0), -22, nullptr},
        {"BAR0 write", BRIZEL_IOCTL_REG_WRITE, BRIZEL_REG_DEF(0, 4, 0x0C), -22, nullptr},
        {"BAR0 modify", BRIZEL_IOCTL_REG_MODIFY, BRIZEL_REG_DEF(0, 1, 0x0C), -22, nullptr},
        {"config write", BRIZEL_IOCTL_REG_WRITE, BRIZEL_REG_DEF(6, 4, 0x00), -22, nullptr},
        {"config modify", BRIZEL_IOCTL_REG_MODIFY, BRIZEL_REG_DEF(6, 2, 0x04), -22, nullptr},
        {"definition 0 write", BRIZEL_IOCTL_REG_WRITE, 0, -22, nullptr},
    };
    for (const reg_case &c : cases) {
        // Distinct nonzero values make a partial copy back visible in the comparison below.
        reg_req r{c.def, 0x11223344, 0x55667788};
        reg_req before = r;
        EXPECT_EQ(c.status, ioctl(BOARD0, c.code, &r)) << c.name;
        EXPECT_EQ(0, memcmp(&before, &r, sizeof r)) << c.name << ": a refused request left its block";
    }
    // The log is searched once, after the requests have run and the library is unloaded. Rows with
    // a null line are checked by their status alone.
    unload();
    auto lines = stamped_log_lines();
    for (const reg_case &c : cases)
        if (c.line) {
            EXPECT_TRUE(has_site_line(lines, c.line)) << c.name;
        }
}

// Definition 0 is accepted for reading although the table above refuses to write it. The caller's
// 0x12345678 is replaced as a whole by 0xEF.
TEST_F(RegTest, DefinitionZeroReadsTheFallbackPattern)
{
    reg_req r{};
    EXPECT_EQ(0, req(BRIZEL_IOCTL_REG_READ, 0, 0x12345678, 0xFFFF, &r));
    EXPECT_EQ(0xEFu, r.value);
    EXPECT_EQ(0u, r.reg_def);
    EXPECT_EQ(0xFFFFu, r.mask); // only value changes
}

TEST_F(RegTest, ConfigurationSpaceReads)
{
    uint32_t v = 0;
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_CFG_VENDOR_ID, &v));
    EXPECT_EQ(0x10B5u, v);
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_CFG_DEVICE_ID, &v));
    EXPECT_EQ(0x9056u, v);
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_CFG_SUBSYS_ID, &v));
    EXPECT_EQ(0x3471u, v);
    // A byte read at offset 1 yields the high byte of the vendor ID 0x10B5, as configuration space
    // is little-endian.
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_REG_DEF(6, 1, 0x01), &v));
    EXPECT_EQ(0x10u, v);

    // A known pattern at the top of configuration space for the 3-byte reads.
    plxsim_config_write(0, 0xF8, 0x44332211);
    // Together the two writes put the bytes 0x11 to 0x88 at offsets 248 to 255.
    plxsim_config_write(0, 0xFC, 0x88776655);
    // Three bytes at 249 are 0x22, 0x33, 0x44 and read as 0x443322. The 3-byte reads at 248, 249
    // and 252 stay within one dword; those at 250 and 251 cross into the last dword and are
    // refused, unlike the crossings at 0x42 and 0x43 in the next test. A value of 0 beside -22 is
    // not compared.
    struct {
        unsigned size, offset;
        int status;
        uint32_t value;
    } cases[] = {
        {4, 252, 0, 0x88776655}, {4, 253, -22, 0}, {3, 249, 0, 0x443322}, {3, 250, -22, 0},
        {3, 251, -22, 0},        {3, 252, 0, 0x776655}, {3, 253, -22, 0}, {3, 248, 0, 0x332211},
        {2, 254, 0, 0x8877},     {1, 255, 0, 0x88},
    };
    for (auto &c : cases) {
        reg_req r{BRIZEL_REG_DEF(6, c.size, c.offset), 0xAAAAAAAA, 0};
        EXPECT_EQ(c.status, ioctl(BOARD0, BRIZEL_IOCTL_REG_READ, &r)) << c.size << "@" << c.offset;
        if (c.status == 0) {
            EXPECT_EQ(c.value, r.value) << c.size << "@" << c.offset;
        }
    }
}

// The bytes from 0x40 up are AA BB CC DD 11 22 33 44. Offset 0x42 takes CC DD 11, giving 0x11DDCC;
// offset 0x43 takes DD 11 22, giving 0x2211DD. The result must be joined from two dwords in that
// order.
TEST_F(RegTest, ThreeByteReadStraddlingTwoDwords)
{
    plxsim_config_write(0, 0x40, 0xDDCCBBAA);
    plxsim_config_write(0, 0x44, 0x44332211);
    uint32_t v = 0;
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_REG_DEF(6, 3, 0x42), &v));
    EXPECT_EQ(0x11DDCCu, v);
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_REG_DEF(6, 3, 0x43), &v));
    EXPECT_EQ(0x2211DDu, v);
}

TEST_F(RegTest, WritesAndModifiesReachTheBoard)
{
    EXPECT_EQ(0, req(BRIZEL_IOCTL_REG_WRITE, BRIZEL_REG_14, 0x00ABCDEF, 0));
    EXPECT_EQ(0x00ABCDEFu, plxsim_board_reg(0, 0x14));
    // Only bits under the mask change: 0x00ABCDEF with 0x1200 under 0xFF00 becomes 0x00AB12EF.
    EXPECT_EQ(0, req(BRIZEL_IOCTL_REG_MODIFY, BRIZEL_REG_14, 0x00001200, 0x0000FF00));
    EXPECT_EQ(0x00AB12EFu, plxsim_board_reg(0, 0x14));
    // A value wider than the register is cut to its width here, so 0x1234 stores 0x34. The
    // dedicated value service for the same register refuses 0x100 instead.
    EXPECT_EQ(0, req(BRIZEL_IOCTL_REG_WRITE, BRIZEL_REG_1C, 0x1234, 0)); // 1 byte wide
    EXPECT_EQ(0x34u, plxsim_board_reg(0, 0x1C) & 0xFF);
    EXPECT_EQ(0, req(BRIZEL_IOCTL_REG_WRITE, BRIZEL_REG_0C, 0xFFFF5678, 0)); // 2 bytes wide
    EXPECT_EQ(0x5678u, plxsim_board_reg(0, 0x0C) & 0xFFFF);
    plxsim_set_reg04(0, 0x00C0FFEE);
    uint32_t v = 0;
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_REG_04, &v));
    EXPECT_EQ(0x00C0FFEEu, v);
    // BAR0 is readable: the bridge's endian descriptor was set to 0 at attach.
    EXPECT_EQ(0, reg_read(BOARD0, BRIZEL_REG_DEF(0, 1, 0x0C), &v));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(0u, plxsim_bridge_reg8(0, 0x0C));
}

// With flags 0x7 pending, writing 0x5 clears bits 0 and 2 and leaves 0x2. The write must reach the
// register as given, without merging in the old value.
TEST_F(RegTest, WriteOneToClearThroughTheRegisterService)
{
    plxsim_channel_event(0, 0x00000007);
    EXPECT_EQ(0x7u, plxsim_board_reg(0, 0x08) & 0xFFFFFF);
    EXPECT_EQ(0, req(BRIZEL_IOCTL_REG_WRITE, BRIZEL_REG_EVENT_STATUS, 0x5, 0));
    EXPECT_EQ(0x2u, plxsim_board_reg(0, 0x08) & 0xFFFFFF);
}

// One raw request code; it is unsigned because codes with bit 31 set do not fit a positive int.
struct dispatch_case {
    const char *name;
    uint32_t code;
    bool null_arg;
    int status;
};

TEST_F(RegTest, DispatchChecksInOrder)
{
    // A code holds the type in its low byte, the number in bits 8..15, the size from bit 16 and
    // the direction in bits 25 and 26. So 0x060C0067 is number 0 with 12 bytes in both directions.
    // A null block is refused once a direction bit is set, even with size 0, and accepted when
    // neither is set. The last row succeeds because the zeroed block it runs on is definition 0,
    // which can be read.
    const dispatch_case cases[] = {
        {"number 18", 0x061C1267, false, -22},
        {"number 255", 0x060CFF67, false, -22},
        {"type 0x68", 0x060C0068, false, -22},
        {"size 16 for number 0", 0x06100067, false, -22},
        {"size 0 for number 0", 0x06000067, false, -22},
        {"null block with a size", 0x060C0067, true, -22},
        {"initialize with bit 25 and a null block", 0x02000467, true, -22},
        {"initialize with bit 26 and a null block", 0x04000467, true, -22},
        {"initialize with a null block", 0x00000467, true, 0},
        {"bits 27..31 ignored", 0xF8000467, true, 0},
        {"read without direction bits", 0x000C0067, false, 0},
    };
    for (const dispatch_case &c : cases) {
        reg_req r{BRIZEL_REG_14, 0x5A5A5A5A, 0};
        reg_req before = r;
        EXPECT_EQ(c.status, ioctl(BOARD0, static_cast<int>(c.code), c.null_arg ? nullptr : &r))
            << c.name;
        // Without the copy-in bit the service saw zeros; without copy-out nothing came back.
        EXPECT_EQ(0, memcmp(&before, &r, sizeof r)) << c.name;
    }
}

TEST_F(RegTest, SuccessfulReadReturnsAllTwelveBytes)
{
    plxsim_board_reg_set(0, 0x14, 0x00123456);
    // The value starts as all ones so that a missing result shows; the mask has no part in a read
    // and must come back as it went in.
    reg_req r{BRIZEL_REG_14, 0xFFFFFFFF, 0xCAFEF00D};
    EXPECT_EQ(0, ioctl(BOARD0, BRIZEL_IOCTL_REG_READ, &r));
    EXPECT_EQ(BRIZEL_REG_14, r.reg_def);
    EXPECT_EQ(0x00123456u, r.value);
    EXPECT_EQ(0xCAFEF00Du, r.mask);
}

} // namespace
