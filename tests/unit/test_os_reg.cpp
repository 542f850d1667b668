// The width-exact register accessors and the PCI configuration readers
// (os/os_reg.cpp): fallback patterns, the register lock, configuration reads.
#include "os/os_reg.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "reg_board.h"
#include "tests/unit/fixture/board_fixture.h"

namespace {

// Puts one simulated board on an empty simulator and attaches to it for each test, so expected
// values come from the simulator's registers, write count and call trace rather than from the
// accessors being tested.
class OsRegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the preset goes into an empty simulator, which makes it device 0, the
        // index that the attach and every later simulator call here use.
        plxsim_reset();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        dev = tf_attach(0);
        ASSERT_NE(dev, nullptr);
        bar2 = (volatile uint8_t *)dev->bar[2].user_addr;
        ASSERT_NE(bar2, nullptr);
        // Reading the count with 1 as the second argument also restarts it, so writes made during
        // attach don't show up in a test's first count. The trace is cleared for the same reason.
        plxsim_board_write_count(0, 1);
        plxsim_trace_clear();
    }
    void TearDown() override
    {
        // The device is given up while its board still exists; the reset then removes the board.
        tf_detach(dev);
        plxsim_fault_clear();
        plxsim_reset();
    }
    // The pointer is to bytes, so offset is a byte offset into BAR 2 whatever the width of the
    // access.
    volatile uint8_t *reg(unsigned offset) { return bar2 + offset; }

    dev_data *dev = nullptr;
    volatile uint8_t *bar2 = nullptr;
};

TEST(OsRegFallback, NullAddressGivesThePatterns)
{
    EXPECT_EQ(os_reg_mem_read_8(nullptr, nullptr), 0xEFu);
    EXPECT_EQ(os_reg_mem_read_16(nullptr, nullptr), 0xBEEFu);
    EXPECT_EQ(os_reg_mem_read_32(nullptr, nullptr), 0xDEADBEEFu);
    EXPECT_EQ(os_reg_mem_modify_8(nullptr, nullptr, 1, 1), 0xEFu);
    EXPECT_EQ(os_reg_mem_modify_16(nullptr, nullptr, 1, 1), 0xBEEFu);
    // The 32-bit modify has its own pattern, 0xDEAFBEEF, while the 32-bit read gives 0xDEADBEEF.
    // At 8 and 16 bits, read and modify share one pattern.
    EXPECT_EQ(os_reg_mem_modify_32(nullptr, nullptr, 1, 1), 0xDEAFBEEFu);
    // The writes return nothing, so the check is that they come back from a null address at all.
    os_reg_mem_write_8(nullptr, nullptr, 1);
    os_reg_mem_write_16(nullptr, nullptr, 1);
    os_reg_mem_write_32(nullptr, nullptr, 1);
}

TEST(OsRegFallback, NullDevGivesThePciPatterns)
{
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_trace_clear();
    EXPECT_EQ(os_reg_pci_read_8(nullptr, 0), 0xEFu);
    EXPECT_EQ(os_reg_pci_read_16(nullptr, 0), 0xBEEFu);
    EXPECT_EQ(os_reg_pci_read_32(nullptr, 0), 0xDEADBEEFu);
    EXPECT_EQ(os_reg_pci_read_16_unlocked(nullptr, 0), 0xBEEFu);
    // A board is present and the trace was empty, so zero calls shows that the patterns came
    // without asking the PLX library.
    EXPECT_EQ(rb_trace_calls(PLXSIM_PCI_REGISTER_READ), 0);
    plxsim_reset();
}

TEST_F(OsRegTest, NullAddressWithDevMakesNoAccess)
{
    EXPECT_EQ(os_reg_mem_read_32(dev, nullptr), 0xDEADBEEFu);
    EXPECT_EQ(os_reg_mem_modify_32(dev, nullptr, 1, 1), 0xDEAFBEEFu);
    EXPECT_EQ(os_reg_mem_modify_16(dev, nullptr, 1, 1), 0xBEEFu);
    EXPECT_EQ(os_reg_mem_modify_8(dev, nullptr, 1, 1), 0xEFu);
    os_reg_mem_write_32(dev, nullptr, 1);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 0);
}

TEST_F(OsRegTest, WritesAndReadsAtEachWidth)
{
    // The second pass has a null device but a real address: the access must still take place,
    // since only a null address leads to the pattern.
    for (dev_data *d : {dev, (dev_data *)nullptr}) {
        os_reg_mem_write_32(d, reg(0x14), 0xA1B2C3D4u);
        EXPECT_EQ(plxsim_board_reg(0, 0x14), 0xA1B2C3D4u);
        EXPECT_EQ(os_reg_mem_read_32(d, reg(0x14)), 0xA1B2C3D4u);
        EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

        // Clearing the register first keeps the value from the previous pass from satisfying the
        // check. This set does not add to the write count.
        plxsim_board_reg_set(0, 0x0C, 0);
        os_reg_mem_write_16(d, reg(0x0C), 0x5AA5u);
        EXPECT_EQ(plxsim_board_reg(0, 0x0C) & 0xFFFFu, 0x5AA5u);
        EXPECT_EQ(os_reg_mem_read_16(d, reg(0x0C)), 0x5AA5u);
        EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

        plxsim_board_reg_set(0, 0x1C, 0);
        os_reg_mem_write_8(d, reg(0x1C), 0x3Cu);
        EXPECT_EQ(plxsim_board_reg(0, 0x1C) & 0xFFu, 0x3Cu);
        EXPECT_EQ(os_reg_mem_read_8(d, reg(0x1C)), 0x3Cu);
        EXPECT_EQ(plxsim_board_write_count(0, 1), 1);
    }
}

TEST_F(OsRegTest, ModifyIsOneReadAndOneWriteAndReturnsThePrevious)
{
    plxsim_board_reg_set(0, 0x14, 0xF0F0F0F0u);
    // The arguments are value, then mask: the result is (old & ~mask) | (value & mask). Here
    // 0xF000F000 is kept and 0x000F000F comes in, giving 0xF00FF00F.
    EXPECT_EQ(os_reg_mem_modify_32(dev, reg(0x14), 0x0F0F0F0Fu, 0x00FF00FFu), 0xF0F0F0F0u);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0xF00FF00Fu);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

    plxsim_board_reg_set(0, 0x0C, 0x1234u);
    // Only bits 8 to 11 are in the mask, so 0x1234 becomes 0x1F34 although the value has all bits
    // set.
    EXPECT_EQ(os_reg_mem_modify_16(dev, reg(0x0C), 0xFFFFu, 0x0F00u), 0x1234u);
    EXPECT_EQ(plxsim_board_reg(0, 0x0C) & 0xFFFFu, 0x1F34u);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);

    plxsim_board_reg_set(0, 0x1C, 0x81u);
    // A zero value with mask 0x80 clears that one bit, 0x81 to 0x01, here without a device.
    EXPECT_EQ(os_reg_mem_modify_8(nullptr, reg(0x1C), 0x00u, 0x80u), 0x81u);
    EXPECT_EQ(plxsim_board_reg(0, 0x1C) & 0xFFu, 0x01u);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);
}

// Runs fn on another thread while this one holds the register lock; true
// when fn stayed blocked for the hold and finished after the release.
template <typename Fn> bool blocks_on_reg_lock(dev_data *dev, Fn fn)
{
    std::atomic<int> done{0};
    dev_reg_lock(dev);
    std::thread t([&] {
        fn();
        done.store(1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sampled before the release, because afterwards a blocked fn may finish at any moment.
    bool blocked = done.load() == 0;
    dev_reg_unlock(dev);
    // The thread uses done and fn by reference, so it must end before this function returns. The
    // join also makes the second load of done final.
    t.join();
    return blocked && done.load() == 1;
}

TEST_F(OsRegTest, AccessorsHoldTheRegisterLock)
{
    EXPECT_TRUE(blocks_on_reg_lock(dev, [&] { os_reg_mem_read_32(dev, reg(0x14)); }));
    EXPECT_TRUE(blocks_on_reg_lock(dev, [&] { os_reg_mem_write_16(dev, reg(0x0C), 1); }));
    EXPECT_TRUE(blocks_on_reg_lock(dev, [&] { os_reg_mem_modify_8(dev, reg(0x1C), 1, 1); }));
    EXPECT_TRUE(blocks_on_reg_lock(dev, [&] { os_reg_pci_read_8(dev, 0); }));
    EXPECT_TRUE(blocks_on_reg_lock(dev, [&] { os_reg_pci_read_16(dev, 0); }));
    EXPECT_TRUE(blocks_on_reg_lock(dev, [&] { os_reg_pci_read_32(dev, 0); }));
}

TEST_F(OsRegTest, UnlockedCallsDoNotWaitForTheLock)
{
    std::atomic<int> done{0};
    dev_reg_lock(dev);
    std::thread t([&] {
        // Two ways around the lock: a null device, which has no lock to take, and the unlocked
        // reader, which is given the device whose lock is held.
        os_reg_mem_read_32(nullptr, reg(0x14));
        os_reg_pci_read_16_unlocked(dev, 0);
        done.store(1);
    });
    // Generous bound; on failure the release below still lets the thread end.
    for (int i = 0; i < 500 && done.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read while the lock is still held; after the release even a call that had waited would
    // finish and look the same.
    int finished_while_held = done.load();
    dev_reg_unlock(dev);
    t.join();
    EXPECT_EQ(finished_while_held, 1);
}

TEST_F(OsRegTest, PciReadsUseTheKeyAndTheLowOffsetByte)
{
    plxsim_config_write(0, 0x40, 0x44332211u);
    plxsim_trace_clear();
    // Only the low byte of the offset reaches the PLX library: 0x140 reads the dword at 0x40.
    EXPECT_EQ(os_reg_pci_read_32(dev, 0x140), 0x44332211u);
    EXPECT_EQ(os_reg_pci_read_32(dev, 0x40), 0x44332211u);
    // Narrow reads fetch the aligned dword and shift it: offset 0x41 is 0x44332211 >> 8, whose low
    // byte is 0x22.
    EXPECT_EQ(os_reg_pci_read_8(dev, 0x41), 0x22u);
    EXPECT_EQ(os_reg_pci_read_8(dev, 0x43), 0x44u);
    EXPECT_EQ(os_reg_pci_read_16(dev, 0x42), 0x4433u);
    // A word at the last byte of a dword does not go on into the next one: 0x44332211 >> 24 leaves
    // 0x0044.
    EXPECT_EQ(os_reg_pci_read_16(dev, 0x43), 0x0044u);
    EXPECT_EQ(os_reg_pci_read_16_unlocked(dev, 0x42), 0x4433u);
    EXPECT_EQ(os_reg_pci_read_16_unlocked(dev, 0x00), 0x10B5u);
    plxsim_trace_entry e;
    std::vector<uint32_t> offsets;
    for (int i = 0; plxsim_trace_get(i, &e); i++) {
        ASSERT_EQ(e.call, PLXSIM_PCI_REGISTER_READ);
        EXPECT_EQ(e.dev, 0);
        offsets.push_back(e.arg0);
    }
    // One dword-aligned read for each of the eight calls above, in their order.
    std::vector<uint32_t> want = {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00};
    EXPECT_EQ(offsets, want);
}

// The locked readers and the one used before attach both report a failed
// PLX call and still use the value it gave.
TEST_F(OsRegTest, PciReadFailureIsReportedAndTheValueReturned)
{
    plxsim_fault(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_NO_DRIVER, 1);
    PLX_STATUS st = PLX_STATUS_OK;
    // This direct call uses up the one failure set above and records the value that comes with it,
    // at 0x08, the low byte of the 0x108 used below.
    uint32_t raw =
        PlxPci_PciRegisterRead(dev->key.bus, dev->key.slot, dev->key.function, 0x08, &st);
    ASSERT_EQ(st, PLX_STATUS_NO_DRIVER);

    // Offset 0x10A lies in the upper half of the dword at 0x108, so the word reader must return
    // the failed value shifted right by 16.
    struct {
        const char *name;
        uint32_t (*read)(dev_data *);
        uint32_t want;
    } cases[] = {
        {"locked dword", [](dev_data *d) -> uint32_t { return os_reg_pci_read_32(d, 0x108); },
         raw},
        {"unlocked word",
         [](dev_data *d) -> uint32_t { return os_reg_pci_read_16_unlocked(d, 0x10A); },
         raw >> 16},
    };
    const std::string rule(40, '=');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plxsim_fault(PLXSIM_PCI_REGISTER_READ, 0, PLX_STATUS_NO_DRIVER, 1);
        rb_capture_begin();
        uint32_t value = c.read(dev);
        std::vector<std::string> out = rb_capture_end();
        EXPECT_EQ(value, c.want);
        // The message gives the dword's offset with its upper bits kept, so both cases name 0x108,
        // not the 0x08 that is passed on or the 0x10A that was asked for.
        int first = rb_find(out, "PCI register read failure at offset 0x108.");
        // At least 1, because the next check looks at the line before the message.
        ASSERT_GE(first, 1);
        EXPECT_EQ(out[first - 1], rule);
        EXPECT_TRUE(rb_has_line(out, "Function: PlxPci_PciRegisterRead()"));
        EXPECT_TRUE(rb_has_line(out, "Error Code: 516 (0x204, PLX_STATUS_NO_DRIVER)"));
        char loc[96];
        snprintf(loc, sizeof loc, "PCI Bus: %d", dev->key.bus);
        EXPECT_TRUE(rb_has_line(out, loc));
        snprintf(loc, sizeof loc, "PCI Slot: %d", dev->key.slot);
        EXPECT_TRUE(rb_has_line(out, loc));
        snprintf(loc, sizeof loc, "PCI Function: %d", dev->key.function);
        EXPECT_TRUE(rb_has_line(out, loc));
        EXPECT_EQ(out.back(), rule);
        // A read that works ends the run, so the next case's failure is a
        // run's first again and is reported in full.
        rb_capture_begin();
        (void)os_reg_pci_read_32(dev, 0x108);
        EXPECT_TRUE(rb_capture_end().empty());
    }
}

} // namespace
