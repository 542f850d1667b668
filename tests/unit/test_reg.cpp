// Register access by register definition (driver/reg.cpp): validation,
// the read, write and modify services, configuration space limits.
#include "driver/reg.h"

#include <gtest/gtest.h>

#include "reg_board.h"
#include "tests/unit/fixture/board_fixture.h"

namespace {

const uint32_t kBits22 = 1u << 22;
const uint32_t kBit21 = 1u << 21;

// The 9056 board with an unused but implemented memory BAR3 (256 bytes, not
// in the usage table) and an unimplemented BAR4.
void add_board_with_unused_bar3()
{
    // BAR3 gets a size but no mapping, so a definition can lie inside a region and still have no
    // address behind it. BAR4 with size 0 gives the region check its plain failure.
    plxsim_device_desc desc;
    plxsim_preset_desc(PLXSIM_BRIZEL_9056, &desc);
    desc.bars[3].io = 0;
    desc.bars[3].size = 256;
    desc.bars[3].phys = 0xF3000000u;
    desc.bars[4].io = 0;
    desc.bars[4].size = 0;
    desc.bars[4].phys = 0;
    plxsim_add_device(&desc);
}

// The helpers share state: run() overwrites req and out, and expect_validate_line() looks at out,
// so it must directly follow the run() it is about.
class RegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plxsim_reset();
        add_board_with_unused_bar3();
        dev = tf_attach(0);
        ASSERT_NE(dev, nullptr);
        ASSERT_NE(dev->bar[2].user_addr, nullptr);
        ASSERT_EQ(dev->bar[3].user_addr, nullptr);
        ASSERT_EQ(dev->bar[3].size, 256u);
        // Passing 1 sets the count back to 0 once it is read, so writes made during attach do not
        // count against a test.
        plxsim_board_write_count(0, 1);
        plxsim_trace_clear();
    }
    void TearDown() override
    {
        // Runs even when an ASSERT in SetUp failed, so dev may be null here.
        tf_detach(dev);
        plxsim_fault_clear();
        plxsim_reset();
    }

    // Runs a service with a definition; gives the status, the value field
    // and the lines it printed.
    int32_t run(int32_t (*service)(dev_data *, void *), uint32_t def, uint32_t value = 0x5A5A5A5Au,
                uint32_t mask = 0)
    {
        // The default value 0x5A5A5A5A is a marker: if it is still there after a refused read, the
        // service did not touch req.value.
        req = reg_req{def, value, mask};
        rb_capture_begin();
        int32_t status = service(dev, &req);
        out = rb_capture_end();
        return status;
    }

    // Expects exactly one numbered _reg_validate line with this text.
    void expect_validate_line(const std::string &text, uint32_t def)
    {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%lX", (unsigned long)def);
        ASSERT_EQ(out.size(), 1u) << (out.empty() ? "" : out[0]);
        EXPECT_GT(rb_numbered(out[0], "_reg_validate: " + text + ": " + hex), 0) << out[0];
    }

    dev_data *dev = nullptr;
    reg_req req{};
    std::vector<std::string> out;
};

// ---- validation, in the order of its checks ----

TEST_F(RegTest, Step1RefusesBits22To31)
{
    for (int bit = 22; bit < 32; bit++) {
        // BRIZEL_REG_04 is valid by itself, so the one added bit is the reason for the refusal.
        // Failed validation must leave the value's marker in place.
        uint32_t def = BRIZEL_REG_04 | (1u << bit);
        EXPECT_EQ(run(zmr_reg_read, def), -22) << bit;
        EXPECT_EQ(req.value, 0x5A5A5A5Au);
        expect_validate_line("invalid register definition bits are set", def);
    }
}

TEST_F(RegTest, Step1ComesBeforeStep2)
{
    // Both checks would fail. A single line, the first check's, shows that validation stops at the
    // first failure.
    uint32_t def = BRIZEL_REG_04 | kBit21 | kBits22;
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("invalid register definition bits are set", def);
}

TEST_F(RegTest, Step2RefusesBit21)
{
    uint32_t def = BRIZEL_REG_04 | kBit21;
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("default encoding bits are invalid", def);
    EXPECT_EQ(run(zmr_reg_write, def), -22);
    expect_validate_line("default encoding bits are invalid", def);
    EXPECT_EQ(run(zmr_reg_modify, def), -22);
    expect_validate_line("default encoding bits are invalid", def);
}

TEST_F(RegTest, Step3RefusesRegionOfSizeZero)
{
    uint32_t def = BRIZEL_REG_DEF(4, 1, 0);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("Region not accessible", def);
}

TEST_F(RegTest, Step3ComesBeforeEndAndAlignment)
{
    // Offset 0x102 is 258: not a multiple of 4, and past the end of an empty region. The region
    // message still wins over the two later ones.
    uint32_t def = BRIZEL_REG_DEF(4, 4, 0x102);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("Region not accessible", def);
}

TEST_F(RegTest, Step4RefusesBeyondEnd)
{
    const uint32_t size = dev->bar[2].size;
    if (size > 0xFFFF) GTEST_SKIP() << "BAR2 is larger than a 16-bit offset reaches";
    // Offset plus size may equal the region size, so the last dword and the last byte are
    // readable.
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(2, 4, size - 4)), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(2, 1, size - 1)), 0);
    // Two bytes from the last byte would end at size + 1. The offset is also odd, but the end
    // check answers first.
    uint32_t def = BRIZEL_REG_DEF(2, 2, size - 1);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("register definition extends beyond end of region", def);
    def = BRIZEL_REG_DEF(2, 1, size);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("register definition extends beyond end of region", def);
}

TEST_F(RegTest, Step4ComesBeforeAlignment)
{
    uint32_t def = BRIZEL_REG_DEF(6, 4, 254);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("register definition extends beyond end of region", def);
}

TEST_F(RegTest, Step5RefusesMisalignment)
{
    // Each offset is inside its region but no multiple of the access size: 0x2E is 46, which
    // leaves 2 when divided by 4, and 0x2D is odd.
    uint32_t defs[] = {BRIZEL_REG_DEF(2, 4, 0x02), BRIZEL_REG_DEF(2, 4, 0x01),
                       BRIZEL_REG_DEF(2, 2, 0x01), BRIZEL_REG_DEF(2, 2, 0x0D),
                       BRIZEL_REG_DEF(6, 4, 0x2E), BRIZEL_REG_DEF(6, 2, 0x2D)};
    for (uint32_t def : defs) {
        EXPECT_EQ(run(zmr_reg_read, def), -22) << def;
        expect_validate_line("register definition size and alignment are invalid", def);
    }
}

TEST_F(RegTest, OneByteRegistersHaveNoAlignmentRule)
{
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(2, 1, 0x05)), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(2, 2, 0x0E)), 0);
    EXPECT_TRUE(out.empty());
}

TEST_F(RegTest, ThreeByteBarRegisterPassesValidationThenIsRefused)
{
    // Validation accepts three bytes, even at offset 5, so no line is printed and the refusal
    // comes afterwards. By then a read has replaced the value with 0xDEADBEEF, whereas a
    // validation failure leaves it alone.
    uint32_t def = BRIZEL_REG_DEF(2, 3, 0x05);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    EXPECT_TRUE(out.empty()) << out[0];
    EXPECT_EQ(req.value, 0xDEADBEEFu);
    EXPECT_EQ(run(zmr_reg_write, def), -22);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(run(zmr_reg_modify, def, 0, 0xFFFFFFFFu), -22);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(plxsim_board_write_count(0, 1), 0);
}

// ---- space 7 ----

TEST_F(RegTest, Space7IsRefusedBeforeDecoding)
{
    // The second definition also has bits 21 and 22 set. Silence shows that space 7 is refused
    // before validation, which would have printed a line for them.
    uint32_t defs[] = {BRIZEL_REG_DEF(7, 4, 0), BRIZEL_REG_DEF(7, 1, 4) | kBits22 | kBit21};
    for (uint32_t def : defs) {
        EXPECT_EQ(run(zmr_reg_read, def), -22);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(req.value, 0x5A5A5A5Au);
        EXPECT_EQ(run(zmr_reg_write, def), -22);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(run(zmr_reg_modify, def), -22);
        EXPECT_TRUE(out.empty());
    }
}

// ---- reg_def 0 and BAR0 ----

TEST_F(RegTest, RegDefZeroReadsFallbackAndIsNotWritable)
{
    // Definition 0 is one byte of BAR0 at offset 0. It gives 0xEF, the low byte of the fallback
    // 0xDEADBEEF, and status 0, so the status does not tell a caller that this is a fallback.
    EXPECT_EQ(run(zmr_reg_read, 0), 0);
    EXPECT_EQ(req.value, 0xEFu);
    EXPECT_TRUE(out.empty());
    uint8_t before = plxsim_bridge_reg8(0, 0);
    EXPECT_EQ(run(zmr_reg_write, 0, 0x55), -22);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(run(zmr_reg_modify, 0, 0x55, 0xFF), -22);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(plxsim_bridge_reg8(0, 0), before);
}

TEST_F(RegTest, Bar0IsReadableButNotWritable)
{
    uint32_t def = BRIZEL_REG_DEF(0, 1, 0x68);
    EXPECT_EQ(run(zmr_reg_read, def), 0);
    EXPECT_EQ(req.value, (uint32_t)plxsim_bridge_reg8(0, 0x68));
    // The complement differs from the current byte in all eight bits, so a write that got through
    // would show whatever the byte was.
    uint8_t before = plxsim_bridge_reg8(0, 0x68);
    EXPECT_EQ(run(zmr_reg_write, def, (uint8_t)~before), -22);
    EXPECT_EQ(run(zmr_reg_modify, def, (uint8_t)~before, 0xFF), -22);
    EXPECT_EQ(run(zmr_reg_write, BRIZEL_REG_DEF(0, 4, 0x68), 0), -22);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(plxsim_bridge_reg8(0, 0x68), before);
}

// ---- BAR2: reads, writes and modifies reach the board ----

TEST_F(RegTest, ReadsTheReadOnlyRegister04)
{
    // The literal and BRIZEL_REG_04 must reach the same register, so this also pins the numeric
    // encoding that the macros produce.
    plxsim_set_reg04(0, 0xCAFEF00Du);
    EXPECT_EQ(run(zmr_reg_read, 0x0000009Au), 0);
    EXPECT_EQ(req.value, 0xCAFEF00Du);
    EXPECT_EQ(zmr_reg_get(dev, BRIZEL_REG_04), 0xCAFEF00Du);
}

TEST_F(RegTest, ReadsZeroExtendNarrowRegisters)
{
    // Both values have the top bit of their width set and ones above it. Sign extension or too
    // wide an access would give 0xFFFFA5C3 and 0xFFFFFF81.
    plxsim_board_reg_set(0, 0x0C, 0xFFFFA5C3u);
    plxsim_board_reg_set(0, 0x1C, 0xFFFFFF81u);
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_0C), 0);
    EXPECT_EQ(req.value, 0xA5C3u);
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_1C), 0);
    EXPECT_EQ(req.value, 0x81u);
}

TEST_F(RegTest, WritesReachTheBoardOncePerAccessAtTheirWidth)
{
    EXPECT_EQ(run(zmr_reg_write, BRIZEL_REG_14, 0x12345678u), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0x12345678u);
    // Reading the count clears it, so each step expects 1 again. Presetting a register with
    // plxsim_board_reg_set is not counted.
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

    plxsim_board_reg_set(0, 0x0C, 0);
    // Value bits above the register's width are dropped: 0xFFFFABCD leaves 0xABCD, and 0x1E7 below
    // leaves 0xE7.
    EXPECT_EQ(run(zmr_reg_write, BRIZEL_REG_0C, 0xFFFFABCDu), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x0C) & 0xFFFFu, 0xABCDu);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

    plxsim_board_reg_set(0, 0x1C, 0);
    EXPECT_EQ(run(zmr_reg_write, BRIZEL_REG_1C, 0x1E7u), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x1C) & 0xFFu, 0xE7u);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);
    EXPECT_TRUE(out.empty());
}

// The stored result is (old & ~mask) | (value & mask), and the new value reaches the board in a
// single write.
TEST_F(RegTest, ModifyReplacesOnlyTheMaskedBits)
{
    plxsim_board_reg_set(0, 0x14, 0xFFFF0000u);
    EXPECT_EQ(run(zmr_reg_modify, BRIZEL_REG_14, 0x12345678u, 0x0000FFFFu), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0xFFFF5678u);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);
    EXPECT_EQ(req.value, 0x12345678u); // the previous value goes nowhere

    plxsim_board_reg_set(0, 0x0C, 0x00000F0Fu);
    // Within 16 bits the mask selects just bits 4 to 7, so 0x0F0F becomes 0x0FFF; the mask's upper
    // half changes nothing.
    EXPECT_EQ(run(zmr_reg_modify, BRIZEL_REG_0C, 0xFFFFFFFFu, 0xFFFF00F0u), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x0C) & 0xFFFFu, 0x0FFFu);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

    plxsim_board_reg_set(0, 0x1C, 0xAAu);
    // 0xAA & ~0x13 is 0xA8 and 0x0F & 0x13 is 0x03, together 0xAB.
    EXPECT_EQ(run(zmr_reg_modify, BRIZEL_REG_1C, 0x0Fu, 0x13u), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x1C) & 0xFFu, (uint32_t)((0xAAu & ~0x13u) | (0x0Fu & 0x13u)));
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

    plxsim_board_reg_set(0, 0x14, 0x89ABCDEFu);
    EXPECT_EQ(run(zmr_reg_modify, BRIZEL_REG_14, 0, 0), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0x89ABCDEFu);
}

TEST_F(RegTest, GetAndSet)
{
    EXPECT_EQ(zmr_reg_set(dev, BRIZEL_REG_14, 0x0BADCAFEu), 0);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0x0BADCAFEu);
    EXPECT_EQ(zmr_reg_get(dev, BRIZEL_REG_14), 0x0BADCAFEu);
    EXPECT_EQ(zmr_reg_set(dev, BRIZEL_REG_DEF(0, 4, 0), 1), -22);
    EXPECT_EQ(zmr_reg_set(dev, BRIZEL_REG_DEF(6, 4, 0), 1), -22);
    // zmr_reg_get returns no status: a refused definition gives 0xDEADBEEF, just as a register
    // holding that number would. The capture absorbs the line validation prints for the misaligned
    // offset 2.
    rb_capture_begin();
    EXPECT_EQ(zmr_reg_get(dev, BRIZEL_REG_DEF(2, 4, 2)), 0xDEADBEEFu);
    EXPECT_EQ(zmr_reg_get(dev, BRIZEL_REG_DEF(7, 4, 0)), 0xDEADBEEFu);
    rb_capture_end();
}

// ---- BAR regions without a mapping ----

TEST_F(RegTest, UnmappedMemoryBarIsNeverTouched)
{
    // All three are aligned and inside BAR3's 256 bytes, the last ending at 254 + 2 = 256. Only
    // the missing mapping makes the region check refuse them.
    uint32_t defs[] = {BRIZEL_REG_DEF(3, 4, 4), BRIZEL_REG_DEF(3, 1, 1),
                       BRIZEL_REG_DEF(3, 2, 0xFE)};
    for (uint32_t def : defs) {
        EXPECT_EQ(run(zmr_reg_read, def), -22);
        EXPECT_EQ(req.value, 0x5A5A5A5Au);
        expect_validate_line("Region not accessible", def);
        EXPECT_EQ(run(zmr_reg_write, def), -22);
        expect_validate_line("Region not accessible", def);
        EXPECT_EQ(run(zmr_reg_modify, def), -22);
        expect_validate_line("Region not accessible", def);
    }
}

TEST_F(RegTest, UnmappedMemoryBarAtOffsetZeroReadsFallback)
{
    // Offset 0 is the exception: validation lets it through, and the read reports success with the
    // fallback cut to the width asked for.
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(3, 1, 0)), 0);
    EXPECT_EQ(req.value, 0xEFu);
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(3, 2, 0)), 0);
    EXPECT_EQ(req.value, 0xBEEFu);
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(3, 4, 0)), 0);
    EXPECT_EQ(req.value, 0xDEADBEEFu);
    EXPECT_TRUE(out.empty());
    // BAR3 is not writable: the usage table says so.
    EXPECT_EQ(run(zmr_reg_write, BRIZEL_REG_DEF(3, 4, 0)), -22);
    EXPECT_TRUE(out.empty());
}

// ---- PCI configuration space ----

class RegCfgTest : public RegTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, since it creates the board these writes go to. The
        // patterns are little-endian: byte 0x40 is 0x11, 0x43 is 0x44 and 0x44 is 0x55, while byte
        // 252 is 0xFF and 255 is 0xFC.
        RegTest::SetUp();
        plxsim_config_write(0, 0x40, 0x44332211u);
        plxsim_config_write(0, 0x44, 0x88776655u);
        plxsim_config_write(0, 248, 0xF8F9FAFBu);
        plxsim_config_write(0, 252, 0xFCFDFEFFu);
        plxsim_trace_clear();
    }
    uint32_t read_ok(uint32_t def)
    {
        EXPECT_EQ(run(zmr_reg_read, def), 0) << def;
        EXPECT_TRUE(out.empty());
        return req.value;
    }
};

TEST_F(RegCfgTest, ReadsIdentification)
{
    EXPECT_EQ(read_ok(BRIZEL_CFG_VENDOR_ID), 0x10B5u);
    EXPECT_EQ(read_ok(BRIZEL_CFG_DEVICE_ID), 0x9056u);
    EXPECT_EQ(read_ok(BRIZEL_CFG_SUBSYS_VENDOR_ID), 0x10B5u);
    EXPECT_EQ(read_ok(BRIZEL_CFG_SUBSYS_ID), 0x3471u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 4, 0)), 0x905610B5u);
}

TEST_F(RegCfgTest, NarrowReadsCutFromTheDword)
{
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 1, 0x40)), 0x11u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 1, 0x43)), 0x44u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 2, 0x42)), 0x4433u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 2, 0x44)), 0x6655u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 4, 0x44)), 0x88776655u);
}

TEST_F(RegCfgTest, FourByteLimit)
{
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 4, 252)), 0xFCFDFEFFu);
    uint32_t def = BRIZEL_REG_DEF(6, 4, 253);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("register definition extends beyond end of region", def);
    def = BRIZEL_REG_DEF(6, 1, 256);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("register definition extends beyond end of region", def);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 1, 255)), 0xFCu);
}

TEST_F(RegCfgTest, ThreeByteReads)
{
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 0x40)), 0x332211u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 0x41)), 0x443322u);
    // Bytes 0x33 and 0x44 come from the first dword and 0x55 from the next, which makes 0x554433;
    // three-byte reads need no alignment.
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 0x42)), 0x554433u);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 0x43)), 0x665544u);
}

TEST_F(RegCfgTest, ThreeByteStraddlingReadTakesTwoDwords)
{
    plxsim_trace_clear();
    read_ok(BRIZEL_REG_DEF(6, 3, 0x43));
    std::vector<uint32_t> offsets;
    plxsim_trace_entry e;
    // Bytes 0x43 to 0x45 lie in two dwords, so exactly two register reads are expected, lower
    // offset first. Other kinds of calls in the trace are skipped.
    for (int i = 0; plxsim_trace_get(i, &e); i++)
        if (e.call == PLXSIM_PCI_REGISTER_READ) offsets.push_back(e.arg0);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], 0x40u);
    EXPECT_EQ(offsets[1], 0x44u);
}

TEST_F(RegCfgTest, ThreeByteLimits)
{
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 248)), 0xF9FAFBu);
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 249)), 0xF8F9FAu);
    // These pass validation, 253 + 3 = 256 included, and are refused afterwards without a line,
    // with the value set to 0. Offset 254 below ends at 257 and already fails validation.
    for (uint32_t offset : {250u, 251u, 253u}) {
        EXPECT_EQ(run(zmr_reg_read, BRIZEL_REG_DEF(6, 3, offset)), -22) << offset;
        EXPECT_EQ(req.value, 0u);
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(read_ok(BRIZEL_REG_DEF(6, 3, 252)), 0xFDFEFFu);
    uint32_t def = BRIZEL_REG_DEF(6, 3, 254);
    EXPECT_EQ(run(zmr_reg_read, def), -22);
    expect_validate_line("register definition extends beyond end of region", def);
}

TEST_F(RegCfgTest, ConfigurationSpaceIsReadOnly)
{
    for (uint32_t size : {1u, 2u, 3u, 4u}) {
        uint32_t def = BRIZEL_REG_DEF(6, size, 0x40);
        EXPECT_EQ(run(zmr_reg_write, def, 0), -22);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(run(zmr_reg_modify, def, 0, 0xFFFFFFFFu), -22);
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(plxsim_config_read(0, 0x40), 0x44332211u);
    // Validation still comes first.
    uint32_t def = BRIZEL_REG_DEF(6, 4, 0x42);
    EXPECT_EQ(run(zmr_reg_write, def, 0), -22);
    expect_validate_line("register definition size and alignment are invalid", def);
}

TEST_F(RegCfgTest, PlxFailureIsReportedAndTheValueStillUsed)
{
    // What the kit gives back on a failed read, cut to the width asked for.
    plxsim_fault(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_FAILED, 1);
    PLX_STATUS st = PLX_STATUS_OK;
    uint32_t raw =
        PlxPci_PciRegisterRead(dev->key.bus, dev->key.slot, dev->key.function, 0x2C, &st);
    ASSERT_EQ(st, PLX_STATUS_FAILED);

    // The fault serves one call and the direct read above used it up to learn the returned value,
    // so it is armed again for the service.
    plxsim_fault(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_FAILED, 1);
    // The failure is printed but the status stays 0. The subsystem ID is the upper half of the
    // dword at 0x2C, hence the shift by 16.
    EXPECT_EQ(run(zmr_reg_read, BRIZEL_CFG_SUBSYS_ID), 0);
    EXPECT_EQ(req.value, (raw >> 16) & 0xFFFFu);
    EXPECT_TRUE(rb_has_line(out, "PCI register read failure at offset 0x2C."));
    EXPECT_TRUE(rb_has_line(out, "Function: PlxPci_PciRegisterRead()"));
    EXPECT_TRUE(rb_has_line(out, "Error Code: 513 (0x201, PLX_STATUS_FAILED)"));
    // The line number changes when os_reg is edited, so the message is matched by its beginning
    // and its last 10 characters.
    bool source = false;
    for (const std::string &l : out)
        if (l.rfind("Source: line ", 0) == 0 && l.size() > 10 &&
            l.compare(l.size() - 10, 10, " in os_reg") == 0)
            source = true;
    EXPECT_TRUE(source);
    // Once only: the next read is clean.
    EXPECT_EQ(read_ok(BRIZEL_CFG_SUBSYS_ID), 0x3471u);
}

// ---- I/O BARs ----

TEST(RegIoBar, IoBarIsNeverTouched)
{
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_BAR1_IO);
    dev_data *dev = tf_attach(0);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->bar[1].io_space, 1);
    ASSERT_GT(dev->bar[1].size, 4u);

    reg_req req{BRIZEL_REG_DEF(1, 1, 0), 7, 0};
    rb_capture_begin();
    EXPECT_EQ(zmr_reg_read(dev, &req), -22); // validated, then refused as I/O
    EXPECT_EQ(req.value, 7u);
    std::vector<std::string> out = rb_capture_end();
    EXPECT_TRUE(out.empty());

    // At offset 4 the same BAR already fails in validation, with one line per service. 0x99 is
    // this definition: BAR1, four bytes, offset 4.
    req = reg_req{BRIZEL_REG_DEF(1, 4, 4), 7, 0};
    rb_capture_begin();
    EXPECT_EQ(zmr_reg_read(dev, &req), -22);
    EXPECT_EQ(zmr_reg_write(dev, &req), -22);
    EXPECT_EQ(zmr_reg_modify(dev, &req), -22);
    out = rb_capture_end();
    ASSERT_EQ(out.size(), 3u);
    for (const std::string &l : out)
        EXPECT_GT(rb_numbered(l, "_reg_validate: Region not accessible: 0x99"), 0) << l;
    tf_detach(dev);
    plxsim_reset();
}

TEST(RegNull, NullArgumentsAreRefused)
{
    reg_req req{0, 0, 0};
    EXPECT_EQ(zmr_reg_read(nullptr, &req), -14);
    EXPECT_EQ(zmr_reg_write(nullptr, &req), -14);
    EXPECT_EQ(zmr_reg_modify(nullptr, &req), -14);
}

} // namespace
