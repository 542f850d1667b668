/* The device registry: 32 slots of boards, and attach and detach. */
#ifndef BRIZEL_REGISTRY_H
#define BRIZEL_REGISTRY_H

#include "driver/dev_data.h"
#include "os/os_irq.h"

#define REGISTRY_SLOTS 32

extern dev_data *zmr_registry[REGISTRY_SLOTS];
extern int32_t zmr_registry_count;

int32_t zmr_dev_data_create(dev_data **pdev);
void zmr_dev_data_destroy(dev_data **pdev);
int32_t zmr_dev_register(dev_data *dev);
/* Empties the record's slot without freeing it. */
void zmr_dev_unregister(dev_data *dev);
int32_t zmr_init_dev_create(dev_data *dev);
/* IRQ_KEPT: an interrupt thread that did not end may still use the record,
 * which must then stay allocated, its PLX device open. */
irq_release zmr_init_dev_destroy(dev_data *dev);
int32_t zmr_dev_identify(dev_data *dev);
int32_t dev_device_create(dev_data *dev);
irq_release dev_device_destroy(dev_data *dev);

/* PLX device open and close. */
int32_t os_dev_open(dev_data *dev);
int32_t os_dev_close(dev_data *dev);

#endif
