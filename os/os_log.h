/* The time-stamped diagnostic log. */
#ifndef BRIZEL_OS_LOG_H
#define BRIZEL_OS_LOG_H

#include <stdint.h>
#include <stdio.h>

int32_t os_log_start(void);
int32_t os_log_stop(void);
int32_t os_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The log file, or null when the log goes to the standard output. */
FILE *os_log_file(void);

#endif
