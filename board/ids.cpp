/* The boards this library drives and how it uses their BARs. */
#include "board/brizel.h"

const dev_id dev_id_list[] = {
    {BRIZEL_MODEL_NAME, 0x10B5, 0x906E, 0x10B5, 0x9080, BRIZEL_BOARD_TYPE},
    {BRIZEL_MODEL_NAME, 0x10B5, 0x9056, 0x10B5, 0x3471, BRIZEL_BOARD_TYPE},
    {nullptr, 0, 0, 0, 0, 0},
};

/* BAR0: the bridge's registers, read only through the register services;
 * BAR2: the board's own registers. */
const bar_usage bar_usage_table[BAR_COUNT] = {
    {1, 0, 0}, {0, 0, 0}, {1, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
};
