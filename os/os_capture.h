/* A capture of the library's session: the five calls, every PLX call and
 * every register access on a mapped BAR, written as they happen into a
 * pcapng file that BRIZEL_QOR_CAPTURE names (docs/capture.md has every byte).
 * Off unless the variable is set; with it off, each door pays one relaxed
 * load. */
#ifndef BRIZEL_OS_CAPTURE_H
#define BRIZEL_OS_CAPTURE_H

#include <stdint.h>

#include "driver/dev_data.h"

/* The five calls, numbered as the records number them. */
typedef enum capture_call {
    CAPTURE_INIT = 1,
    CAPTURE_OPEN = 2,
    CAPTURE_CLOSE = 3,
    CAPTURE_IOCTL = 4,
    CAPTURE_READ = 5
} capture_call;

/* The PLX calls, numbered as the records number them. */
typedef enum capture_plx {
    CAPTURE_PLX_API_VERSION,
    CAPTURE_PLX_DEVICE_FIND,
    CAPTURE_PLX_DEVICE_OPEN,
    CAPTURE_PLX_DEVICE_CLOSE,
    CAPTURE_PLX_PCI_REGISTER_READ,
    CAPTURE_PLX_PCI_BAR_PROPERTIES,
    CAPTURE_PLX_PCI_BAR_MAP,
    CAPTURE_PLX_PCI_BAR_UNMAP,
    CAPTURE_PLX_INTERRUPT_ENABLE,
    CAPTURE_PLX_INTERRUPT_DISABLE,
    CAPTURE_PLX_NOTIFICATION_REGISTER_FOR,
    CAPTURE_PLX_NOTIFICATION_WAIT,
    CAPTURE_PLX_NOTIFICATION_STATUS,
    CAPTURE_PLX_NOTIFICATION_CANCEL
} capture_plx;

typedef enum capture_access { CAPTURE_REG_READ = 1, CAPTURE_REG_WRITE = 2 } capture_access;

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
