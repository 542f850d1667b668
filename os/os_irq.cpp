/* The interrupt service: bridge enables, interrupt users, and the thread that
 * turns PLX notifications into wake passes. */
#include "os/os_irq.h"

#include "os/os_init.h"

#include <stdio.h>
#include <string.h>

#include "board/brizel.h"
#include "driver/wait.h"
#include "os/os_error.h"
#include "os/os_log.h"
#include "os/os_reg.h"
#include "os/os_time.h"

static const char irq_source[] = "..\\os_irq";

/* Values of the block's stop flag. The thread stores IRQ_ENDED just before it
 * releases the end signal, so a stopper can bound its wait by polling. */
enum { IRQ_RUN = 0, IRQ_STOP = 1, IRQ_ENDED = 2 };

/* 1 ms polls: how long a stop waits for the thread to end. */
enum { IRQ_STOP_POLLS = 5000 };

static int32_t irq_report(dev_data *dev, const char *format, const char *function,
                          PLX_STATUS status, int line)
{
    char message[96];
    snprintf(message, sizeof message, format, (int)dev->index);
    return os_error_report_plx(message, function, status, &dev->key, line, irq_source);
}

static void irq_record(PLX_INTERRUPT *intr, uint8_t sources)
{
    memset(intr, 0, sizeof *intr);
    intr->sources = sources;
}

int32_t zmr_endian_init(dev_data *dev)
{
    uint16_t id = os_reg_pci_read_16(dev, 1, 0x02);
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

static const char irq_enable_failure[] = "Interrupt enable failure on device %d.";

static PLX_STATUS irq_bridge_enable_call(dev_data *dev)
{
    PLX_INTERRUPT intr;
    irq_record(&intr, PLX_INT_PCI_MAIN | PLX_INT_PCI_ABORT | PLX_INT_LOCAL_1);
    return PlxPci_InterruptEnable(&dev->plx_dev, &intr);
}

int32_t irq_bridge_enable(dev_data *dev)
{
    PLX_STATUS status = irq_bridge_enable_call(dev);
    if (status != PLX_STATUS_OK)
        return irq_report(dev, irq_enable_failure, "PlxPci_InterruptEnable", status, __LINE__);
    return 0;
}

int32_t irq_bridge_disable_all(dev_data *dev, int lock)
{
    PLX_INTERRUPT intr;
    memset(&intr, 0xFF, sizeof intr);
    if (lock) dev_reg_lock(dev);
    PLX_STATUS status = PlxPci_InterruptDisable(&dev->plx_dev, &intr);
    if (lock) dev_reg_unlock(dev);
    if (status != PLX_STATUS_OK)
        return irq_report(dev, "Interrupt disable failure on device %d.",
                          "PlxPci_InterruptDisable", status, __LINE__);
    return 0;
}

int32_t irq_local_disable(dev_data *dev)
{
    PLX_INTERRUPT intr;
    irq_record(&intr, PLX_INT_LOCAL_1);
    dev_reg_lock(dev);
    PLX_STATUS status = PlxPci_InterruptDisable(&dev->plx_dev, &intr);
    dev_reg_unlock(dev);
    if (status != PLX_STATUS_OK)
        return irq_report(dev, "Local interrupt disable failure on device %d.",
                          "PlxPci_InterruptDisable", status, __LINE__);
    return 0;
}

int32_t irq_local_enable(dev_data *dev)
{
    PLX_INTERRUPT intr;
    irq_record(&intr, PLX_INT_LOCAL_1);
    dev_reg_lock(dev);
    PLX_STATUS status = PlxPci_InterruptEnable(&dev->plx_dev, &intr);
    dev_reg_unlock(dev);
    if (status != PLX_STATUS_OK)
        return irq_report(dev, "Local interrupt enable failure on device %d.",
                          "PlxPci_InterruptEnable", status, __LINE__);
    return 0;
}

int32_t irq_notify_register(dev_data *dev)
{
    PLX_INTERRUPT intr;
    irq_record(&intr, PLX_INT_PCI_MAIN | PLX_INT_PCI_ABORT | PLX_INT_LOCAL_1 | PLX_INT_DMA_0 |
                          PLX_INT_DMA_1);
    PLX_STATUS status = PlxPci_NotificationRegisterFor(&dev->plx_dev, &intr, &dev->irq.notify);
    if (status != PLX_STATUS_OK)
        return irq_report(dev, "Interrupt notification request failure on device %d.",
                          "PlxPci_NotificationRegisterFor", status, __LINE__);
    dev->irq.registered = 1;
    return 0;
}

static bool irq_stop_requested(irq_notify_block *block)
{
    return __atomic_load_n(&block->stop, __ATOMIC_ACQUIRE) != IRQ_RUN;
}

/* Register lock held for the whole decode, so board_isr and the wake passes
 * cannot interleave with other register accesses or list changes. */
static void irq_decode(dev_data *dev, uint8_t sources)
{
    dev_reg_lock(dev);
    if (sources & PLX_INT_DMA_0)
        wait_wake(dev, BRIZEL_WAIT_DONE, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA0, 0, 0, 0, 0);
    if (sources & PLX_INT_DMA_1)
        wait_wake(dev, BRIZEL_WAIT_DONE, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_DMA1, 0, 0, 0, 0);
    if (sources & PLX_INT_LOCAL_MASK) {
        board_isr(dev);
        wait_wake(dev, BRIZEL_WAIT_DONE, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_BOARD, 0, 0, 0, 0);
    }
    if (!(sources & (PLX_INT_DMA_0 | PLX_INT_DMA_1 | PLX_INT_LOCAL_MASK)))
        wait_wake(dev, BRIZEL_WAIT_DONE, BRIZEL_WAIT_MAIN_IRQ | BRIZEL_WAIT_MAIN_OTHER, 0, 0, 0, 0);
    dev_reg_unlock(dev);
}

/* A run of failures of one of the thread's kit calls. Only the first of a
 * run is reported, and its end once; a board that stops answering fails
 * every call of every cycle, which would otherwise fill the log. */
typedef struct irq_failure_run {
    int32_t failures;
    int32_t pause_ms;
} irq_failure_run;

enum { IRQ_PAUSE_FIRST_MS = 2, IRQ_PAUSE_MAX_MS = 100 };

static int32_t irq_run_failed(dev_data *dev, irq_failure_run *run, const char *format,
                              const char *function, PLX_STATUS status, int line, int32_t result)
{
    if (run->failures++ == 0) return irq_report(dev, format, function, status, line);
    return result;
}

/* After a failed wait or status call: the retries pause longer each time, so
 * a call that keeps failing does not spin at the highest priority. Bounded,
 * so a stop asked meanwhile still ends the thread soon. */
static void irq_run_pause(irq_failure_run *run)
{
    run->pause_ms = run->pause_ms == 0 ? IRQ_PAUSE_FIRST_MS : run->pause_ms * 2;
    if (run->pause_ms > IRQ_PAUSE_MAX_MS) run->pause_ms = IRQ_PAUSE_MAX_MS;
    os_time_sleep_ms(run->pause_ms);
}

static void irq_run_succeeded(dev_data *dev, irq_failure_run *run, const char *function)
{
    if (run->failures == 0) return;
    os_printf("%s: %s on device %d works again after %ld failures.\n", BRIZEL_DEVICE_NAME,
              function, (int)dev->index, (long)run->failures);
    *run = irq_failure_run{};
}

static int32_t irq_thread(void *arg)
{
    dev_data *dev = static_cast<dev_data *>(arg);
    irq_notify_block *block = &dev->irq;
    int32_t result = 0;
    irq_failure_run enable_run = {}, wait_run = {}, status_run = {};

    os_sem_unlock(&block->start_signal);
    for (;;) {
        /* The enable needs no pause of its own: the wait that follows
         * blocks, or pauses when it fails too. */
        PLX_STATUS status = irq_bridge_enable_call(dev);
        if (status != PLX_STATUS_OK)
            result = irq_run_failed(dev, &enable_run, irq_enable_failure,
                                    "PlxPci_InterruptEnable", status, __LINE__, result);
        else
            irq_run_succeeded(dev, &enable_run, "PlxPci_InterruptEnable");
        if (irq_stop_requested(block)) break;

        status = PlxPci_NotificationWait(&dev->plx_dev, &block->notify, PLX_TIMEOUT_INFINITE);
        if (status != PLX_STATUS_OK) {
            if (irq_stop_requested(block)) break;
            result = irq_run_failed(dev, &wait_run, "Notification wait failure on device %d.",
                                    "PlxPci_NotificationWait", status, __LINE__, result);
            irq_run_pause(&wait_run);
            continue;
        }
        irq_run_succeeded(dev, &wait_run, "PlxPci_NotificationWait");

        PLX_INTERRUPT fired;
        irq_record(&fired, 0);
        status = PlxPci_NotificationStatus(&dev->plx_dev, &block->notify, &fired);
        if (status != PLX_STATUS_OK) {
            if (irq_stop_requested(block)) break;
            result = irq_run_failed(dev, &status_run, "Notification status failure on device %d.",
                                    "PlxPci_NotificationStatus", status, __LINE__, result);
            irq_run_pause(&status_run);
            continue;
        }
        irq_run_succeeded(dev, &status_run, "PlxPci_NotificationStatus");
        irq_decode(dev, fired.sources);
    }

    /* Last touch of the device but the end signal. */
    __atomic_store_n(&block->stop, IRQ_ENDED, __ATOMIC_RELEASE);
    os_sem_unlock(&block->end_signal);
    return result;
}

/* Cancels a registered notification; the flag stays set when that fails. */
static void irq_notify_cancel(dev_data *dev, int line)
{
    irq_notify_block *block = &dev->irq;
    if (!block->registered) return;
    PLX_STATUS status = PlxPci_NotificationCancel(&dev->plx_dev, &block->notify);
    if (status == PLX_STATUS_OK)
        block->registered = 0;
    else
        irq_report(dev, "Interrupt notification calcel failure on index %d.",
                   "PlxPci_NotificationCancel", status, line);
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

static bool irq_thread_ended(irq_notify_block *block)
{
    for (int polls = 0;; polls++) {
        if (__atomic_load_n(&block->stop, __ATOMIC_ACQUIRE) == IRQ_ENDED) return true;
        if (polls == IRQ_STOP_POLLS) return false;
        os_time_sleep_ms(1);
    }
}

/* Stops the thread with a bounded wait. True when it ended and the block is
 * cleared; false leaves the block to the thread that may still run. */
static bool irq_thread_end(dev_data *dev)
{
    irq_notify_block *block = &dev->irq;
    int32_t running = IRQ_RUN;
    __atomic_compare_exchange_n(&block->stop, &running, IRQ_STOP, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    irq_notify_cancel(dev, __LINE__);

    if (!irq_thread_ended(block)) {
        char message[64];
        snprintf(message, sizeof message, "Interrupt thread did not end on device %d.",
                 (int)dev->index);
        os_error_report(message, "irq_thread_stop", BRIZEL_E_TIMEDOUT, __LINE__, irq_source);
        /* A thread still in its loop may have enabled them again. */
        (void)irq_bridge_disable_all(dev, 1);
        return false;
    }
    /* Released right after the flag: the thread is done with the block. */
    (void)os_sem_lock(&block->end_signal);
    os_thread_wait_end(&block->thread, IRQ_EXIT_WAIT_MS);
    irq_block_release(dev);
    /* A stop that came during a decode pass lets the thread enable the
     * sources once more on its way out. */
    (void)irq_bridge_disable_all(dev, 1);
    return true;
}

int32_t irq_thread_start(dev_data *dev)
{
    irq_notify_block *block = &dev->irq;
    memset(block, 0, sizeof *block);

    int32_t status = os_sem_create_qty(&block->start_signal, 1, 0);
    if (status == 0) status = os_sem_create_qty(&block->end_signal, 1, 0);
    if (status == 0) status = irq_notify_register(dev);
    if (status == 0) status = os_thread_create(&block->thread, irq_thread, dev);
    if (status != 0) {
        /* No thread runs the body: undo everything. */
        irq_notify_cancel(dev, __LINE__);
        irq_block_release(dev);
        return status;
    }

    status = os_sem_lock(&block->start_signal);
    if (status != 0 && !irq_thread_end(dev)) {
        /* Keep the running thread known, so nothing clears its block. */
        dev_reg_lock(dev);
        dev->irq_thread_active = 1;
        dev_reg_unlock(dev);
    }
    return status;
}

void irq_thread_stop(dev_data *dev)
{
    (void)irq_thread_end(dev);
}

static void irq_state_clear(dev_data *dev)
{
    memset(&dev->irq, 0, sizeof dev->irq);
    dev->irq_thread_active = 0;
    dev->irq_users = 0;
    dev->irq_prepared = 0;
}

int32_t irq_attach(dev_data *dev)
{
    irq_state_clear(dev);
    dev->irq_prepared = 1;
    (void)irq_bridge_disable_all(dev, 1);
    return 0;
}

void irq_detach(dev_data *dev)
{
    if (dev == nullptr) return;
    /* Unload with the board still open: the thread must be gone first. At
     * process exit it already is, and nothing may wait for it. */
    if (dev->irq_thread_active && !os_init_process_exit() && !irq_thread_end(dev)) return;
    /* A device that was never attached (not opened, or not ours) is left to
     * whoever owns it. */
    if (dev->irq_prepared) (void)irq_bridge_disable_all(dev, 0);
    irq_state_clear(dev);
}

int32_t irq_enable(dev_data *dev, uint32_t user)
{
    if (user != 0) return BRIZEL_E_INVAL;

    int32_t status = 0;
    dev_reg_lock(dev);
    uint32_t before = dev->irq_users;
    dev->irq_users |= 1u << user;
    if (before == 0) {
        /* A thread whose earlier stop timed out must end before a new start. */
        bool stale = dev->irq_thread_active != 0;
        (void)irq_bridge_disable_all(dev, 0);
        dev_reg_unlock(dev);
        bool ended = !stale || irq_thread_end(dev);
        if (stale && ended) {
            dev_reg_lock(dev);
            dev->irq_thread_active = 0;
            dev_reg_unlock(dev);
        }
        status = ended ? irq_thread_start(dev) : BRIZEL_E_BUSY;
        dev_reg_lock(dev);
        if (status == 0) {
            dev->irq_thread_active = 1;
            (void)irq_bridge_enable(dev);
        }
    }
    dev_reg_unlock(dev);
    return status;
}

void irq_disable(dev_data *dev, uint32_t user)
{
    if (user != 0) return;

    dev_reg_lock(dev);
    dev->irq_users &= ~(1u << user);
    if (dev->irq_users == 0) {
        (void)irq_bridge_disable_all(dev, 0);
        if (dev->irq_thread_active) {
            dev_reg_unlock(dev);
            bool ended = irq_thread_end(dev);
            dev_reg_lock(dev);
            if (ended) dev->irq_thread_active = 0;
        }
    }
    dev_reg_unlock(dev);
}
