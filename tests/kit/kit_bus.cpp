/* Some of the simulator's bus entry points, not all of them, in a variant of
 * the kit: a library that took a partial set for the simulator's bus would
 * call these (and miss the rest). Each counts its calls and does the plain
 * access. */
#include "tests/kit/kit_state.h"

static void count_bus_call(void)
{
    kit_lock();
    kit.bus_calls++;
    kit_wake_all();
    kit_unlock();
}

extern "C" {

uint8_t plxsim_bus_read_8(const volatile void *addr)
{
    count_bus_call();
    return *static_cast<const volatile uint8_t *>(addr);
}

uint16_t plxsim_bus_read_16(const volatile void *addr)
{
    count_bus_call();
    return *static_cast<const volatile uint16_t *>(addr);
}

uint32_t plxsim_bus_read_32(const volatile void *addr)
{
    count_bus_call();
    return *static_cast<const volatile uint32_t *>(addr);
}

void plxsim_bus_write_8(volatile void *addr, uint8_t value)
{
    count_bus_call();
    *static_cast<volatile uint8_t *>(addr) = value;
}

void plxsim_bus_write_16(volatile void *addr, uint16_t value)
{
    count_bus_call();
    *static_cast<volatile uint16_t *>(addr) = value;
}

}
