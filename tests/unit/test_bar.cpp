// BAR regions (os/os_bar.cpp, driver/bar.cpp): setup of the six records,
// refusals of I/O use, mapping failures, release.
#include "os/os_bar.h"

#include <gtest/gtest.h>

#include "reg_board.h"

namespace {

// Expected as the whole line directly above a report's message, so a rule of any other length
// fails the comparison.
const std::string kRule(40, '=');

// The board's table but BAR1 asked for as memory and writable.
const bar_usage kBar1Memory[BAR_COUNT] = {{1, 0, 0}, {1, 0, 1}, {1, 0, 1},
                                          {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
// BAR1 asked for as I/O.
const bar_usage kBar1Io[BAR_COUNT] = {{1, 0, 0}, {0, 1, 0}, {1, 0, 1},
                                      {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
// BAR2 asked for as I/O although it is memory.
const bar_usage kBar2Io[BAR_COUNT] = {{1, 0, 0}, {0, 0, 0}, {0, 1, 1},
                                      {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

// Compares raw bytes, padding included. The static zero record has zeroed padding because static
// storage is cleared before use. A release therefore passes only if it clears the entire record,
// not just its named fields.
bool record_is_zero(const bar_data &bar)
{
    static const bar_data zero{};
    return memcmp(&bar, &zero, sizeof bar) == 0;
}

// A test opens a simulated device, runs create() with a usage table, then checks three things: the
// returned status, the captured output in out, and the records in dev->bar. Counts from the
// simulator's trace show which bridge calls were made on the way.
class BarTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The device is detached while the simulated system still exists. Faults and simulator
        // state are dropped afterwards, so nothing armed in one test carries over to the next.
        rb_detach(dev);
        plxsim_fault_clear();
        plxsim_reset();
    }
    // A system holding one device of the preset, opened; BARs not set up.
    void open(int preset)
    {
        plxsim_reset();
        plxsim_add_preset(preset);
        plxsim_preset_desc(preset, &desc);
        dev = rb_open(0);
        // Fatal assertions compile only in functions returning void, and they leave only the
        // function they stand in.
        ASSERT_NE(dev, nullptr);
        // Opening the device may leave entries of its own. Clearing them here lets the tests
        // expect exact call counts for BAR setup alone.
        plxsim_trace_clear();
    }
    int32_t create(const bar_usage *table)
    {
        // Output is captured only around the create call, and out is replaced each time, so line
        // counts and out.back() refer to the latest setup.
        rb_capture_begin();
        int32_t status = zmr_bar_create(dev, dev->bar, table);
        out = rb_capture_end();
        return status;
    }
    // The line of a report frame's "Source: line N in os_bar", or -1.
    int source_line(int from)
    {
        for (size_t i = (size_t)from; i < out.size(); i++) {
            int line = 0;
            char file[32] = "";
            if (sscanf(out[i].c_str(), "Source: line %d in %31s", &line, file) == 2 &&
                strcmp(file, "os_bar") == 0)
                return line;
        }
        return -1;
    }

    plxsim_device_desc desc{};
    dev_data *dev = nullptr;
    std::vector<std::string> out;
};

// Only size may be non-zero: an index, address or device pointer set in this constant would make
// the byte comparison fail.
TEST(BarRegion, PciConfigRegionIs256BytesAndNothingElse)
{
    bar_data want;
    memset(&want, 0, sizeof want); // padding too, for the byte comparison
    want.size = 256;
    EXPECT_EQ(memcmp(&pci_cfg_region, &want, sizeof want), 0);
}

TEST_F(BarTest, BoardTableMapsBar0AndBar2)
{
    open(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(create(bar_usage_table), 0);
    EXPECT_TRUE(out.empty()) << out[0];
    for (int i = 0; i < BAR_COUNT; i++) {
        const bar_data &b = dev->bar[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b.index, i);
        // The base address registers follow one another four bytes apart from 0x10 in PCI
        // configuration space, so BAR2 is at 0x18 and BAR5 at 0x24.
        EXPECT_EQ(b.cfg_offset, 0x10 + 4 * i);
        EXPECT_EQ(b.bar_value, plxsim_config_read(0, 0x10 + 4 * i));
        EXPECT_EQ(b.dev, dev);
        // Size is expected for each of the six records, including those the table leaves unused,
        // because properties are queried before the usage decides on mapping.
        EXPECT_EQ(b.size, desc.bars[i].size);
        EXPECT_EQ(b.writable, bar_usage_table[i].writable);
        // The low bits of a BAR value are flags, not address: two bits for I/O space, four for
        // memory. A memory value of 0xF4000008 would split into flags 0x8 and address 0xF4000000.
        if (b.io_space) {
            EXPECT_EQ(b.flags, b.bar_value & 0x3u);
            EXPECT_EQ(b.phys_addr, b.bar_value & ~0x3u);
        } else {
            EXPECT_EQ(b.flags, b.bar_value & 0xFu);
            EXPECT_EQ(b.phys_addr, b.bar_value & ~0xFu);
        }
        // Mapping follows the table's mem_use, not the presence of a BAR. An unused BAR must keep
        // a null user_addr as well as mapped 0.
        bool used = bar_usage_table[i].mem_use > 0;
        EXPECT_EQ(b.mapped, used ? 1 : 0);
        EXPECT_EQ(b.user_addr != nullptr, used);
    }
    EXPECT_EQ(dev->bar[0].phys_addr, desc.bars[0].phys);
    EXPECT_EQ(dev->bar[2].phys_addr, desc.bars[2].phys);
    EXPECT_EQ(dev->bar[0].writable, 0);
    EXPECT_EQ(dev->bar[2].writable, 1);
    EXPECT_EQ(plxsim_mapped_bars(0), 2);
    // Properties and the configuration register are read once for each of the six BARs, but only
    // BAR0 and BAR2 reach the map call.
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_BAR_PROPERTIES), 6);
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_BAR_MAP), 2);
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_REGISTER_READ), 6);
}

// The mapped flag is what makes a repeated release harmless: the first release zeroes it, so later
// calls find nothing to unmap.
TEST_F(BarTest, ReleaseUnmapsAndZeroesAndIsHarmlessTwice)
{
    open(PLXSIM_BRIZEL_9056);
    ASSERT_EQ(create(bar_usage_table), 0);
    ASSERT_EQ(plxsim_mapped_bars(0), 2);
    plxsim_trace_clear();
    rb_capture_begin();
    zmr_bar_destroy(dev->bar);
    EXPECT_EQ(plxsim_mapped_bars(0), 0);
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_BAR_UNMAP), 2);
    for (int i = 0; i < BAR_COUNT; i++) EXPECT_TRUE(record_is_zero(dev->bar[i])) << i;
    zmr_bar_destroy(dev->bar);
    // The single-record release is tried on a record that is already zero, then both release
    // functions are given null. None of these calls may print anything.
    os_bar_destroy(&dev->bar[2]);
    zmr_bar_destroy(nullptr);
    os_bar_destroy(nullptr);
    out = rb_capture_end();
    EXPECT_TRUE(out.empty());
    // The trace was not cleared since the first release, so a total still at 2 proves that the
    // later calls issued no unmap.
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_BAR_UNMAP), 2);
}

TEST_F(BarTest, NullArgumentsGiveEfault)
{
    open(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(zmr_bar_create(nullptr, dev->bar, bar_usage_table), -14);
    EXPECT_EQ(zmr_bar_create(dev, nullptr, bar_usage_table), -14);
    EXPECT_EQ(zmr_bar_create(dev, dev->bar, nullptr), -14);
    // An empty trace shows that the arguments are checked before the first bridge call, and the
    // zero records show that nothing was filled in before the refusal.
    EXPECT_EQ(plxsim_trace_count(), 0);
    for (int i = 0; i < BAR_COUNT; i++) EXPECT_TRUE(record_is_zero(dev->bar[i]));
}

// An I/O BAR is an error only when the table asks for its use. The board's table leaves BAR1
// unused, so setup succeeds silently and still records its properties.
TEST_F(BarTest, UnusedIoBarIsRecordedButNeverMapped)
{
    open(PLXSIM_BRIZEL_BAR1_IO);
    ASSERT_EQ(desc.bars[1].io, 1);
    EXPECT_EQ(create(bar_usage_table), 0);
    EXPECT_TRUE(out.empty());
    const bar_data &b = dev->bar[1];
    EXPECT_EQ(b.io_space, 1);
    // Bit 0 of a BAR value marks I/O space in PCI, which is why the address mask here is ~0x3 and
    // not ~0xF.
    EXPECT_EQ(b.bar_value & 1u, 1u);
    EXPECT_EQ(b.flags, b.bar_value & 0x3u);
    EXPECT_EQ(b.phys_addr, b.bar_value & ~0x3u);
    EXPECT_EQ(b.phys_addr, desc.bars[1].phys);
    EXPECT_EQ(b.size, desc.bars[1].size);
    EXPECT_EQ(b.mapped, 0);
    EXPECT_EQ(b.user_addr, nullptr);
    EXPECT_EQ(plxsim_mapped_bars(0), 2);
    plxsim_trace_clear();
    zmr_bar_destroy(dev->bar);
    // Two unmaps, for BAR0 and BAR2. BAR1 has mapped 0 and is skipped by the release.
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_BAR_UNMAP), 2);
    EXPECT_EQ(plxsim_mapped_bars(0), 0);
}

// This test does not use open(), because the preset's description has to be altered before the
// device is added to the simulator.
TEST_F(BarTest, UnusedMemoryBarKeepsItsSizeUnmapped)
{
    plxsim_reset();
    plxsim_preset_desc(PLXSIM_BRIZEL_9056, &desc);
    // BAR3 becomes a memory BAR of 0x1000 bytes at 0xF4000000, a slot the board's table leaves
    // unused.
    desc.bars[3] = plxsim_bar{0, 0x1000, 0xF4000000u};
    plxsim_add_device(&desc);
    dev = rb_open(0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(create(bar_usage_table), 0);
    EXPECT_EQ(dev->bar[3].size, 0x1000u);
    EXPECT_EQ(dev->bar[3].phys_addr, 0xF4000000u);
    EXPECT_EQ(dev->bar[3].io_space, 0);
    EXPECT_EQ(dev->bar[3].mapped, 0);
    EXPECT_EQ(dev->bar[3].user_addr, nullptr);
}

// Expects exactly two lines: the numbered message of the function that refused the BAR, then the
// general access error. This is the outcome when the table asks for memory and the device offers
// I/O.
void expect_io_mapped_refusal(const std::vector<std::string> &out, int bar)
{
    char text[96];
    snprintf(text, sizeof text,
             "_bar_io_acquire: BAR%d is I/O mapped, but should be memory mapped.", bar);
    char error[48];
    snprintf(error, sizeof error, "brizel: BAR%d access error.", bar);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_GT(rb_numbered(out[0], text), 0) << out[0];
    EXPECT_EQ(out[1], error);
}

TEST_F(BarTest, Bar0AsIoFails)
{
    open(PLXSIM_BRIZEL_BAR0_IO);
    // -22 is the negated EINVAL. The refusal is returned, yet it does not end the loop over the
    // BARs.
    EXPECT_EQ(create(bar_usage_table), -22);
    expect_io_mapped_refusal(out, 0);
    EXPECT_EQ(dev->bar[0].io_space, 1);
    EXPECT_EQ(dev->bar[0].mapped, 0);
    // The other BARs are still set up.
    EXPECT_EQ(dev->bar[2].mapped, 1);
    EXPECT_EQ(plxsim_mapped_bars(0), 1);
}

TEST_F(BarTest, Bar2AsIoFails)
{
    open(PLXSIM_BRIZEL_BAR2_IO);
    EXPECT_EQ(create(bar_usage_table), -22);
    expect_io_mapped_refusal(out, 2);
    EXPECT_EQ(dev->bar[2].mapped, 0);
    // The writable setting is copied from the table even though the BAR was refused, so a set
    // value does not imply a usable mapping.
    EXPECT_EQ(dev->bar[2].writable, 1);
    EXPECT_EQ(dev->bar[0].mapped, 1);
}

// Table and device agree on I/O here, and it is still refused. A third line says that I/O access
// is unsupported, where a mismatch with a memory request gives two lines.
TEST_F(BarTest, IoBarAskedForAsIoIsRefused)
{
    open(PLXSIM_BRIZEL_BAR1_IO);
    EXPECT_EQ(create(kBar1Io), -22);
    ASSERT_EQ(out.size(), 3u);
    const char *used = "_bar_io_acquire: BAR1 is mapped into I/O space, and is being used.";
    const char *unsupported =
        "_bar_io_acquire: Access to I/O space is not supported by the driver!";
    EXPECT_GT(rb_numbered(out[0], used), 0) << out[0];
    EXPECT_GT(rb_numbered(out[1], unsupported), 0) << out[1];
    EXPECT_EQ(out[2], "brizel: BAR1 access error.");
}

// With I/O requested on a memory BAR, no message explains the refusal: the status and the general
// access error are the only signs.
TEST_F(BarTest, MemoryBarAskedForAsIoIsRefusedSilently)
{
    open(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(create(kBar2Io), -22);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "brizel: BAR2 access error.");
    EXPECT_EQ(dev->bar[2].mapped, 0);
}

void expect_plain_report(const std::vector<std::string> &out, const std::string &text, int source)
{
    // A blank line, the rule, the message, a blank line, the rule.
    int at = -1;
    int number = -1;
    for (size_t i = 0; i < out.size(); i++) {
        number = rb_numbered(out[i], text);
        if (number > 0) {
            at = (int)i;
            break;
        }
    }
    // The index must be at least 1, not 0, because the next check reads the line before the
    // message.
    ASSERT_GE(at, 1) << text;
    EXPECT_EQ(out[at - 1], kRule);
    EXPECT_EQ(number, source) << "the message names the reporting line";
    for (const std::string &l : out) {
        // rfind with position 0 can match only at the start of the line, so this is a test for a
        // missing prefix. These reports come from the driver's own checks, not from a failed
        // bridge call, so they carry no function or error code.
        EXPECT_EQ(l.rfind("Function:", 0), std::string::npos) << l;
        EXPECT_EQ(l.rfind("Error Code:", 0), std::string::npos) << l;
    }
}

// A zero size is found before mapping and gives -14, the negated EFAULT. BAR0 was set up earlier
// and keeps its mapping.
TEST_F(BarTest, ZeroSizeFailsWithEfault)
{
    open(PLXSIM_BRIZEL_BAR2_SIZE0);
    EXPECT_EQ(create(bar_usage_table), -14);
    expect_plain_report(out, "_bar_mem_acquire(): BAR2 size is zero.", source_line(0));
    EXPECT_EQ(out.back(), "brizel: BAR2 access error.");
    EXPECT_EQ(dev->bar[2].mapped, 0);
    EXPECT_EQ(dev->bar[0].mapped, 1);
}

// Gives the same status as a zero size, so only the message tells the two causes apart.
TEST_F(BarTest, ZeroAddressFailsWithEfault)
{
    open(PLXSIM_BRIZEL_BAR2_ADDR0);
    EXPECT_EQ(create(bar_usage_table), -14);
    expect_plain_report(out, "_bar_mem_acquire(): BAR2 physical address is zero.", source_line(0));
    EXPECT_EQ(out.back(), "brizel: BAR2 access error.");
    EXPECT_EQ(dev->bar[2].mapped, 0);
}

TEST_F(BarTest, MapFailureGivesTheNegatedStatus)
{
    open(PLXSIM_BRIZEL_9056);
    // The fault covers a single map call, the first one, which belongs to BAR0. BAR2's later call
    // succeeds, as the last check confirms. Status 513 comes back as -513.
    plxsim_fault(PLXSIM_PCI_BAR_MAP, 0, PLX_STATUS_FAILED, 1);
    EXPECT_EQ(create(bar_usage_table), -513);
    int at = -1;
    for (size_t i = 0; i < out.size() && at < 0; i++)
        if (rb_numbered(out[i], "_bar_mem_acquire(): BAR0 mapping failure.") > 0) at = (int)i;
    ASSERT_GE(at, 1);
    EXPECT_EQ(out[at - 1], kRule);
    // The search for the source line starts at the message, so the number compared belongs to the
    // same report frame.
    EXPECT_EQ(rb_numbered(out[at], "_bar_mem_acquire(): BAR0 mapping failure."), source_line(at));
    EXPECT_TRUE(rb_has_line(out, "Function: PlxPci_PciBarMap()"));
    EXPECT_TRUE(rb_has_line(out, "Error Code: 513 (0x201, PLX_STATUS_FAILED)"));
    EXPECT_EQ(out.back(), "brizel: BAR0 access error.");
    EXPECT_EQ(dev->bar[0].mapped, 0);
    EXPECT_EQ(dev->bar[0].user_addr, nullptr);
    EXPECT_EQ(dev->bar[2].mapped, 1);
}

// The bridge call itself reports success, PLX_STATUS_OK, which is 512 and not 0. Negating it gives
// -512, so the caller still sees a failure when only the pointer is missing.
TEST_F(BarTest, MapReturningNullGivesMinus512)
{
    open(PLXSIM_BRIZEL_9056);
    plxsim_map_null(0, 2, 1);
    EXPECT_EQ(create(bar_usage_table), -512);
    EXPECT_TRUE(rb_has_line(out, "Function: PlxPci_PciBarMap()"));
    EXPECT_TRUE(rb_has_line(out, "Error Code: 512 (0x200, PLX_STATUS_OK)"));
    bool message = false;
    for (const std::string &l : out)
        if (rb_numbered(l, "_bar_mem_acquire(): BAR2 mapping returned a NULL pointer.") > 0)
            message = true;
    EXPECT_TRUE(message);
    EXPECT_EQ(out.back(), "brizel: BAR2 access error.");
    EXPECT_EQ(dev->bar[2].mapped, 0);
    EXPECT_EQ(dev->bar[2].user_addr, nullptr);
    EXPECT_EQ(dev->bar[0].mapped, 1);
}

// Index and configuration offset are set before the properties call and survive its failure, while
// size and address stay zero. The remaining BARs are still processed.
TEST_F(BarTest, PropertiesFailureLeavesTheRecordEmpty)
{
    open(PLXSIM_BRIZEL_9056);
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, 0, PLX_STATUS_NO_DRIVER, 1);
    EXPECT_EQ(create(bar_usage_table), -516);
    EXPECT_TRUE(rb_has_line(out, "BAR0 access failure."));
    EXPECT_TRUE(rb_has_line(out, "Function: PlxPci_PciBarProperties()"));
    EXPECT_TRUE(rb_has_line(out, "Error Code: 516 (0x204, PLX_STATUS_NO_DRIVER)"));
    EXPECT_GT(source_line(0), 0);
    EXPECT_EQ(out.back(), "brizel: BAR0 access error.");
    const bar_data &b = dev->bar[0];
    EXPECT_EQ(b.index, 0);
    EXPECT_EQ(b.cfg_offset, 0x10);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.phys_addr, 0u);
    EXPECT_EQ(b.mapped, 0);
    EXPECT_EQ(dev->bar[2].mapped, 1);
}

TEST_F(BarTest, Bar1FailureDoesNotStopTheOthers)
{
    open(PLXSIM_BRIZEL_BAR1_IO);
    plxsim_map_null(0, 2, 1);
    // Two BARs fail in one run: BAR1 with -22 because it is I/O, then BAR2 with -512 for the null
    // mapping. The first failure is the one returned, and both are printed in BAR order.
    EXPECT_EQ(create(kBar1Memory), -22); // BAR1's status, the first
    int bar1 = rb_find(out, "brizel: BAR1 access error.");
    int bar2 = rb_find(out, "brizel: BAR2 access error.");
    ASSERT_GE(bar1, 0);
    ASSERT_GT(bar2, bar1);
    EXPECT_EQ(rb_find(out, "brizel: BAR0 access error."), -1);
    EXPECT_EQ(dev->bar[1].writable, 1); // copied whatever the status
    EXPECT_EQ(dev->bar[0].mapped, 1);
    for (int i = 3; i < BAR_COUNT; i++) {
        EXPECT_EQ(dev->bar[i].index, i);
        EXPECT_EQ(dev->bar[i].cfg_offset, 0x10 + 4 * i);
        EXPECT_EQ(dev->bar[i].dev, dev);
    }
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_BAR_PROPERTIES), 6);
}

// A failed unmap is reported but not kept for a retry: the record is zeroed anyway, and the
// release goes on to BAR2.
TEST_F(BarTest, UnmapFailureIsReportedAndTheRecordZeroed)
{
    open(PLXSIM_BRIZEL_9056);
    ASSERT_EQ(create(bar_usage_table), 0);
    plxsim_fault(PLXSIM_PCI_BAR_UNMAP, 0, PLX_STATUS_FAILED, 1);
    rb_capture_begin();
    zmr_bar_destroy(dev->bar);
    out = rb_capture_end();
    EXPECT_TRUE(rb_has_line(out, "BAR0 unmapping failure."));
    EXPECT_TRUE(rb_has_line(out, "Function: PlxPci_PciBarUnmap()"));
    EXPECT_TRUE(rb_has_line(out, "Error Code: 513 (0x201, PLX_STATUS_FAILED)"));
    EXPECT_GT(source_line(0), 0);
    EXPECT_EQ(rb_find(out, "BAR2 unmapping failure."), -1);
    for (int i = 0; i < BAR_COUNT; i++) EXPECT_TRUE(record_is_zero(dev->bar[i]));
}

} // namespace
