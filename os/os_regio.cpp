/* Simulated build: every register access goes through the simulated bus so
 * that the board sees it with its side effects. A build for the real kit
 * replaces this file with plain volatile accesses. */
#include "os/os_regio.h"

#include "sim/plxsim.h"

uint8_t os_io_read_8(const volatile void *addr) { return plxsim_bus_read_8(addr); }
uint16_t os_io_read_16(const volatile void *addr) { return plxsim_bus_read_16(addr); }
uint32_t os_io_read_32(const volatile void *addr) { return plxsim_bus_read_32(addr); }
void os_io_write_8(volatile void *addr, uint8_t value) { plxsim_bus_write_8(addr, value); }
void os_io_write_16(volatile void *addr, uint16_t value) { plxsim_bus_write_16(addr, value); }
void os_io_write_32(volatile void *addr, uint32_t value) { plxsim_bus_write_32(addr, value); }
