// Open counting under the device semaphore, with the share rule: the first
// opener decides whether the board may be shared.
#include "driver/open.h"

#include "board/brizel.h"
#include "driver/wait.h"
#include "os/os_irq.h"

int32_t dev_open(dev_data *dev)
{
    int32_t st = irq_enable(dev, 0);
    if (st == 0) {
        board_initialize(dev);
        return 0;
    }
    dev_close(dev);
    return st;
}

int32_t dev_close(dev_data *dev)
{
    board_initialize(dev);
    wait_cancel_all(dev);
    irq_disable(dev, 0);
    return 0;
}

int32_t zmr_open(dev_data *dev, int32_t share)
{
    int32_t st = os_sem_lock(&dev->sem);
    if (st != 0)
        return st;
    if (dev->open_count == 0) {
        st = dev_open(dev);
        if (st == 0) {
            dev->open_count = 1;
            dev->share = share;
        }
    } else if (share && dev->share) {
        ++dev->open_count;
    } else {
        st = BRIZEL_E_BUSY;
    }
    os_sem_unlock(&dev->sem);
    return st;
}

int32_t zmr_close(dev_data *dev)
{
    // When the semaphore wait itself fails nothing is counted: running the
    // last-close routine unguarded could race another opener.
    int32_t st = os_sem_lock(&dev->sem);
    if (st != 0)
        return st;
    if (dev->open_count > 0)
        --dev->open_count;
    if (dev->open_count == 0)
        dev_close(dev);
    os_sem_unlock(&dev->sem);
    return 0;
}
