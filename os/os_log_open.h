/* Choosing the log's destination at start and writing the log's header. */
#ifndef BRIZEL_OS_LOG_OPEN_H
#define BRIZEL_OS_LOG_OPEN_H

#include <stdio.h>

/* The longest candidate path and a generated name, with its terminator. */
enum { OS_LOG_PATH_SIZE = 1024 + 64 };

/* Reads the environment once and writes the header into the first candidate
 * path that opens and takes it, whose name goes to path (OS_LOG_PATH_SIZE
 * bytes); null, with path empty and the header on the standard output, when
 * none does. */
FILE *os_log_open(char *path);

#endif
