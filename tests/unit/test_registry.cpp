/*
 * Exercises the table of device records together with attach and close. zmr_dev_data_create puts a
 * record into the lowest free slot of zmr_registry, and zmr_dev_data_destroy frees it, empties the
 * slot and lowers zmr_registry_count. The slots and the count are global, so records left by one
 * test would shift the indexes in the next; the fixture empties the table after each test. Tests
 * that need a board reset the simulator, describe a device and attach it before looking at what
 * stays mapped or open.
 */
#include <gtest/gtest.h>

#include "driver/registry.h"
#include "os/os_error.h"
#include "os/os_fault.h"
#include "sim/plxsim.h"
#include "tests/unit/fixture/board_fixture.h"

namespace {

class Registry : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Destroy also takes an empty slot's null pointer, so the loop can visit all slots. It
        // clears the local copy and the table entry.
        for (int slot = 0; slot < REGISTRY_SLOTS; ++slot) {
            dev_data *dev = zmr_registry[slot];
            zmr_dev_data_destroy(&dev);
        }
        os_fault_clear_all();
    }
};

TEST_F(Registry, SlotsAreTakenLowestFirstAndReused)
{
    dev_data *d[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, zmr_dev_data_create(&d[i]));
        EXPECT_EQ(i, d[i]->index);
    }
    EXPECT_EQ(3, zmr_registry_count);
    dev_data *two = d[2];
    dev_data *one = d[1];
    zmr_dev_data_destroy(&d[1]);
    EXPECT_EQ(nullptr, d[1]);
    EXPECT_EQ(nullptr, zmr_registry[1]);
    EXPECT_EQ(2, zmr_registry_count);
    // Later records do not move down when a slot is freed, so a record's index stays valid for as
    // long as it lives.
    EXPECT_EQ(two, zmr_registry[2]);
    dev_data *again = nullptr;
    ASSERT_EQ(0, zmr_dev_data_create(&again));
    EXPECT_EQ(1, again->index);
    (void)one;
}

TEST_F(Registry, RecordInNoSlotIsFreedWithoutChangingTheCount)
{
    dev_data *kept = nullptr;
    ASSERT_EQ(0, zmr_dev_data_create(&kept));
    auto *stray = static_cast<dev_data *>(os_mem_data_alloc(sizeof(dev_data)));
    ASSERT_NE(nullptr, stray);
    zmr_dev_data_destroy(&stray);
    EXPECT_EQ(nullptr, stray);
    EXPECT_EQ(1, zmr_registry_count);
    zmr_dev_data_destroy(nullptr); // harmless
    dev_data *none = nullptr;
    zmr_dev_data_destroy(&none);
}

TEST_F(Registry, FullRegistryRefusesTheThirtyThird)
{
    for (int i = 0; i < REGISTRY_SLOTS; ++i) {
        dev_data *d = nullptr;
        ASSERT_EQ(0, zmr_dev_data_create(&d));
    }
    // A non-null marker, so that the null check below proves that create cleared the pointer on
    // failure.
    dev_data *extra = reinterpret_cast<dev_data *>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-12, zmr_dev_data_create(&extra));
    fflush(stdout);
    EXPECT_EQ("brizel: Too many devices were found.\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, extra);
    EXPECT_EQ(REGISTRY_SLOTS, zmr_registry_count);
}

TEST_F(Registry, CreateArgumentAndAllocationFailures)
{
    EXPECT_EQ(-22, zmr_dev_data_create(nullptr));
    os_fault_set(OS_FAULT_MALLOC, 1);
    dev_data *d = reinterpret_cast<dev_data *>(0x1);
    testing::internal::CaptureStdout();
    // A failed allocation gives -22, the same as a null argument, whereas a full table gives -12.
    EXPECT_EQ(-22, zmr_dev_data_create(&d));
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Memory allocation error (")) << out;
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(0, zmr_registry_count);
}

struct id_case {
    uint16_t vendor, device, sub_vendor, sub_device;
    int match;
};

TEST_F(Registry, IdentificationTable)
{
    // The four IDs must match as one row: 0x9056 goes with 0x3471 and 0x906E with 0x9080, and
    // swapping the two is refused.
    const id_case cases[] = {
        {0x10B5, 0x9056, 0x10B5, 0x3471, 1}, {0x10B5, 0x906E, 0x10B5, 0x9080, 1},
        {0x10B5, 0x9056, 0x10B5, 0x9080, 0}, {0x10B5, 0x906E, 0x10B5, 0x3471, 0},
        {0x10B5, 0x9056, 0x10B6, 0x3471, 0}, {0x10B6, 0x9056, 0x10B5, 0x3471, 0},
        {0x10B5, 0x9054, 0x10B5, 0x3471, 0},
    };
    for (const id_case &c : cases) {
        plxsim_reset();
        plxsim_device_desc desc;
        plxsim_preset_desc(PLXSIM_BRIZEL_9056, &desc);
        desc.vendor = c.vendor;
        desc.device = c.device;
        desc.sub_vendor = c.sub_vendor;
        desc.sub_device = c.sub_device;
        plxsim_add_device(&desc);
        dev_data *dev = tf_attach(0);
        EXPECT_EQ(c.match, dev != nullptr) << std::hex << c.device << " " << c.sub_device;
        if (dev) {
            EXPECT_STREQ("BRIZEL", dev->name);
            EXPECT_EQ(0x1A, dev->type);
        }
        tf_detach(dev);
        EXPECT_EQ(0, plxsim_open_objects(0));
    }
}

TEST_F(Registry, DetachAfterBar2FailureReleasesBar0AndWritesNoBoardRegister)
{
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_BAR2_IO);
    plxsim_board_write_count(0, 1);
    testing::internal::CaptureStdout();
    // BAR2 is an I/O region in this preset, so attach fails after BAR0 was mapped and has to undo
    // that itself.
    EXPECT_EQ(nullptr, tf_attach(0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, plxsim_mapped_bars(0));
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_board_write_count(0, 0));
}

TEST_F(Registry, CloseFailureIsReportedAndTheObjectForgotten)
{
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    dev_data *dev = tf_attach(0);
    ASSERT_NE(nullptr, dev);
    zmr_init_dev_destroy(dev);
    plxsim_fault(PLXSIM_DEVICE_CLOSE, 0, 513, 1);
    testing::internal::CaptureStdout();
    // The PLX status 513 comes back negated. plx_open drops to 0 even though the close failed, so
    // the second call returns 0.
    EXPECT_EQ(-513, os_dev_close(dev));
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Post-close failure on device 0.")) << out;
    EXPECT_NE(std::string::npos, out.find("Source: line ")) << out;
    EXPECT_NE(std::string::npos, out.find(" in os_close\n")) << out;
    EXPECT_EQ(0, dev->plx_open);
    EXPECT_EQ(0, os_dev_close(dev)); // no second PLX call
    zmr_dev_data_destroy(&dev);
}

} // namespace
