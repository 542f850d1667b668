/* The time-stamp prefix of a log line, apart so its format can be checked
 * at chosen times of day. */
#ifndef BRIZEL_OS_LOG_STAMP_H
#define BRIZEL_OS_LOG_STAMP_H

#include <stdint.h>
#include "os/os_sys.h"

enum { OS_LOG_STAMP_LEN = 14 };

/* Writes "%2d:%02d:%02d.%03d: " for t into out; returns its length. */
int32_t os_log_stamp(char *out, uint32_t size, const os_systime *t);

#endif
