// Manual-reset events with a wait in ticks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/os_event.h"
#include "os/os_fault.h"
#include "os/os_time.h"
#include "tests/unit/os_capture.h"

namespace {

// Drives a manual-reset event through create, resume, wait and destroy, in normal use and with one
// kernel call made to fail. A wait takes its limit in ticks, where 0 means no limit, so the time
// module is started before each test; injected failures are cleared after it. Elapsed time shows
// whether a wait blocked, and captured stdout shows whether a failure was reported or the calls
// stayed silent.
class OsEvent : public testing::Test {
protected:
    void SetUp() override { os_time_start(); }
    void TearDown() override { os_fault_clear_all(); }
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Milliseconds that a wait took; bounds on it are generous on purpose.
int32_t timed_wait(os_event_t *event, int64_t ticks)
{
    int64_t start = 0;
    int64_t end = 0;
    os_time_stamp(&start);
    os_event_wait(event, ticks);
    os_time_stamp(&end);
    return os_time_delta_ms(&start, &end);
}

TEST_F(OsEvent, WaitWithoutLimitBlocksUntilAnotherThreadResumes)
{
    os_event_t event;
    os_event_create(&event);
    // Checked before the thread starts, because leaving the test with a thread that is not joined
    // would end the process.
    ASSERT_NE(event.handle, nullptr);
    std::atomic<bool> resumed{false};
    std::thread other([&] {
        pause_ms(50);
        // Set before the resume, so that a wait released by it must see true.
        resumed = true;
        os_event_resume(&event);
    });
    capture_begin();
    os_event_wait(&event, 0);
    EXPECT_TRUE(resumed);
    // Joined before the destroy, since the other thread may still be inside os_event_resume.
    other.join();
    EXPECT_EQ(capture_end(), "");
    os_event_destroy(&event);
    EXPECT_EQ(event.handle, nullptr);
}

TEST_F(OsEvent, ResumedEventStaysSignalled)
{
    os_event_t event;
    os_event_create(&event);
    os_event_resume(&event);
    os_event_resume(&event); // harmless again
    // A wait that found the event unsignalled would take the full ten seconds, well over the 5000
    // ms bound.
    int64_t ten_seconds = os_time_ms_to_ticks(10000);
    for (int waits = 0; waits < 3; ++waits) // manual reset: no wait consumes it
        EXPECT_LT(timed_wait(&event, ten_seconds), 5000) << "wait " << waits;
    os_event_wait(&event, 0);
    os_event_destroy(&event);
}

TEST_F(OsEvent, WaitTimesOutSilently)
{
    os_event_t event;
    os_event_create(&event);
    capture_begin();
    int32_t waited = timed_wait(&event, os_time_ms_to_ticks(40));
    // A quarter-millisecond limit rounds to an immediate check.
    os_event_wait(&event, os_time_ms_to_ticks(1) / 4 + 1);
    EXPECT_EQ(capture_end(), "");
    // 20 leaves room for a coarse timer under the 40 ms limit. The + 1 in the second wait keeps
    // its limit above 0, which would block for ever.
    EXPECT_GE(waited, 20);
    EXPECT_LT(waited, 5000);
    os_event_destroy(&event);
}

TEST_F(OsEvent, FailedCreationIsReportedAndItsWaitsReturnAtOnce)
{
    os_event_t event;
    event.handle = &event; // creation clears the old value
    os_fault_set(OS_FAULT_CREATE_EVENT, 1);
    capture_begin();
    os_event_create(&event);
    std::string out = capture_end();
    EXPECT_EQ(
        count_win_reports(out, "Event creation failure.", "CreateEvent", "0x8", "os_event"), 1)
        << out;
    EXPECT_EQ(event.handle, nullptr);
    // On the null handle the calls do nothing and print nothing; even the wait without limit
    // returns.
    capture_begin();
    os_event_wait(&event, 0);
    os_event_resume(&event);
    os_event_destroy(&event);
    EXPECT_EQ(capture_end(), "");
}

TEST_F(OsEvent, FailedResumeIsReportedAndLeavesTheEventUnsignalled)
{
    os_event_t event;
    os_event_create(&event);
    os_fault_set(OS_FAULT_SET_EVENT, 1);
    capture_begin();
    os_event_resume(&event);
    std::string out = capture_end();
    EXPECT_EQ(count_win_reports(out, "Event resume error.", "SetEvent", "0x8", "os_event"), 1)
        << out;
    // The wait runs to its limit, which shows that the failed resume did not signal the event.
    EXPECT_GE(timed_wait(&event, os_time_ms_to_ticks(40)), 20);
    os_event_destroy(&event);
}

TEST_F(OsEvent, FailedWaitIsReportedWithItsResultAndReturns)
{
    os_event_t event;
    os_event_create(&event);
    os_fault_set(OS_FAULT_EVENT_WAIT, 1);
    capture_begin();
    os_event_wait(&event, 0); // would block for ever had it not failed
    std::string out = capture_end();
    EXPECT_EQ(count_win_reports(out, "Event wait error.  Expected 0x0. Received 0xFFFFFFFF.",
                                "WaitForSingleObject", "0x8", "os_event"),
              1)
        << out;
    os_event_destroy(&event);
}

} // namespace
