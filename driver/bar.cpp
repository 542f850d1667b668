/* The six BAR regions of a board, set up at attach and released at detach. */
#include "board/brizel.h"
#include "os/os_bar.h"
#include "os/os_bus.h"
#include "os/os_log.h"

int32_t zmr_bar_create(dev_data *dev, bar_data *bars, const bar_usage *table)
{
    if (!dev || !bars || !table) return BRIZEL_E_FAULT;
    /* Before the first mapping: whether register accesses go to memory or
     * to the simulator's bus is settled before any address exists. */
    os_bus_bind();
    int32_t first = 0;
    /* Every BAR is attempted, so a failure leaves the others recorded and the
     * detach path releases whatever got mapped. */
    for (int32_t i = 0; i < BAR_COUNT; i++) {
        int32_t status = os_bar_create(dev, i, table[i].io_use, table[i].mem_use, &bars[i]);
        bars[i].writable = table[i].writable;
        if (status != 0) {
            os_printf("%s: BAR%d access error.\n", BRIZEL_DEVICE_NAME, i);
            if (first == 0) first = status;
        }
    }
    return first;
}

void zmr_bar_destroy(bar_data *bars)
{
    if (!bars) return;
    for (int32_t i = 0; i < BAR_COUNT; i++) os_bar_destroy(&bars[i]);
}
