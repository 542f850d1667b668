/* How the log shows what it did not write itself (paths, the variables'
 * values): bytes below 0x20 and 0x7F as \xNN, so that no value can end a
 * line and start one that reads as the log's own. And the notice, on the
 * standard output, of a log file that refuses what is written to it. */
#ifndef BRIZEL_OS_LOG_SHOW_H
#define BRIZEL_OS_LOG_SHOW_H

#include <stddef.h>

/* Room for a 1023-character value with every byte escaped. */
enum { OS_LOG_SHOWN_SIZE = 4 * 1024 };

/* Writes value as shown into out, cut to fit size bytes (never inside an
 * escape); returns the length written. */
size_t os_log_show(char *out, size_t size, const char *value);

/* Where the log goes from a file that refused it. */
typedef enum os_log_refusal {
    OS_LOG_REFUSED_HEADER, /* at start: the header goes to the next place */
    OS_LOG_REFUSED_LINES   /* while started: its lines go to the standard output */
} os_log_refusal;

/* Says on the standard output that the file at path could not be written,
 * and why: the runtime's text for err, or, with err 0, that a write fell
 * short (a runtime need not give a reason for that). */
void os_log_say_refused(const char *path, int err, os_log_refusal refusal);

#endif
