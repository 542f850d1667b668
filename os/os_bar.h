/*
 * Declares the acquire and release of BAR regions, each kept in a bar_data record that
 * os_bar_create fills and os_bar_destroy unmaps and clears.
 */
#ifndef BRIZEL_OS_BAR_H
#define BRIZEL_OS_BAR_H

#include "driver/dev_data.h"

typedef struct bar_usage {
    int32_t mem_use;
    int32_t io_use;
    int32_t writable;
} bar_usage;

/* Stands for PCI configuration space: 256 bytes, read only, no mapping. */
extern const bar_data pci_cfg_region;

int32_t zmr_bar_create(dev_data *dev, bar_data *bars, const bar_usage *table);
void zmr_bar_destroy(bar_data *bars);
int32_t os_bar_create(dev_data *dev, int32_t index, int32_t io_use, int32_t mem_use,
                      bar_data *bar);
/* Accepts null and a record that was never mapped. */
void os_bar_destroy(bar_data *bar);

#endif
