/* Choosing the log's destination at start and writing the log's header. */
#ifndef BRIZEL_OS_LOG_OPEN_H
#define BRIZEL_OS_LOG_OPEN_H

#include <stdio.h>

/* Reads the environment once, opens the first candidate path that opens and
 * writes the header there; null (header on the standard output) when none. */
FILE *os_log_open(void);

#endif
