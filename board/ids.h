/* The PCI identities of the BRIZEL boards, one row each: vendor, device,
 * subsystem vendor, subsystem device (-1: any). dev_id_list is built from
 * these rows, and brizelctl names them when it says why a device was not
 * taken. ROW is the includer's macro of those four arguments. */
#ifndef BRIZEL_BOARD_IDS_H
#define BRIZEL_BOARD_IDS_H

#define BRIZEL_ID_ROWS(ROW)             \
    ROW(0x10B5, 0x906E, 0x10B5, 0x9080) \
    ROW(0x10B5, 0x9056, 0x10B5, 0x3471)

#endif
