/* The per-board device context and the records embedded in it. */
#ifndef BRIZEL_DEV_DATA_H
#define BRIZEL_DEV_DATA_H

#include <stdint.h>

#include "brizel_qor.h"
#include "os/os_event.h"
#include "os/os_sem.h"
#include "os/os_thread.h"
#include "plx/plx_api.h"

struct dev_data;

#define BAR_COUNT 6

/* One PCI base address register; all zero before setup and after release. */
typedef struct bar_data {
    int32_t index;
    int32_t cfg_offset;
    uint32_t bar_value;
    uint32_t flags;
    int32_t io_space;
    uint32_t phys_addr;
    uint32_t size;
    int32_t writable;
    int32_t mapped;
    void *user_addr;
    struct dev_data *dev;
} bar_data;

/* One blocked wait, in the waiting thread's frame. */
typedef struct wait_node {
    wait_req *req;
    os_event_t event;
    int64_t start;
    struct wait_node *next;
} wait_node;

/* The interrupt thread's notification block. */
typedef struct irq_notify_block {
    int32_t registered;
    PLX_NOTIFY_OBJECT notify;
    os_thread_t thread;
    os_sem_t start_signal;
    os_sem_t end_signal;
} irq_notify_block;

/* The interrupt service of one board (os/os_irq.cpp), read and written
 * atomically. The thread runs its loop while the state is IRQ_RUNNING.
 *   detached -> idle           at attach
 *   idle -> running            the first user's start
 *   running -> stopping        a stop: the cancel ends the thread's wait
 *   stopping -> ended          the thread has left its loop
 *   ended -> idle              the stopper released the block
 *   stopping -> stuck          the stop gave up waiting; the block stays
 *   stuck -> stopping, ended   a retried stop, or the thread ending late
 *   any -> detached            at detach, once no thread may run */
typedef enum irq_state {
    IRQ_DETACHED,
    IRQ_IDLE,
    IRQ_RUNNING,
    IRQ_STOPPING,
    IRQ_ENDED,
    IRQ_STUCK
} irq_state;

/* A run of failures of one kit call at one site of one board, all with the
 * same status (os/os_plx_fail.cpp). A free slot has no function. */
enum { PLX_FAIL_MESSAGE = 96, PLX_FAIL_RUNS = 32 };
typedef struct plx_fail_run {
    const char *function;
    char message[PLX_FAIL_MESSAGE];
    int32_t status;
    int32_t failures;
    int32_t reported; /* failures reported in full: 1, or 0 on a board gone */
} plx_fail_run;

typedef struct dev_data {
    int32_t index;
    int32_t type;
    const char *name;
    int32_t share;
    int32_t open_count;
    PLX_DEVICE_KEY key;
    int32_t plx_open;
    PLX_DEVICE_OBJECT plx_dev;
    os_spinlock_t reg_lock;
    os_sem_t sem;
    bar_data bar[BAR_COUNT];
    wait_node *wait_list;
    irq_notify_block irq;
    int32_t irq_state; /* an irq_state */
    uint32_t irq_users;
    /* Board registers inside the BAR2 mapping; null until attach. */
    volatile uint8_t *reg_control;
    volatile uint32_t *reg_time_count;
    volatile uint32_t *reg_event_enable;
    volatile uint32_t *reg_event_status;
    volatile uint32_t *reg_14;
    volatile uint32_t *reg_1c;
    volatile uint32_t *reg_0c;
    /* 1 once the interrupt thread found the board off the bus, until unload;
     * read and written atomically, set under the register lock. */
    int32_t gone;
    /* Open runs in fail_runs, read without the lock so that a success
     * costs nothing while none is open; the runs under the register lock. */
    int32_t fail_runs_open;
    plx_fail_run fail_runs[PLX_FAIL_RUNS];
} dev_data;

/* Signature of every IOCTL service: the board and the private block copy. */
typedef int32_t (*ioctl_service_t)(dev_data *dev, void *arg);

static inline void dev_reg_lock(dev_data *dev) { os_spinlock_lock(&dev->reg_lock); }
static inline void dev_reg_unlock(dev_data *dev) { os_spinlock_unlock(&dev->reg_lock); }

static inline bool dev_gone(const dev_data *dev)
{
    return __atomic_load_n(&dev->gone, __ATOMIC_ACQUIRE) != 0;
}

#endif
