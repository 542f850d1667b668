/* One BAR region: its record, its mapping through the PLX API, its release. */
#include "os/os_bar.h"

#include <stdio.h>
#include <string.h>

#include "os/os_error.h"
#include "os/os_log.h"
#include "os/os_plx_fail.h"
#include "os/os_plx.h"
#include "os/os_reg.h"

// Passed with a line number to the error reports below, to say where a failure was raised.
static const char os_bar_source[] = "..\\os_bar";

/* Configuration space as a region: 256 bytes, nothing else. */
const bar_data pci_cfg_region = {.index = 0, .cfg_offset = 0, .bar_value = 0, .flags = 0,
                                 .io_space = 0, .phys_addr = 0, .size = 256, .writable = 0,
                                 .mapped = 0, .user_addr = nullptr, .dev = nullptr};

/* The library supports memory-mapped regions only: an I/O BAR may exist but
 * is never used. */
static int32_t _bar_io_acquire(int32_t io_use, int32_t mem_use, bar_data *bar)
{
    // A memory request is tested first, so when both uses are set the log shows only the mismatch
    // message.
    if (mem_use > 0) {
        os_printf("%d. _bar_io_acquire: BAR%d is I/O mapped, but should be memory mapped.\n",
                  __LINE__, bar->index);
        return BRIZEL_E_INVAL;
    }
    if (io_use > 0) {
        // One call, so that the two lines stay together in the log.
        os_printf("%d. _bar_io_acquire: BAR%d is mapped into I/O space, and is being used.\n"
                  "%d. _bar_io_acquire: Access to I/O space is not supported by the driver!\n",
                  __LINE__, bar->index, __LINE__);
        return BRIZEL_E_INVAL;
    }
    // Neither use was requested: the I/O BAR is accepted with its address and size recorded, but
    // mapped stays 0.
    return 0;
}

static int32_t _bar_mem_acquire(int32_t io_use, int32_t mem_use, bar_data *bar)
{
    dev_data *dev = bar->dev;
    char message[96];
    if (io_use > 0) return BRIZEL_E_INVAL;
    /* Unused: the reported size stays, the region stays unmapped. */
    if (mem_use <= 0) return 0;
    if (bar->phys_addr == 0) {
        const int line = __LINE__;
        snprintf(message, sizeof message, "%d. _bar_mem_acquire(): BAR%d physical address is zero.",
                 line, bar->index);
        return os_error_report(message, nullptr, -14, line, os_bar_source);
    }
    if (bar->size == 0) {
        const int line = __LINE__;
        snprintf(message, sizeof message, "%d. _bar_mem_acquire(): BAR%d size is zero.", line,
                 bar->index);
        return os_error_report(message, nullptr, -14, line, os_bar_source);
    }
    void *va = nullptr;
    PLX_STATUS status = os_plx_pci_bar_map(dev, (uint8_t)bar->index, &va);
    const int map_line = __LINE__;
    int32_t result = os_plx_outcome(dev, status, "PlxPci_PciBarMap", map_line, os_bar_source,
                                    "%d. _bar_mem_acquire(): BAR%d mapping failure.", map_line,
                                    bar->index);
    if (status != PLX_STATUS_OK) return result;
    if (!va) {
        /* A success without an address is a failure; the status 512 itself
         * becomes the result, -512. */
        const int line = __LINE__;
        snprintf(message, sizeof message,
                 "%d. _bar_mem_acquire(): BAR%d mapping returned a NULL pointer.", line,
                 bar->index);
        return os_error_report_plx(message, "PlxPci_PciBarMap", status, &dev->key, line,
                                   os_bar_source);
    }
    bar->mapped = 1;
    bar->user_addr = va;
    return 0;
}

int32_t os_bar_create(dev_data *dev, int32_t index, int32_t io_use, int32_t mem_use,
                      bar_data *bar)
{
    if (!dev || !bar) return BRIZEL_E_FAULT;
    memset(bar, 0, sizeof *bar);
    bar->dev = dev;
    bar->index = index;
    bar->cfg_offset = 0x10 + 4 * index;
    /* The physical address comes from the BAR register, not the properties. */
    bar->bar_value = os_reg_pci_read_32(dev, (uint16_t)bar->cfg_offset);

    PLX_PCI_BAR_PROP prop;
    memset(&prop, 0, sizeof prop);
    PLX_STATUS status = os_plx_pci_bar_properties(dev, (uint8_t)index, &prop);
    int32_t result = os_plx_outcome(dev, status, "PlxPci_PciBarProperties", __LINE__,
                                    os_bar_source, "BAR%d access failure.", index);
    if (status != PLX_STATUS_OK) return result;
    bar->size = prop.size;

    if (bar->bar_value & 0x1u) {
        bar->flags = bar->bar_value & 0x3u;
        bar->io_space = 1;
        bar->phys_addr = bar->bar_value & ~0x3u;
        return _bar_io_acquire(io_use, mem_use, bar);
    }
    bar->flags = bar->bar_value & 0xFu;
    bar->io_space = 0;
    bar->phys_addr = bar->bar_value & ~0xFu;
    return _bar_mem_acquire(io_use, mem_use, bar);
}

void os_bar_destroy(bar_data *bar)
{
    if (!bar) return;
    if (bar->mapped && !bar->io_space && bar->user_addr && bar->dev) {
        void *va = bar->user_addr;
        PLX_STATUS status = os_plx_pci_bar_unmap(bar->dev, &va);
        /* Reported only: the record is cleared regardless. */
        (void)os_plx_outcome(bar->dev, status, "PlxPci_PciBarUnmap", __LINE__, os_bar_source,
                             "BAR%d unmapping failure.", bar->index);
    }
    memset(bar, 0, sizeof *bar);
}
