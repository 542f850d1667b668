/* Handles are computed from registry slots, not issued: board handles are
 * 0xCF07 OR (slot x 16) for slots 0 to 15. The registry has 32 slots, so
 * slots 16 to 31 carry their fifth bit in handle bit 12 (0xDF07 + 16 x
 * (slot - 16)); encode and decode stay exact inverses. Inline: every call
 * of the library decodes a handle. */
#ifndef BRIZEL_HANDLE_H
#define BRIZEL_HANDLE_H

#include <stdint.h>

#include "brizel_qor.h"

#define HANDLE_INFO_SLOT (-1)
#define HANDLE_BASE 0xCF07
#define HANDLE_HIGH_SLOTS 0x1000

/* slot -1 (information device) or 0..31; 0 or -22. */
static inline int32_t handle_encode(int32_t slot, int32_t *handle)
{
    if (slot == HANDLE_INFO_SLOT) {
        *handle = BRIZEL_INFO_HANDLE;
        return 0;
    }
    if (slot < 0 || slot >= BRIZEL_MAX_BOARDS)
        return BRIZEL_E_INVAL;
    int32_t h = HANDLE_BASE | ((slot & 0xF) << 4);
    if (slot & 0x10)
        h |= HANDLE_HIGH_SLOTS;
    *handle = h;
    return 0;
}

/* 0 and the slot (-1 for the information device), or -22. */
static inline int32_t handle_decode(int32_t handle, int32_t *slot)
{
    if (handle == BRIZEL_INFO_HANDLE) {
        *slot = HANDLE_INFO_SLOT;
        return 0;
    }
    int32_t s = (handle >> 4) & 0xF;
    if (handle & HANDLE_HIGH_SLOTS)
        s |= 0x10;
    int32_t again = 0;
    if (handle_encode(s, &again) != 0 || again != handle)
        return BRIZEL_E_INVAL;
    *slot = s;
    return 0;
}

#endif
