#ifndef BRIZEL_IOCTL_H
#define BRIZEL_IOCTL_H

#include "driver/dev_data.h"

typedef struct ioctl_entry {
    uint32_t code;
    ioctl_service_t service;
} ioctl_entry;

/* The library's requests by number, ended by {0xFFFFFFFF, no service};
 * visible so that its test can read the entries. */
extern const ioctl_entry ioctl_list[];
extern int32_t ioctl_count; /* set by zmr_ioctl_init */

int32_t zmr_ioctl_init(void);
int32_t _common_ioctl(dev_data *dev, uint32_t code, void *arg);
/* How many bytes of the caller's block the dispatcher copies for this code,
 * in (BRIZEL_IOCTL_IN, before the service) or out (BRIZEL_IOCTL_OUT, after
 * a success); 0 where it refuses the code or copies nothing that way. */
uint32_t zmr_ioctl_copied(uint32_t code, const void *arg, uint32_t direction);
/* The list check over any table, so that tests can show its refusals. */
int32_t zmr_ioctl_check(const ioctl_entry *list, int32_t *count);

#endif
