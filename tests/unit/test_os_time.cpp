// The tick time base: conversions at chosen frequencies, the sleep's split
// into kernel sleeps, and the backend's clocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "os/os_sys.h"
#include "os/os_time.h"

namespace {

std::vector<uint32_t> g_sleeps;

void record_sleep(uint32_t ms) { g_sleeps.push_back(ms); }

class OsTime : public testing::Test {
protected:
    void TearDown() override
    {
        os_time_set_sleep(nullptr);
        os_time_start();
    }
};

struct TicksCase {
    int64_t frequency;
    int64_t ticks;
    int32_t ms;
};

TEST_F(OsTime, TicksToMsRoundsToNearestHalvesUp)
{
    const TicksCase cases[] = {
        {10000000, 0, 0},      {10000000, 4999, 0},   {10000000, 5000, 1},
        {10000000, 14999, 1},  {10000000, 15000, 2},  {10000000, 2500000, 250},
        {1000000000, 499999, 0}, {1000000000, 500000, 1},
        // Below 1000 per second a tick counts as a millisecond.
        {500, 7, 7},           {999, 1234, 1234},     {0, 42, 42},
        // 1500 per second truncates to 1 tick per ms: nothing to round.
        {1500, 3, 3},
        // Truncation toward zero for negative values.
        {10000000, -4999, 0},  {10000000, -15001, -1},
    };
    for (const TicksCase &c : cases) {
        os_time_set_frequency(c.frequency);
        EXPECT_EQ(os_time_ticks_to_ms(c.ticks), c.ms)
            << "frequency " << c.frequency << ", ticks " << c.ticks;
    }
}

TEST_F(OsTime, MsToTicksScalesAndTruncates)
{
    const TicksCase cases[] = {
        {10000000, 2500000, 250}, {10000000, 0, 0},  {1000, 7, 7},
        {500, 3, 7},              {3579545, 3579, 1}, {0, 0, 1000},
        {10000000, -10000, -1},   {1000000000, 2147483647000000LL, 2147483647},
    };
    for (const TicksCase &c : cases) {
        os_time_set_frequency(c.frequency);
        EXPECT_EQ(os_time_ms_to_ticks(c.ms), c.ticks)
            << "frequency " << c.frequency << ", ms " << c.ms;
    }
}

TEST_F(OsTime, SevenMsRoundTripAtMultiplesOf1000)
{
    for (int64_t f : {1000LL, 3000LL, 1193000LL, 2531000LL, 10000000LL, 1000000000LL}) {
        os_time_set_frequency(f);
        EXPECT_EQ(os_time_ticks_to_ms(os_time_ms_to_ticks(7)), 7) << "frequency " << f;
    }
}

TEST_F(OsTime, DeltaIsSymmetricAndZeroWhenEqualOrMissing)
{
    os_time_set_frequency(10000000);
    int64_t a = 1000;
    int64_t b = 16000; // 15,000 ticks apart: 2 ms
    EXPECT_EQ(os_time_delta_ms(&a, &b), 2);
    EXPECT_EQ(os_time_delta_ms(&b, &a), 2);
    EXPECT_EQ(os_time_delta_ms(&a, &a), 0);
    int64_t c = a;
    EXPECT_EQ(os_time_delta_ms(&a, &c), 0);
    EXPECT_EQ(os_time_delta_ms(nullptr, &b), 0);
    EXPECT_EQ(os_time_delta_ms(&a, nullptr), 0);
    EXPECT_EQ(os_time_delta_ms(nullptr, nullptr), 0);

    int64_t before = -14999; // stamps before the start are plain signed values
    int64_t after = 0;
    EXPECT_EQ(os_time_delta_ms(&before, &after), 1);
    EXPECT_EQ(os_time_delta_ms(&after, &before), 1);
}

TEST_F(OsTime, SleepSplitsIntoStretchesOfAtMost100Ms)
{
    struct {
        int32_t ms;
        std::vector<uint32_t> sleeps;
    } const cases[] = {
        {250, {100, 100, 50}}, {0, {1}},   {-5, {1}},         {1, {1}},
        {100, {100}},          {101, {100, 1}}, {200, {100, 100}},
    };
    os_time_set_sleep(record_sleep);
    for (const auto &c : cases) {
        g_sleeps.clear();
        os_time_sleep_ms(c.ms);
        EXPECT_EQ(g_sleeps, c.sleeps) << "sleep of " << c.ms << " ms";
    }
}

TEST_F(OsTime, StartSetsTheCounterFrequency)
{
    os_time_start();
    int64_t f = os_sys_perf_frequency();
    ASSERT_GT(f, 0);
    EXPECT_EQ(os_time_ms_to_ticks(1000), f);
}

TEST_F(OsTime, TickCountFollowsTheCounterAndSleepsTakeTime)
{
    os_time_start();
    int64_t start = 0;
    os_time_stamp(&start);
    os_time_stamp(nullptr); // ignored
    // Counted from the start: small, not the raw counter.
    EXPECT_GE(start, 0);
    EXPECT_LT(os_time_ticks_to_ms(start), 60000);

    os_time_sleep_ms(30);
    int64_t end = 0;
    os_time_stamp(&end);
    EXPECT_GE(end, start);
    // Generous: only shows that the sleep and the stamps share a clock.
    EXPECT_GE(os_time_delta_ms(&start, &end), 20);
}

// The boost and every semaphore wait ask for a 1 ms timer and give it back:
// each backend grants it, nested too, and refuses a period of 0 as Windows
// does.
TEST_F(OsTime, TimerPeriodRequestsAnswerAsOnWindows)
{
    struct {
        uint32_t ms;
        uint32_t result;
    } const cases[] = {{1, OS_TIMERR_NOERROR}, {0, OS_TIMERR_NOCANDO}};
    for (const auto &c : cases) {
        EXPECT_EQ(os_sys_time_begin_period(c.ms), c.result) << c.ms << " ms";
        EXPECT_EQ(os_sys_time_end_period(c.ms), c.result) << c.ms << " ms";
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(os_sys_time_begin_period(1), static_cast<uint32_t>(OS_TIMERR_NOERROR));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(os_sys_time_end_period(1), static_cast<uint32_t>(OS_TIMERR_NOERROR));
}

void expect_plausible(const os_systime &t)
{
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LE(t.day_of_week, 6);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 59);
    EXPECT_LE(t.milliseconds, 999);
}

TEST_F(OsTime, LocalAndUtcClocksGiveCalendarFields)
{
    static_assert(sizeof(os_systime) == 16, "the Windows SYSTEMTIME layout");
    os_systime local;
    os_systime utc;
    os_sys_local_time(&local);
    os_sys_utc_time(&utc);
    expect_plausible(local);
    expect_plausible(utc);
    // Time zones differ from UTC by whole quarter hours.
    if (local.second == utc.second) { // not read across a minute boundary
        EXPECT_EQ((local.minute - utc.minute + 60) % 15, 0);
    }
}

} // namespace
