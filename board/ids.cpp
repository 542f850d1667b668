/* The boards this library drives and how it uses their BARs. */
#include "board/brizel.h"
#include "board/ids.h"

#define DEV_ID_ROW(vendor, device, sub_vendor, sub_device) \
    {BRIZEL_MODEL_NAME, vendor, device, sub_vendor, sub_device, BRIZEL_BOARD_TYPE},

const dev_id dev_id_list[] = {
    BRIZEL_ID_ROWS(DEV_ID_ROW)
    {nullptr, 0, 0, 0, 0, 0},
};

/* BAR0: the bridge's registers, read only through the register services;
 * BAR2: the board's own registers. */
const bar_usage bar_usage_table[BAR_COUNT] = {
    /* BAR0 */ {.mem_use = 1, .io_use = 0, .writable = 0},
    /* BAR1 */ {.mem_use = 0, .io_use = 0, .writable = 0},
    /* BAR2 */ {.mem_use = 1, .io_use = 0, .writable = 1},
    /* BAR3 */ {.mem_use = 0, .io_use = 0, .writable = 0},
    /* BAR4 */ {.mem_use = 0, .io_use = 0, .writable = 0},
    /* BAR5 */ {.mem_use = 0, .io_use = 0, .writable = 0},
};
