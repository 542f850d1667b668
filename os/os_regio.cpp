/* Register primitives. A board's register access is a bus read or write of
 * most of a microsecond, so one call and one branch here cost nothing that
 * shows. */
#include "os/os_regio.h"

#include "os/os_bus.h"

uint8_t os_io_read_8(const volatile void *addr)
{
    const os_bus *bus = os_bus_current();
    if (bus) return bus->read_8(addr);
    return *static_cast<const volatile uint8_t *>(addr);
}

uint16_t os_io_read_16(const volatile void *addr)
{
    const os_bus *bus = os_bus_current();
    if (bus) return bus->read_16(addr);
    return *static_cast<const volatile uint16_t *>(addr);
}

uint32_t os_io_read_32(const volatile void *addr)
{
    const os_bus *bus = os_bus_current();
    if (bus) return bus->read_32(addr);
    return *static_cast<const volatile uint32_t *>(addr);
}

void os_io_write_8(volatile void *addr, uint8_t value)
{
    const os_bus *bus = os_bus_current();
    if (bus)
        bus->write_8(addr, value);
    else
        *static_cast<volatile uint8_t *>(addr) = value;
}

void os_io_write_16(volatile void *addr, uint16_t value)
{
    const os_bus *bus = os_bus_current();
    if (bus)
        bus->write_16(addr, value);
    else
        *static_cast<volatile uint16_t *>(addr) = value;
}

void os_io_write_32(volatile void *addr, uint32_t value)
{
    const os_bus *bus = os_bus_current();
    if (bus)
        bus->write_32(addr, value);
    else
        *static_cast<volatile uint32_t *>(addr) = value;
}
