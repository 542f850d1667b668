/* The time-stamped diagnostic log. */
#ifndef BRIZEL_OS_LOG_H
#define BRIZEL_OS_LOG_H

#include <stdint.h>
#include <stdio.h>

int32_t os_log_start(void);
int32_t os_log_stop(void);
int32_t os_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Writes each text exactly as os_printf("%s", text) would, in order and
 * under one hold of the log, so that no other thread's lines fall between
 * them: a report that spans several texts stays whole. Each text keeps its
 * own 2047-character limit. */
int32_t os_printf_texts(const char *const *texts, int32_t count);
/* Text as it is, without stamps, appended to the log file like a call's
 * lines: flushed, and on the standard output too when the file refuses it.
 * Nothing when the log goes to the standard output. */
void os_log_append(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The log file, or null when the log goes to the standard output. */
FILE *os_log_file(void);

#endif
