/*
 * Reads the performance counter and the wall clock and sleeps; two counter values' difference
 * divided by the frequency gives seconds.
 */
#include <windows.h>

#include "os/os_sys.h"

int64_t os_sys_perf_frequency(void)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

int64_t os_sys_perf_counter(void)
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

void os_sys_sleep(uint32_t ms) { Sleep(ms); }

// Filled by position, weekday before day of month, so the order must follow os_systime's fields.
static void copy(os_systime *out, const SYSTEMTIME *in)
{
    *out = os_systime{in->wYear,   in->wMonth,  in->wDayOfWeek, in->wDay,
                      in->wHour,   in->wMinute, in->wSecond,    in->wMilliseconds};
}

void os_sys_local_time(os_systime *t)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    copy(t, &now);
}

void os_sys_utc_time(os_systime *t)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    copy(t, &now);
}
