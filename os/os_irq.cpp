/* The interrupt service: bridge enables, interrupt users, and the thread that
 * turns PLX notifications into wake passes. */
#include "os/os_irq.h"

#include "os/os_init.h"

#include <stdio.h>
#include <string.h>

#include "board/brizel.h"
#include "driver/wait.h"
#include "os/os_error.h"
#include "os/os_fault.h"
#include "os/os_log.h"
#include "os/os_plx_fail.h"
#include "os/os_plx.h"
#include "os/os_reg.h"
#include "os/os_time.h"

static const char irq_source[] = "..\\os_irq";

/* 1 ms polls: how long a stop waits for the thread to end. */
enum { IRQ_STOP_POLLS = 5000 };

/* Every kit call of the service on the board: reported once per run of
 * failures, its messages formatted with the board's slot. */
static int32_t irq_outcome(dev_data *dev, PLX_STATUS status, const char *function,
                           const char *format, int line)
{
    return os_plx_outcome(dev, status, function, line, irq_source, format, (int)dev->index);
}

static void irq_record(PLX_INTERRUPT *intr, uint8_t sources)
{
    memset(intr, 0, sizeof *intr);
    intr->sources = sources;
}

int32_t zmr_endian_init(dev_data *dev)
{
    uint16_t id = os_reg_pci_read_16(dev, 0x02);
    switch (id) {
    case 0x9056:
    case 0x906E:
    case 0x9080:
    case 0x9656: {
        uint8_t *bridge = static_cast<uint8_t *>(dev->bar[0].user_addr);
        /* Without a BAR0 mapping there is no register to write. */
        if (bridge != nullptr) os_reg_mem_write_8(dev, bridge + 0x0C, 0);
        return 0;
    }
    default:
        os_printf("%d. zmr_endian_init: PLX device not supported: 0x%04lX)\n", __LINE__,
                  (unsigned long)id);
        return BRIZEL_E_OPNOTSUPP;
    }
}

/* Switching a set of the bridge's sources: one kit call, enable or disable,
 * on a record that holds the set in byte 4, or sixty 0xFF bytes for every
 * source. */
typedef enum irq_switch { IRQ_SWITCH_ON, IRQ_SWITCH_OFF } irq_switch;

enum {
    IRQ_SOURCES_BRIDGE = PLX_INT_PCI_MAIN | PLX_INT_PCI_ABORT | PLX_INT_LOCAL_1,
    IRQ_SOURCES_NOTIFY = IRQ_SOURCES_BRIDGE | PLX_INT_DMA_0 | PLX_INT_DMA_1,
    IRQ_SOURCES_LOCAL = PLX_INT_LOCAL_1,
    IRQ_SOURCES_ALL = 0xFF
};

static const char irq_enable_failure[] = "Interrupt enable failure on device %d.";

static PLX_STATUS irq_switch_call(dev_data *dev, irq_switch how, uint8_t sources)
{
    PLX_INTERRUPT intr;
    if (sources == IRQ_SOURCES_ALL)
        memset(&intr, 0xFF, sizeof intr);
    else
        irq_record(&intr, sources);
    return how == IRQ_SWITCH_ON ? os_plx_interrupt_enable(dev, &intr)
                                : os_plx_interrupt_disable(dev, &intr);
}

static const char *irq_switch_function(irq_switch how)
{
    return how == IRQ_SWITCH_ON ? "PlxPci_InterruptEnable" : "PlxPci_InterruptDisable";
}

static int32_t irq_switch_report(dev_data *dev, irq_switch how, PLX_STATUS status,
                                 const char *format, int line)
{
    return irq_outcome(dev, status, irq_switch_function(how), format, line);
}

/* The caller holds the register lock, or needs none. */
static int32_t irq_switch_locked(dev_data *dev, irq_switch how, uint8_t sources,
                                 const char *format, int line)
{
    return irq_switch_report(dev, how, irq_switch_call(dev, how, sources), format, line);
}

/* The register lock held around the call, not around its report. */
static int32_t irq_switch_sources(dev_data *dev, irq_switch how, uint8_t sources,
                                  const char *format, int line)
{
    dev_reg_lock(dev);
    PLX_STATUS status = irq_switch_call(dev, how, sources);
    dev_reg_unlock(dev);
    return irq_switch_report(dev, how, status, format, line);
}

int32_t irq_bridge_enable(dev_data *dev)
{
    return irq_switch_locked(dev, IRQ_SWITCH_ON, IRQ_SOURCES_BRIDGE, irq_enable_failure,
                             __LINE__);
}

static const char irq_disable_failure[] = "Interrupt disable failure on device %d.";

int32_t irq_bridge_disable_all(dev_data *dev)
{
    return irq_switch_sources(dev, IRQ_SWITCH_OFF, IRQ_SOURCES_ALL, irq_disable_failure,
                              __LINE__);
}

int32_t irq_bridge_disable_all_locked(dev_data *dev)
{
    return irq_switch_locked(dev, IRQ_SWITCH_OFF, IRQ_SOURCES_ALL, irq_disable_failure,
                             __LINE__);
}

int32_t irq_local_disable(dev_data *dev)
{
    return irq_switch_sources(dev, IRQ_SWITCH_OFF, IRQ_SOURCES_LOCAL,
                              "Local interrupt disable failure on device %d.", __LINE__);
}

int32_t irq_local_enable(dev_data *dev)
{
    return irq_switch_sources(dev, IRQ_SWITCH_ON, IRQ_SOURCES_LOCAL,
                              "Local interrupt enable failure on device %d.", __LINE__);
}

int32_t irq_notify_register(dev_data *dev)
{
    PLX_INTERRUPT intr;
    irq_record(&intr, IRQ_SOURCES_NOTIFY);
    PLX_STATUS status = os_plx_notification_register_for(dev, &intr, &dev->irq.notify);
    if (status == PLX_STATUS_OK) dev->irq.registered = 1;
    return irq_outcome(dev, status, "PlxPci_NotificationRegisterFor",
                       "Interrupt notification request failure on device %d.", __LINE__);
}

static irq_state irq_state_get(const dev_data *dev)
{
    return (irq_state)__atomic_load_n(&dev->irq_state, __ATOMIC_ACQUIRE);
}

static void irq_state_set(dev_data *dev, irq_state state)
{
    __atomic_store_n(&dev->irq_state, (int32_t)state, __ATOMIC_RELEASE);
}

/* From one state to another, if it still is the first. */
static bool irq_state_move(dev_data *dev, irq_state from, irq_state to)
{
    int32_t expected = (int32_t)from;
    return __atomic_compare_exchange_n(&dev->irq_state, &expected, (int32_t)to, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

/* A thread was started and its block not yet released. */
static bool irq_thread_started(irq_state state)
{
    return state != IRQ_DETACHED && state != IRQ_IDLE;
}

/* Anything but running asks the thread to leave its loop. */
static bool irq_stop_requested(const dev_data *dev) { return irq_state_get(dev) != IRQ_RUNNING; }

/* One wake pass for main events, register lock held. */
static void irq_wake_main(dev_data *dev, uint32_t main)
{
    wait_wake_locked(dev, BRIZEL_WAIT_DONE, wait_events{.main = main});
}

/* Register lock held for the whole decode, so board_isr and the wake passes
 * cannot interleave with other register accesses or list changes. */
static void irq_decode(dev_data *dev, uint8_t sources)
{
    dev_reg_lock(dev);
    if (sources & PLX_INT_DMA_0)
        irq_wake_main(dev, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA0);
    if (sources & PLX_INT_DMA_1)
        irq_wake_main(dev, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA1);
    if (sources & PLX_INT_LOCAL_MASK) {
        board_isr(dev);
        irq_wake_main(dev, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_BOARD);
    }
    if (!(sources & (PLX_INT_DMA_0 | PLX_INT_DMA_1 | PLX_INT_LOCAL_MASK)))
        irq_wake_main(dev, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_OTHER);
    dev_reg_unlock(dev);
}

/* A board taken off the bus answers with all ones: from then on its waits
 * could only end by a cancel that nobody knows to send. So they end now, as
 * at the last close, and new ones are refused until the unload. One mark
 * and one pass under the register lock: no wait can be linked between. */
static void irq_board_check(dev_data *dev)
{
    if (dev_gone(dev) || os_reg_pci_answers(dev)) return;
    dev_reg_lock(dev);
    __atomic_store_n(&dev->gone, 1, __ATOMIC_RELEASE);
    (void)wait_cancel_all(dev);
    dev_reg_unlock(dev);
    os_printf("%s: Device %d (PCI bus %u, slot %u, function %u) does not answer: its vendor ID "
              "reads 0xFFFF. Its waits are cancelled and new ones refused until unload.\n",
              BRIZEL_DEVICE_NAME, (int)dev->index, (unsigned)dev->key.bus,
              (unsigned)dev->key.slot, (unsigned)dev->key.function);
}

/* Failures in a row of one of the thread's kit calls. The first asks
 * whether the board still answers; the retries after a failed wait or
 * status call pause longer each time, so that a call that keeps failing
 * does not spin at the highest priority, and bounded, so that a stop asked
 * meanwhile still ends the thread soon. */
typedef struct irq_retry {
    int32_t failures;
    int32_t pause_ms;
} irq_retry;

enum { IRQ_PAUSE_FIRST_MS = 2, IRQ_PAUSE_MAX_MS = 100 };

/* True when the call worked. A failure's report, made or not, is the
 * thread's result. */
static bool irq_thread_call(dev_data *dev, irq_retry *retry, PLX_STATUS status,
                            const char *function, const char *format, int line, int32_t *result)
{
    int32_t reported = irq_outcome(dev, status, function, format, line);
    if (status == PLX_STATUS_OK) {
        *retry = irq_retry{};
        return true;
    }
    *result = reported;
    if (retry->failures++ == 0) irq_board_check(dev);
    return false;
}

static void irq_retry_pause(irq_retry *retry)
{
    retry->pause_ms = retry->pause_ms == 0 ? IRQ_PAUSE_FIRST_MS : retry->pause_ms * 2;
    if (retry->pause_ms > IRQ_PAUSE_MAX_MS) retry->pause_ms = IRQ_PAUSE_MAX_MS;
    os_time_sleep_ms(retry->pause_ms);
}

static int32_t irq_thread(void *arg)
{
    dev_data *dev = static_cast<dev_data *>(arg);
    irq_notify_block *block = &dev->irq;
    int32_t result = 0;
    irq_retry enable_retry = {}, wait_retry = {}, status_retry = {};

    os_sem_unlock(&block->start_signal);
    for (;;) {
        /* The enable needs no pause of its own: the wait that follows
         * blocks, or pauses when it fails too. */
        PLX_STATUS status = irq_switch_call(dev, IRQ_SWITCH_ON, IRQ_SOURCES_BRIDGE);
        (void)irq_thread_call(dev, &enable_retry, status, "PlxPci_InterruptEnable",
                              irq_enable_failure, __LINE__, &result);
        if (irq_stop_requested(dev)) break;

        status = os_plx_notification_wait(dev, &block->notify, PLX_TIMEOUT_INFINITE);
        if (status != PLX_STATUS_OK && irq_stop_requested(dev)) break;
        if (!irq_thread_call(dev, &wait_retry, status, "PlxPci_NotificationWait",
                             "Notification wait failure on device %d.", __LINE__, &result)) {
            irq_retry_pause(&wait_retry);
            continue;
        }

        PLX_INTERRUPT fired;
        irq_record(&fired, 0);
        status = os_plx_notification_status(dev, &block->notify, &fired);
        if (status != PLX_STATUS_OK && irq_stop_requested(dev)) break;
        if (!irq_thread_call(dev, &status_retry, status, "PlxPci_NotificationStatus",
                             "Notification status failure on device %d.", __LINE__, &result)) {
            irq_retry_pause(&status_retry);
            continue;
        }
        irq_decode(dev, fired.sources);
    }

    /* The end signal, then the state as the last touch of the record: a
     * stopper that sees IRQ_ENDED may release the block at once. */
    os_sem_unlock(&block->end_signal);
    os_fault_stall(OS_FAULT_IRQ_END_STALL);
    irq_state_set(dev, IRQ_ENDED);
    return result;
}

/* Cancels a registered notification; the flag stays set when that fails. */
static void irq_notify_cancel(dev_data *dev, int line)
{
    irq_notify_block *block = &dev->irq;
    if (!block->registered) return;
    PLX_STATUS status = os_plx_notification_cancel(dev, &block->notify);
    if (status == PLX_STATUS_OK) block->registered = 0;
    (void)irq_outcome(dev, status, "PlxPci_NotificationCancel",
                      "Interrupt notification calcel failure on index %d.", line);
}

/* Releases what a start created; only while no thread runs on the block. */
static void irq_block_release(dev_data *dev)
{
    irq_notify_block *block = &dev->irq;
    os_thread_destroy(&block->thread);
    os_sem_destroy(&block->start_signal);
    os_sem_destroy(&block->end_signal);
    memset(block, 0, sizeof *block);
}

/* Bound on the wait for a stopped thread to leave the library's code. */
enum { IRQ_EXIT_WAIT_MS = 200 };

static bool irq_thread_ended(const dev_data *dev)
{
    for (int polls = 0;; polls++) {
        if (irq_state_get(dev) == IRQ_ENDED) return true;
        if (polls == IRQ_STOP_POLLS) return false;
        os_time_sleep_ms(1);
    }
}

/* Stops a thread that was started (running, or stuck after an earlier stop
 * that gave up) with a bounded wait. True when it ended and the service is
 * idle again; false leaves the block to the thread, which may still run. */
static bool irq_thread_end(dev_data *dev)
{
    irq_notify_block *block = &dev->irq;
    if (!irq_state_move(dev, IRQ_RUNNING, IRQ_STOPPING))
        (void)irq_state_move(dev, IRQ_STUCK, IRQ_STOPPING);
    irq_notify_cancel(dev, __LINE__);

    if (!irq_thread_ended(dev) && irq_state_move(dev, IRQ_STOPPING, IRQ_STUCK)) {
        char message[64];
        snprintf(message, sizeof message, "Interrupt thread did not end on device %d.",
                 (int)dev->index);
        os_error_report(message, "irq_thread_stop", BRIZEL_E_TIMEDOUT, __LINE__, irq_source);
        /* A thread still in its loop may have enabled them again. */
        (void)irq_bridge_disable_all(dev);
        return false;
    }
    /* Released before the state: the thread is done with the block. */
    (void)os_sem_lock(&block->end_signal);
    os_thread_wait_end(&block->thread, IRQ_EXIT_WAIT_MS);
    irq_block_release(dev);
    irq_state_set(dev, IRQ_IDLE);
    /* A stop that came during a decode pass lets the thread enable the
     * sources once more on its way out. */
    (void)irq_bridge_disable_all(dev);
    return true;
}

int32_t irq_thread_start(dev_data *dev)
{
    irq_notify_block *block = &dev->irq;
    memset(block, 0, sizeof *block);

    int32_t status = os_sem_create_qty(&block->start_signal, 1, 0);
    if (status == 0) status = os_sem_create_qty(&block->end_signal, 1, 0);
    if (status == 0) status = irq_notify_register(dev);
    if (status == 0) {
        /* Running before the thread looks: it leaves at any other state. */
        irq_state_set(dev, IRQ_RUNNING);
        status = os_thread_create(&block->thread, irq_thread, dev);
    }
    if (status != 0) {
        /* No thread runs the body: undo everything. */
        irq_state_set(dev, IRQ_IDLE);
        irq_notify_cancel(dev, __LINE__);
        irq_block_release(dev);
        return status;
    }

    status = os_sem_lock(&block->start_signal);
    /* A thread that runs but did not say so is stopped; one that will not
     * stop stays stuck, known, so nothing clears its block. */
    if (status != 0) (void)irq_thread_end(dev);
    return status;
}

void irq_thread_stop(dev_data *dev)
{
    (void)irq_thread_end(dev);
}

static void irq_state_clear(dev_data *dev)
{
    memset(&dev->irq, 0, sizeof dev->irq);
    dev->irq_users = 0;
    irq_state_set(dev, IRQ_DETACHED);
}

int32_t irq_attach(dev_data *dev)
{
    irq_state_clear(dev);
    irq_state_set(dev, IRQ_IDLE);
    (void)irq_bridge_disable_all(dev);
    return 0;
}

irq_release irq_detach(dev_data *dev)
{
    if (dev == nullptr) return IRQ_RELEASED;
    irq_state state = irq_state_get(dev);
    /* Unload with the board still open, or with a thread an earlier stop
     * gave up on: the thread must be gone first, and whether it is comes
     * from one outcome of the stop, never from a second look at the state.
     * At process exit it already is, and nothing may wait for it. */
    if (irq_thread_started(state) && !os_init_process_exit() && !irq_thread_end(dev)) {
        os_printf("%s: Device %d stays open and in memory: its interrupt thread did not end.\n",
                  BRIZEL_DEVICE_NAME, (int)dev->index);
        return IRQ_KEPT;
    }
    /* A device that was never attached (not opened, or not ours) is left to
     * whoever owns it. */
    if (state != IRQ_DETACHED) (void)irq_bridge_disable_all_locked(dev);
    irq_state_clear(dev);
    return IRQ_RELEASED;
}

/* The first user's start of the service. A thread whose earlier stop gave
 * up must end before a new one starts. */
static int32_t irq_service_start(dev_data *dev)
{
    if (irq_thread_started(irq_state_get(dev)) && !irq_thread_end(dev)) return BRIZEL_E_BUSY;
    return irq_thread_start(dev);
}

int32_t irq_enable(dev_data *dev, uint32_t user)
{
    if (user != 0) return BRIZEL_E_INVAL;

    dev_reg_lock(dev);
    bool first = dev->irq_users == 0;
    dev->irq_users |= 1u << user;
    if (!first) {
        dev_reg_unlock(dev);
        return 0;
    }
    (void)irq_bridge_disable_all_locked(dev);
    dev_reg_unlock(dev);

    /* First user: start the service, then let the bridge's sources in. */
    int32_t status = irq_service_start(dev);
    if (status == 0) {
        dev_reg_lock(dev);
        (void)irq_bridge_enable(dev);
        dev_reg_unlock(dev);
    }
    return status;
}

void irq_disable(dev_data *dev, uint32_t user)
{
    if (user != 0) return;

    dev_reg_lock(dev);
    dev->irq_users &= ~(1u << user);
    bool last = dev->irq_users == 0;
    if (last) (void)irq_bridge_disable_all_locked(dev);
    dev_reg_unlock(dev);

    /* Last user: stop the service, or retry a stop that gave up. */
    if (last && irq_thread_started(irq_state_get(dev))) irq_thread_stop(dev);
}
