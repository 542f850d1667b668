/*
 * Checks the table that pairs ioctl codes with service routines: the library's own list, the
 * checker run on small hand-made lists, and the dispatcher called without a device. The number
 * within a code has to match the entry's position, and code 0xFFFFFFFF ends a list.
 */
#include <gtest/gtest.h>

#include "driver/ioctl.h"

namespace {

int32_t any_service(dev_data *, void *) { return 0; }

TEST(IoctlList, TheLibraryListHasEighteenEntriesInOrder)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, zmr_ioctl_init());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(18, ioctl_count);
    for (int i = 0; i < ioctl_count; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(i), BRIZEL_IOCTL_NUMBER(ioctl_list[i].code));
        EXPECT_NE(nullptr, ioctl_list[i].service) << i;
    }
}

TEST(IoctlList, CheckRefusesBrokenLists)
{
    // A zero code is a permitted hole that still takes up a position: 0x0267 stays entry 2 and the
    // count is 3.
    const ioctl_entry empty_slot[] = {
        {0x067, any_service}, {0, nullptr}, {0x0267, any_service}, {0xFFFFFFFF, nullptr}};
    const ioctl_entry missing[] = {{0x067, any_service}, {0x0167, nullptr}, {0xFFFFFFFF, nullptr}};
    const ioctl_entry disorder[] = {
        {0x067, any_service}, {0x0267, any_service}, {0xFFFFFFFF, nullptr}};
    struct {
        const ioctl_entry *list;
        int32_t status, count;
        const char *line;
    } cases[] = {
        {empty_slot, 0, 3, ""},
        {missing, -5, 2, "brizel: zmr_ioctl_init: item #1 not implemented.\n"},
        {disorder, -5, 2, "brizel: zmr_ioctl_init: IOCTL list #1 is out of order.\n"},
    };
    for (auto &c : cases) {
        // Starts at -1 to show that the count is written on failure too: both refused lists give
        // 2.
        int32_t count = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.status, zmr_ioctl_check(c.list, &count));
        fflush(stdout);
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.count, count);
    }
}

TEST(IoctlList, DispatchWithoutDeviceIsNoDevice)
{
    EXPECT_EQ(-19, _common_ioctl(nullptr, BRIZEL_IOCTL_QUERY, nullptr));
}

} // namespace
