/* The register primitives: one load or store of exactly the register's
 * width on its mapped address, as on hardware. With the simulator's bus
 * handed off (os/os_bus.h) the access goes through it instead, so that the
 * simulated board sees it with its side effects. Every register access of
 * the library, the accessors of os/os_reg.h among them, is one call of
 * these. */
#ifndef BRIZEL_OS_REGIO_H
#define BRIZEL_OS_REGIO_H

#include <stdint.h>

uint8_t os_io_read_8(const volatile void *addr);
uint16_t os_io_read_16(const volatile void *addr);
uint32_t os_io_read_32(const volatile void *addr);
void os_io_write_8(volatile void *addr, uint8_t value);
void os_io_write_16(volatile void *addr, uint16_t value);
void os_io_write_32(volatile void *addr, uint32_t value);

#endif
