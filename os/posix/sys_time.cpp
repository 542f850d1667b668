/*
 * Supplies the monotonic counter, the sleep and the calendar time. Counter and sleep use
 * CLOCK_MONOTONIC, so setting the system date does not disturb them; the calendar calls read
 * CLOCK_REALTIME and share fill for the conversion.
 */
#include <errno.h>
#include <sched.h>
#include <time.h>

#include "os/os_sys.h"

/* The performance counter is CLOCK_MONOTONIC in nanoseconds. */
int64_t os_sys_perf_frequency(void) { return 1000000000LL; }

int64_t os_sys_perf_counter(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void os_sys_sleep(uint32_t ms)
{
    if (ms == 0) {
        sched_yield(); // Sleep(0) gives up the rest of the time slice
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns, since the nanosecond field must stay below one second.
    struct timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends the sleep early and leaves the remaining time in t, so the retry sleeps only
    // that.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

static void fill(os_systime *out, const struct tm *tm, long nsec)
{
    // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out->year = static_cast<uint16_t>(tm->tm_year + 1900);
    out->month = static_cast<uint16_t>(tm->tm_mon + 1);
    out->day_of_week = static_cast<uint16_t>(tm->tm_wday);
    out->day = static_cast<uint16_t>(tm->tm_mday);
    out->hour = static_cast<uint16_t>(tm->tm_hour);
    out->minute = static_cast<uint16_t>(tm->tm_min);
    out->second = static_cast<uint16_t>(tm->tm_sec > 59 ? 59 : tm->tm_sec); // no leap second
    out->milliseconds = static_cast<uint16_t>(nsec / 1000000L);
}

void os_sys_local_time(os_systime *t)
{
    struct timespec now;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &tm);
    fill(t, &tm, now.tv_nsec);
}

void os_sys_utc_time(os_systime *t)
{
    struct timespec now;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &now);
    gmtime_r(&now.tv_sec, &tm);
    fill(t, &tm, now.tv_nsec);
}
