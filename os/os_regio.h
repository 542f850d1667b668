/* The register primitives: one load or store of exactly the register's
 * width on its mapped address, as on hardware. With the simulator's bus
 * handed off (os/os_bus.h) the access goes through it instead, so that the
 * simulated board sees it with its side effects. */
#ifndef BRIZEL_OS_REGIO_H
#define BRIZEL_OS_REGIO_H

#include <stdint.h>

#include "os/os_bus.h"

uint8_t os_io_read_8(const volatile void *addr);
uint16_t os_io_read_16(const volatile void *addr);
uint32_t os_io_read_32(const volatile void *addr);
void os_io_write_8(volatile void *addr, uint8_t value);
void os_io_write_16(volatile void *addr, uint16_t value);
void os_io_write_32(volatile void *addr, uint32_t value);

/* The same accesses inline, for the accessors every register IOCTL goes
 * through. The hardware path is the volatile access behind one branch that
 * always goes the same way in a process, so it predicts well. */
#define OS_IO_ON_BUS(bus) __builtin_expect((bus) != nullptr, 0)

static inline uint8_t os_io_inline_read_8(const volatile void *addr)
{
    const os_bus *bus = os_bus_handoff;
    if (OS_IO_ON_BUS(bus)) return bus->read_8(addr);
    return *static_cast<const volatile uint8_t *>(addr);
}

static inline uint16_t os_io_inline_read_16(const volatile void *addr)
{
    const os_bus *bus = os_bus_handoff;
    if (OS_IO_ON_BUS(bus)) return bus->read_16(addr);
    return *static_cast<const volatile uint16_t *>(addr);
}

static inline uint32_t os_io_inline_read_32(const volatile void *addr)
{
    const os_bus *bus = os_bus_handoff;
    if (OS_IO_ON_BUS(bus)) return bus->read_32(addr);
    return *static_cast<const volatile uint32_t *>(addr);
}

static inline void os_io_inline_write_8(volatile void *addr, uint8_t value)
{
    const os_bus *bus = os_bus_handoff;
    if (OS_IO_ON_BUS(bus))
        bus->write_8(addr, value);
    else
        *static_cast<volatile uint8_t *>(addr) = value;
}

static inline void os_io_inline_write_16(volatile void *addr, uint16_t value)
{
    const os_bus *bus = os_bus_handoff;
    if (OS_IO_ON_BUS(bus))
        bus->write_16(addr, value);
    else
        *static_cast<volatile uint16_t *>(addr) = value;
}

static inline void os_io_inline_write_32(volatile void *addr, uint32_t value)
{
    const os_bus *bus = os_bus_handoff;
    if (OS_IO_ON_BUS(bus))
        bus->write_32(addr, value);
    else
        *static_cast<volatile uint32_t *>(addr) = value;
}

#endif
