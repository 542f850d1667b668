/* Waits for board events, and their wake, cancel and count. */
#ifndef BRIZEL_WAIT_H
#define BRIZEL_WAIT_H

#include "driver/dev_data.h"

int32_t wait_svc_event(dev_data *dev, void *arg);
int32_t wait_svc_cancel(dev_data *dev, void *arg);
int32_t wait_svc_status(dev_data *dev, void *arg);

/* sem: the device semaphore the caller holds; given up while sleeping. */
int32_t wait_event(dev_data *dev, wait_req *req, os_sem_t *sem);
/* What a wake pass is for: a wait ends when one of its masks meets the
 * pass's mask of the same kind. */
typedef struct wait_events {
    uint32_t main = 0;
    uint32_t board = 0;
    uint32_t spare_1 = 0;
    uint32_t spare_2 = 0;
} wait_events;

/* Ends the waits the events meet with the completion status; returns how
 * many. wait_wake takes the register lock, wait_wake_locked is for a caller
 * that holds it (the interrupt routine and its wake passes). */
int32_t wait_wake(dev_data *dev, uint32_t status, wait_events events);
int32_t wait_wake_locked(dev_data *dev, uint32_t status, wait_events events);
int32_t wait_cancel_all(dev_data *dev);

#endif
