// The device registry, identification against the supported boards, and the
// attach and detach orders.
#include "driver/registry.h"

#include "board/brizel.h"
#include "os/os_bar.h"
#include "os/os_error.h"
#include "os/os_irq.h"
#include "os/os_log.h"
#include "os/os_plx_fail.h"
#include "os/os_reg.h"

// Attaching starts with zmr_dev_data_create, which allocates a record and gives it a slot, and
// goes on with zmr_init_dev_create, which opens the device, matches its IDs and builds the locks,
// mappings and board state. Detaching runs the other way: zmr_init_dev_destroy comes first, and
// zmr_dev_data_destroy may follow only when the answer was not IRQ_KEPT.
dev_data *zmr_registry[REGISTRY_SLOTS];
int32_t zmr_registry_count;

int32_t zmr_dev_register(dev_data *dev)
{
    // Slots are reused, so the scan cannot start at the count: with boards in 0, 1 and 2, removing
    // slot 1 leaves a count of 2, and the next board gets index 1.
    for (int32_t slot = 0; slot < REGISTRY_SLOTS; ++slot) {
        if (!zmr_registry[slot]) {
            zmr_registry[slot] = dev;
            dev->index = slot;
            ++zmr_registry_count;
            return 0;
        }
    }
    os_printf("%s: Too many devices were found.\n", BRIZEL_DEVICE_NAME);
    return BRIZEL_E_NOMEM;
}

// A failed allocation and a full registry both leave *pdev null.
int32_t zmr_dev_data_create(dev_data **pdev)
{
    if (!pdev)
        return BRIZEL_E_INVAL;
    *pdev = static_cast<dev_data *>(os_mem_data_alloc(static_cast<int32_t>(sizeof(dev_data))));
    if (!*pdev)
        return BRIZEL_E_INVAL;
    int32_t st = zmr_dev_register(*pdev);
    if (st != 0) {
        os_mem_data_free(*pdev);
        *pdev = nullptr;
    }
    return st;
}

void zmr_dev_unregister(dev_data *dev)
{
    for (int32_t slot = 0; slot < REGISTRY_SLOTS; ++slot) {
        if (zmr_registry[slot] == dev) {
            zmr_registry[slot] = nullptr;
            --zmr_registry_count;
            return;
        }
    }
}

void zmr_dev_data_destroy(dev_data **pdev)
{
    if (!pdev || !*pdev)
        return;
    zmr_dev_unregister(*pdev);
    os_plx_runs_close(*pdev);
    os_mem_data_free(*pdev);
    *pdev = nullptr;
}

int32_t zmr_dev_identify(dev_data *dev)
{
    // The register lock does not exist yet.
    int32_t vendor = os_reg_pci_read_16_unlocked(dev, 0x00);
    int32_t device = os_reg_pci_read_16_unlocked(dev, 0x02);
    int32_t sub_vendor = os_reg_pci_read_16_unlocked(dev, 0x2C);
    int32_t sub_device = os_reg_pci_read_16_unlocked(dev, 0x2E);
    // A null name ends the list. The first match wins, so a row with -1, which accepts any
    // subsystem ID, must come after more specific rows for the same vendor and device.
    for (const dev_id *row = dev_id_list; row->name; ++row) {
        if (row->vendor == vendor && row->device == device &&
            (row->sub_vendor == -1 || row->sub_vendor == sub_vendor) &&
            (row->sub_device == -1 || row->sub_device == sub_device)) {
            dev->name = row->name;
            dev->type = row->type;
            return 1;
        }
    }
    return 0;
}

// Each step runs only if the ones before it gave 0; dev_device_destroy takes them down in reverse.
int32_t dev_device_create(dev_data *dev)
{
    int32_t st = os_spinlock_create(&dev->reg_lock);
    if (st == 0)
        st = os_sem_create(&dev->sem);
    if (st == 0)
        st = zmr_bar_create(dev, dev->bar, bar_usage_table);
    if (st == 0)
        st = board_attach(dev);
    return st;
}

irq_release dev_device_destroy(dev_data *dev)
{
    // An interrupt thread that would not stop still uses the mappings and locks.
    if (board_detach(dev) == IRQ_KEPT)
        return IRQ_KEPT;
    zmr_bar_destroy(dev->bar);
    os_sem_destroy(&dev->sem);
    os_spinlock_destroy(&dev->reg_lock);
    return IRQ_RELEASED;
}

// Gives 1 for an attached board, 0 when the device does not open or matches no listed board, and a
// negative status when setup fails.
int32_t zmr_init_dev_create(dev_data *dev)
{
    // A status the kit never uses (0 or below) must not pass for an open device.
    if (os_dev_open(dev) != 0 || !dev->plx_open)
        return 0;
    if (!zmr_dev_identify(dev))
        return 0;
    int32_t st = dev_device_create(dev);
    if (st == 0)
        st = zmr_endian_init(dev);
    return st >= 0 ? 1 : st;
}

irq_release zmr_init_dev_destroy(dev_data *dev)
{
    return dev ? dev_device_destroy(dev) : IRQ_RELEASED;
}
