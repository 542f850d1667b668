/* How the log shows what it did not write itself (paths, the variables'
 * values): bytes below 0x20 and 0x7F as \xNN, so that no value can end a
 * line and start one that reads as the log's own. */
#ifndef BRIZEL_OS_LOG_SHOW_H
#define BRIZEL_OS_LOG_SHOW_H

#include <stddef.h>

/* Room for a 1023-character value with every byte escaped. */
enum { OS_LOG_SHOWN_SIZE = 4 * 1024 };

/* Writes value as shown into out, cut to fit size bytes (never inside an
 * escape); returns the length written. */
size_t os_log_show(char *out, size_t size, const char *value);

#endif
