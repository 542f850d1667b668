/* The information device: a short text about the library and its boards. */
#ifndef BRIZEL_INFO_H
#define BRIZEL_INFO_H

#include <stdint.h>

#define INFO_TEXT_SIZE 1024

int32_t info_open(void);
int32_t info_close(void);
int32_t info_ioctl(int32_t request, void *arg);
int32_t info_read(void *buf, uint32_t len);
int32_t info_init(void);
int32_t info_append(int32_t status, const char *piece);
void info_log(void);
/* 1 for a WOW64 process, 2 otherwise. */
int32_t os_wow64_check(void);

#endif
