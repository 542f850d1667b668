// Opening and closing a board's PLX device object.
#include "driver/registry.h"
#include "os/os_plx_fail.h"
#include "os/os_plx.h"

int32_t os_dev_open(dev_data *dev)
{
    PLX_STATUS st = os_plx_device_open(dev);
    if (st == PLX_STATUS_OK)
        dev->plx_open = 1;
    // Called on success too, since a success is what ends a run of earlier failures of the same
    // call.
    return os_plx_outcome(dev, st, "PlxPci_DeviceOpen", __LINE__, "..\\os_open",
                          "Pre-open failure on index %d.", (int)dev->index);
}

int32_t os_dev_close(dev_data *dev)
{
    if (!dev->plx_open)
        return 0;
    PLX_STATUS st = os_plx_device_close(dev);
    int32_t result = os_plx_outcome(dev, st, "PlxPci_DeviceClose", __LINE__, "..\\os_close",
                                    "Post-close failure on device %d.", (int)dev->index);
    // Cleared whatever the kit returned, so a second close returns 0 at the check above without
    // another kit call.
    dev->plx_open = 0;
    return result;
}
