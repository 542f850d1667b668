// Opening and closing a board's PLX device object.
#include <stdio.h>

#include "driver/registry.h"
#include "os/os_error.h"

int32_t os_dev_open(dev_data *dev)
{
    PLX_STATUS st = PlxPci_DeviceOpen(&dev->key, &dev->plx_dev);
    if (st == PLX_STATUS_OK) {
        // Set only after a successful open; os_dev_close relies on it to know whether there is
        // anything to close.
        dev->plx_open = 1;
        return 0;
    }
    char msg[64];
    snprintf(msg, sizeof msg, "Pre-open failure on index %d.", dev->index);
    return os_error_report_plx(msg, "PlxPci_DeviceOpen", st, &dev->key, __LINE__, "..\\os_open");
}

int32_t os_dev_close(dev_data *dev)
{
    // A device not marked open yields 0 without a kit call, so a repeated close does nothing.
    if (!dev->plx_open)
        return 0;
    int32_t result = 0;
    PLX_STATUS st = PlxPci_DeviceClose(&dev->plx_dev);
    if (st != PLX_STATUS_OK) {
        char msg[64];
        snprintf(msg, sizeof msg, "Post-close failure on device %d.", dev->index);
        result = os_error_report_plx(msg, "PlxPci_DeviceClose", st, &dev->key, __LINE__,
                                     "..\\os_close");
    }
    // Cleared even when the kit's close fails: the error is returned once, and a later call does
    // not retry.
    dev->plx_open = 0;
    return result;
}
