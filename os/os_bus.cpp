/* The hand-off to the simulator's bus, found at load time rather than at
 * link time, so that the DLL imports nothing but PlxPci_* from its PLX
 * library and the same file drives the simulator or a board. */
#include "os/os_bus.h"

#include "os/os_sys.h"

const os_bus *os_bus_handoff;
static os_bus bus;

static const char *const bus_names[6] = {
    "plxsim_bus_read_8",  "plxsim_bus_read_16",  "plxsim_bus_read_32",
    "plxsim_bus_write_8", "plxsim_bus_write_16", "plxsim_bus_write_32",
};

int32_t os_bus_bind(void)
{
    /* Bound once: later attaches may run while interrupt threads read it. */
    if (os_bus_current()) return 1;
    void *fn[6];
    for (int i = 0; i < 6; i++) {
        fn[i] = os_sys_plx_symbol(bus_names[i]);
        /* A partial set is not our simulator: stay with plain memory. */
        if (!fn[i]) return 0;
    }
    bus.read_8 = reinterpret_cast<uint8_t (*)(const volatile void *)>(fn[0]);
    bus.read_16 = reinterpret_cast<uint16_t (*)(const volatile void *)>(fn[1]);
    bus.read_32 = reinterpret_cast<uint32_t (*)(const volatile void *)>(fn[2]);
    bus.write_8 = reinterpret_cast<void (*)(volatile void *, uint8_t)>(fn[3]);
    bus.write_16 = reinterpret_cast<void (*)(volatile void *, uint16_t)>(fn[4]);
    bus.write_32 = reinterpret_cast<void (*)(volatile void *, uint32_t)>(fn[5]);
    /* The release store comes after the table: a reader that sees the pointer
     * (os_bus_current) sees every entry filled, never a null one. A second,
     * concurrent bind rewrites the table with the same six values. */
    __atomic_store_n(&os_bus_handoff, &bus, __ATOMIC_RELEASE);
    return 1;
}
