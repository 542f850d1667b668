/* Handles are computed from registry slots, not issued. */
#ifndef BRIZEL_HANDLE_H
#define BRIZEL_HANDLE_H

#include <stdint.h>

#define HANDLE_INFO_SLOT (-1)

/* slot -1 (information device) or 0..31; 0 or -22. */
int32_t handle_encode(int32_t slot, int32_t *handle);
/* 0 and the slot (-1 for the information device), or -22. */
int32_t handle_decode(int32_t handle, int32_t *slot);

#endif
