/* Waits for board events, and their wake, cancel and count. */
#ifndef BRIZEL_WAIT_H
#define BRIZEL_WAIT_H

#include "driver/dev_data.h"

int32_t wait_svc_event(dev_data *dev, void *arg);
int32_t wait_svc_cancel(dev_data *dev, void *arg);
int32_t wait_svc_status(dev_data *dev, void *arg);

/* sem: the device semaphore the caller holds; given up while sleeping. */
int32_t wait_event(dev_data *dev, wait_req *req, os_sem_t *sem);
/* lock 0: the caller already holds the register lock. */
int32_t wait_wake(dev_data *dev, uint32_t status, uint32_t m_main, uint32_t m_board,
                  uint32_t m_spare1, uint32_t m_spare2, int lock);
int32_t wait_cancel_all(dev_data *dev);

#endif
