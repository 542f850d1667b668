// The entry points around their work: the scheduling boost of open, close
// and ioctl on every path, none for read and init, and a device semaphore
// that cannot be taken in open, close and the dispatcher.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brizel_qor.h"
#include "driver/registry.h"
#include "os/os_fault.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"
#include "tests/unit/os_capture.h"

namespace {

const uint32_t kNormalClass = 0x20;
const int32_t kBelowNormal = -1; // any priority the boost does not use
const int BOARD = 0xCF07;
const int EMPTY_SLOT = 0xCF17;

int32_t current_priority() { return os_sys_thread_get_priority(os_sys_current_thread()); }
uint32_t current_class() { return os_sys_priority_class_get(os_sys_current_process()); }

void reset_scheduling()
{
    os_fault_clear_all();
    os_thread_boost_reports_reset();
    os_sys_priority_class_set(os_sys_current_process(), kNormalClass);
    os_sys_thread_set_priority(os_sys_current_thread(), kBelowNormal);
}

class Entry : public testing::Test {
protected:
    void SetUp() override
    {
        os_time_start();
        reset_scheduling();
        dir = ts_make_temp_dir();
        ts_setenv("BRIZEL_QOR_LOG_FILE", ts_join(dir, "entry.log").c_str());
        plxsim_reset();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        ASSERT_EQ(0, brizel_qor_init());
    }
    void TearDown() override
    {
        os_fault_clear_all();
        os_init_unload();
        reset_scheduling();
        ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    }
    std::string dir;
};

struct entry_case {
    const char *name;
    std::function<int()> call;
    int result;
    std::function<void()> undo; // puts back what a successful call changed
};

// The boost comes first, so even a call refused for its arguments or its
// handle takes it; and it is put back whatever the result.
TEST_F(Entry, OpenCloseAndIoctlBoostOnEveryPathAndRestore)
{
    auto nothing = [] {};
    int32_t query = 0;
    const entry_case cases[] = {
        {"open, index below -1", [] { return brizel_qor_open(-2, 0, 1); }, -22, nothing},
        {"open, no reference", [] { return brizel_qor_open(0, 0, 0); }, -14, nothing},
        {"open, empty slot", [] { return brizel_qor_open(1, 0, 1); }, -19, nothing},
        {"open, information device", [] { return brizel_qor_open(-1, 0, 1); },
         BRIZEL_INFO_HANDLE, nothing},
        {"open, board", [] { return brizel_qor_open(0, 0, 1); }, BOARD,
         [] { brizel_qor_close(BOARD); }},
        {"close, bad handle", [] { return brizel_qor_close(0x1234); }, -22, nothing},
        {"close, empty slot", [] { return brizel_qor_close(EMPTY_SLOT); }, -19, nothing},
        {"close, information device", [] { return brizel_qor_close(BRIZEL_INFO_HANDLE); }, 0,
         nothing},
        {"close, board", [] { return brizel_qor_close(BOARD); }, 0, nothing},
        {"ioctl, bad handle", [&] { return brizel_qor_ioctl(0x1234, BRIZEL_IOCTL_QUERY, &query); },
         -22, nothing},
        {"ioctl, empty slot",
         [&] { return brizel_qor_ioctl(EMPTY_SLOT, BRIZEL_IOCTL_QUERY, &query); }, -19, nothing},
        {"ioctl, information device",
         [&] { return brizel_qor_ioctl(BRIZEL_INFO_HANDLE, BRIZEL_IOCTL_QUERY, &query); }, -1,
         nothing},
        {"ioctl, board", [&] { return brizel_qor_ioctl(BOARD, BRIZEL_IOCTL_QUERY, &query); }, 0,
         nothing},
        {"ioctl, board, unknown code", [&] { return brizel_qor_ioctl(BOARD, 0x06046367, &query); },
         -22, nothing},
    };
    for (const entry_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Raised: the raise's priority read is the only taker of this fault.
        os_thread_boost_reports_reset();
        os_fault_set(OS_FAULT_GET_THREAD_PRIORITY, 1);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(os_fault_hit(OS_FAULT_GET_THREAD_PRIORITY), 0);
        c.undo();
        reset_scheduling();

        // Restored: the thread and the process are as they were.
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(current_priority(), kBelowNormal);
        // The interrupt thread of an open board keeps the process class
        // raised for its whole life.
        if (c.result != BOARD) {
            EXPECT_EQ(current_class(), kNormalClass);
        }
        c.undo();
    }
}

TEST_F(Entry, ReadAndInitTakeNoBoost)
{
    char text[256];
    os_fault_set(OS_FAULT_GET_THREAD_PRIORITY, 1);
    EXPECT_GT(brizel_qor_read(BRIZEL_INFO_HANDLE, text, sizeof text), 0);
    EXPECT_EQ(brizel_qor_read(BOARD, text, sizeof text), -1);
    EXPECT_EQ(brizel_qor_read(0x1234, text, sizeof text), -22);
    EXPECT_EQ(brizel_qor_init(), 0); // loaded already
    os_init_unload();
    EXPECT_EQ(brizel_qor_init(), 0); // a whole load
    EXPECT_EQ(os_fault_hit(OS_FAULT_GET_THREAD_PRIORITY), 1);
    EXPECT_EQ(current_priority(), kBelowNormal);
}

struct sem_case {
    const char *name;
    bool opened; // the board is open when the lock fails
    std::function<int()> call;
};

// A device semaphore whose wait fails: the call returns the lock's status and
// does nothing else.
TEST_F(Entry, ADeviceSemaphoreThatCannotBeTakenStopsTheCall)
{
    int32_t value = 0x55;
    const sem_case cases[] = {
        {"open", false, [] { return brizel_qor_open(0, 0, 1); }},
        {"close", true, [] { return brizel_qor_close(BOARD); }},
        {"dispatcher", true,
         [&] { return brizel_qor_ioctl(BOARD, BRIZEL_IOCTL_REG_14, &value); }},
    };
    dev_data *dev = zmr_registry[0];
    ASSERT_NE(dev, nullptr);
    for (const sem_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.opened) {
            ASSERT_EQ(brizel_qor_open(0, 0, 1), BOARD);
        }
        int32_t count = dev->open_count;
        int armed = plxsim_notifications_armed(0);
        plxsim_board_write_count(0, 1);
        value = 0x55;

        os_fault_set(OS_FAULT_SEM_WAIT, 1);
        capture_begin();
        int result = c.call();
        std::string out = capture_end();
        EXPECT_EQ(result, -999);
        EXPECT_NE(out.find("Semaphore lock failure."), std::string::npos) << out;

        EXPECT_EQ(dev->open_count, count);
        EXPECT_EQ(plxsim_notifications_armed(0), armed);
        EXPECT_EQ(plxsim_board_write_count(0, 0), 0);
        EXPECT_EQ(value, 0x55); // nothing copied back
        // The semaphore was not left taken.
        if (c.opened) {
            EXPECT_EQ(brizel_qor_close(BOARD), 0);
        }
        EXPECT_EQ(dev->open_count, 0);
        EXPECT_EQ(plxsim_notifications_armed(0), 0);
    }
}

} // namespace
