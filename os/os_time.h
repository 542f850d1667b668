/* Monotonic time base in performance-counter ticks since os_time_start. */
#ifndef BRIZEL_OS_TIME_H
#define BRIZEL_OS_TIME_H

#include <stdint.h>

void os_time_start(void);
int64_t os_time_tick_count(void);
void os_time_stamp(int64_t *stamp);
int64_t os_time_ms_to_ticks(int32_t ms);
int32_t os_time_ticks_to_ms(int64_t ticks);
int32_t os_time_delta_ms(const int64_t *a, const int64_t *b);
void os_time_sleep_ms(int32_t ms);

/* For the tests: run the conversions at a chosen frequency. */
void os_time_set_frequency(int64_t ticks_per_second);
/* For the tests: observe the kernel sleeps of os_time_sleep_ms; null puts
 * the kernel's sleep back. */
void os_time_set_sleep(void (*sleep)(uint32_t ms));

#endif
