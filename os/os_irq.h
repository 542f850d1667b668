/* The interrupt service: bridge enables, interrupt users and the thread that
 * turns PLX notifications into wake passes. */
#ifndef BRIZEL_OS_IRQ_H
#define BRIZEL_OS_IRQ_H

#include "driver/dev_data.h"

int32_t zmr_endian_init(dev_data *dev);
int32_t irq_attach(dev_data *dev);
/* What a detach leaves of the device's record: nothing in use, or a record
 * that an interrupt thread which did not end may still use, which must
 * stay allocated, its mappings and PLX device with it. */
typedef enum irq_release { IRQ_RELEASED, IRQ_KEPT } irq_release;
irq_release irq_detach(dev_data *dev);
int32_t irq_enable(dev_data *dev, uint32_t user);
void irq_disable(dev_data *dev, uint32_t user);
int32_t irq_local_disable(dev_data *dev);
int32_t irq_local_enable(dev_data *dev);
int32_t irq_bridge_enable(dev_data *dev);
/* Takes the register lock around the kit's call; the _locked form is for
 * callers that hold it, or need none (detach). */
int32_t irq_bridge_disable_all(dev_data *dev);
int32_t irq_bridge_disable_all_locked(dev_data *dev);
int32_t irq_notify_register(dev_data *dev);
int32_t irq_thread_start(dev_data *dev);
void irq_thread_stop(dev_data *dev);

#endif
