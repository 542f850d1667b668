/*
 * Measures time in performance-counter ticks, converts between ticks and milliseconds, and sleeps
 * in short pieces. os_time_start sets the frequency and zero point that stamps and conversions
 * read, so it comes first. Before it the frequency is 0 and stamps are raw counter values.
 */
#include "os/os_time.h"

#include "os/os_sys.h"

/* Written at load, read from every thread: relaxed atomics keep a test's
 * frequency change free of data races. */
static int64_t frequency;
static int64_t start_count;
static void (*sleep_fn)(uint32_t ms) = os_sys_sleep;

static int64_t load(const int64_t *value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }

static int32_t ticks_per_ms(void)
{
    int32_t per_ms = static_cast<int32_t>(load(&frequency) / 1000);
    // The floor of 1 keeps os_time_ticks_to_ms from dividing by zero while the frequency is below
    // 1000 or unset.
    return per_ms < 1 ? 1 : per_ms;
}

// Wrapping 64-bit arithmetic: stamps are two's complement differences.
static int64_t wrap_add(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

static int64_t wrap_sub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

void os_time_start(void)
{
    __atomic_store_n(&frequency, os_sys_perf_frequency(), __ATOMIC_RELAXED);
    __atomic_store_n(&start_count, os_sys_perf_counter(), __ATOMIC_RELAXED);
}

int64_t os_time_tick_count(void) { return wrap_sub(os_sys_perf_counter(), load(&start_count)); }

void os_time_stamp(int64_t *stamp)
{
    if (stamp)
        *stamp = os_time_tick_count();
}

int64_t os_time_ms_to_ticks(int32_t ms)
{
    // Multiplying first keeps the fraction: at 1500 ticks per second, 2 ms gives 3 ticks, not 2.
    return load(&frequency) * static_cast<int64_t>(ms) / 1000;
}

int32_t os_time_ticks_to_ms(int64_t ticks)
{
    int32_t per_ms = ticks_per_ms();
    // Half a divisor rounds non-negative ticks to nearest: at 1000000 per ms, 1500000 gives 2.
    return static_cast<int32_t>(wrap_add(ticks, per_ms / 2) / per_ms);
}

int32_t os_time_delta_ms(const int64_t *a, const int64_t *b)
{
    if (!a || !b || *a == *b)
        return 0;
    return os_time_ticks_to_ms(*a > *b ? wrap_sub(*a, *b) : wrap_sub(*b, *a));
}

void os_time_sleep_ms(int32_t ms)
{
    void (*sleep)(uint32_t) = __atomic_load_n(&sleep_fn, __ATOMIC_RELAXED);
    if (ms <= 0)
        ms = 1;
    // Never block more than 100 ms at a stretch.
    for (; ms > 100; ms -= 100)
        sleep(100);
    // The rest is 1 to 100 here: 250 ms sleeps 100, 100, then 50.
    sleep(static_cast<uint32_t>(ms));
}

void os_time_set_frequency(int64_t ticks_per_second)
{
    __atomic_store_n(&frequency, ticks_per_second, __ATOMIC_RELAXED);
}

void os_time_set_sleep(void (*sleep)(uint32_t ms))
{
    __atomic_store_n(&sleep_fn, sleep ? sleep : os_sys_sleep, __ATOMIC_RELAXED);
}
