/* The register seam: one load or store of exactly the register's width.
 * A simulated build routes them to the simulated bus. */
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
