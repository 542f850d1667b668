/* A capture of the library's session: the five calls, every PLX call and
 * every register access on a mapped BAR, written as they happen into a
 * pcapng file that BRIZEL_QOR_CAPTURE names (docs/capture.md has every byte).
 * Off unless the variable is set; with it off, each door pays one relaxed
 * load. */
#ifndef BRIZEL_OS_CAPTURE_H
#define BRIZEL_OS_CAPTURE_H

#include <stdint.h>

#include "driver/dev_data.h"
#include "os/os_capture_format.h"

/* A PCI location, bus << 16 | slot << 8 | function, or none. */
enum { CAPTURE_NO_DEVICE = -1 };
static inline int32_t capture_location(uint8_t bus, uint8_t slot, uint8_t function)
{
    return (int32_t)((uint32_t)bus << 16 | (uint32_t)slot << 8 | function);
}

/* Non-zero while a capture records. */
extern int32_t os_capture_active;
static inline bool os_capture_on(void)
{
    return __atomic_load_n(&os_capture_active, __ATOMIC_RELAXED) != 0;
}

/* At the load, once the log runs: reads the variables and, when a capture
 * is asked for, opens its file (or says once in the log why it cannot) and
 * begins this load's session with the init call that is under way. */
void os_capture_start(void);
/* Ends the session and closes the file. */
void os_capture_stop(void);

/* The five calls: dev is the board the call names, or null. The blocks are
 * what the library copied in, and out. */
void os_capture_call(capture_call call, const dev_data *dev, int32_t a0, int32_t a1, int32_t a2,
                     const void *block, uint32_t length);
void os_capture_return(capture_call call, const dev_data *dev, int32_t status, const void *block,
                       uint32_t length);

/* One PLX call, once it returned: where, its status, what matters of what
 * it was passed and gave back, and bytes of a record it filled. */
typedef struct capture_plx_call {
    capture_plx function;
    int32_t location;
    int32_t status;
    uint32_t arg[4];
    const void *data;
    uint32_t length;
    int64_t started; /* os_capture_clock() at the call */
} capture_plx_call;
void os_capture_plx(const capture_plx_call *call);
int64_t os_capture_clock(void);

/* A BAR mapped at base, and one gone: the register accesses in it are the
 * board's. */
void os_capture_region(int32_t location, int32_t bar, const volatile void *base, uint32_t size);
void os_capture_region_gone(const volatile void *base);
/* The BAR a mapping belongs to, -1 when none. */
int32_t os_capture_region_bar(const volatile void *base);
/* One access through the capturing bus. */
void os_capture_reg(const volatile void *addr, uint32_t width, capture_access access,
                    uint32_t value);

/* The capturing bus wrapped around the one in use (the simulator's, or plain
 * memory), and taken off again. */
void os_capture_bus_wrap(void);
void os_capture_bus_unwrap(void);

#endif
