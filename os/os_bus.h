/* The hand-off to a simulated PCI bus: the simulator's bus entry points,
 * looked up by name in the PLX library this binary is bound to. A board's
 * kit has none of them, and then register accesses go straight to memory. */
#ifndef BRIZEL_OS_BUS_H
#define BRIZEL_OS_BUS_H

#include <stdint.h>

typedef struct os_bus {
    uint8_t (*read_8)(const volatile void *addr);
    uint16_t (*read_16)(const volatile void *addr);
    uint32_t (*read_32)(const volatile void *addr);
    void (*write_8)(volatile void *addr, uint8_t value);
    void (*write_16)(volatile void *addr, uint16_t value);
    void (*write_32)(volatile void *addr, uint32_t value);
} os_bus;

/* Null unless the PLX library is the simulator. Published by the first
 * successful os_bus_bind, before any BAR is mapped; tests may point it at a
 * bus of their own while nothing else runs. */
extern const os_bus *os_bus_handoff;

/* The bus in use, or null for plain memory. An acquire load: whoever sees
 * the pointer sees the whole table behind it (a plain load on x86). */
static inline const os_bus *os_bus_current(void)
{
    return __atomic_load_n(&os_bus_handoff, __ATOMIC_ACQUIRE);
}

/* Looks the six entry points up (all or none); returns 1 when the PLX library
 * has them. */
int32_t os_bus_bind(void);

#endif
