/* The library's one door to the PLX library: each kit call the library
 * makes goes through here, so that what must see them (a capture of the
 * session) stands in one place. Without a capture each is the kit's call. */
#ifndef BRIZEL_OS_PLX_H
#define BRIZEL_OS_PLX_H

#include "driver/dev_data.h"

PLX_STATUS os_plx_api_version(uint8_t *major, uint8_t *minor, uint8_t *revision);
PLX_STATUS os_plx_device_find(PLX_DEVICE_KEY *key, uint16_t index);
/* On the board's key and device object. */
PLX_STATUS os_plx_device_open(dev_data *dev);
PLX_STATUS os_plx_device_close(dev_data *dev);
/* At the board's PCI location. */
uint32_t os_plx_pci_register_read(dev_data *dev, uint16_t offset, PLX_STATUS *status);
PLX_STATUS os_plx_pci_bar_properties(dev_data *dev, uint8_t bar, PLX_PCI_BAR_PROP *prop);
PLX_STATUS os_plx_pci_bar_map(dev_data *dev, uint8_t bar, void **va);
PLX_STATUS os_plx_pci_bar_unmap(dev_data *dev, void **va);
PLX_STATUS os_plx_interrupt_enable(dev_data *dev, PLX_INTERRUPT *intr);
PLX_STATUS os_plx_interrupt_disable(dev_data *dev, PLX_INTERRUPT *intr);
PLX_STATUS os_plx_notification_register_for(dev_data *dev, PLX_INTERRUPT *intr,
                                            PLX_NOTIFY_OBJECT *event);
PLX_STATUS os_plx_notification_wait(dev_data *dev, PLX_NOTIFY_OBJECT *event, uint64_t timeout_ms);
PLX_STATUS os_plx_notification_status(dev_data *dev, PLX_NOTIFY_OBJECT *event,
                                      PLX_INTERRUPT *intr);
PLX_STATUS os_plx_notification_cancel(dev_data *dev, PLX_NOTIFY_OBJECT *event);

#endif
