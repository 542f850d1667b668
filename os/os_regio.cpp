/* Register primitives, out of line for the callers that want a call (the
 * interrupt path, the primitives' own benchmark). */
#include "os/os_regio.h"

uint8_t os_io_read_8(const volatile void *addr) { return os_io_inline_read_8(addr); }
uint16_t os_io_read_16(const volatile void *addr) { return os_io_inline_read_16(addr); }
uint32_t os_io_read_32(const volatile void *addr) { return os_io_inline_read_32(addr); }
void os_io_write_8(volatile void *addr, uint8_t value) { os_io_inline_write_8(addr, value); }
void os_io_write_16(volatile void *addr, uint16_t value) { os_io_inline_write_16(addr, value); }
void os_io_write_32(volatile void *addr, uint32_t value) { os_io_inline_write_32(addr, value); }
