/* The register seam: the library's width-exact accesses, routed to the board
 * model when they fall in a mapped BAR2 and to plain memory otherwise. */
#include <cstring>

#include "sim/sim_state.h"

enum bus_kind { BUS_PLAIN, BUS_BOARD, BUS_DEAD };

struct bus_hit {
    bus_kind kind;
    int dev;
    uint8_t *mem;
    unsigned off;
};

static bus_hit bus_find_locked(sim_state *S, const volatile void *addr)
{
    uintptr_t a = (uintptr_t)addr;
    for (size_t i = 0; i < S->devices.size(); i++) {
        sim_device &d = S->devices[i];
        for (int b = 0; b < SIM_BAR_COUNT; b++) {
            uintptr_t base = (uintptr_t)d.mem[b];
            if (d.maps[b] <= 0 || !base || a < base || a - base >= d.desc.bars[b].size)
                continue;
            bus_kind kind = b == 2 ? BUS_BOARD : BUS_PLAIN;
            return bus_hit{kind, (int)i, d.mem[b], (unsigned)(a - base)};
        }
    }
    for (const sim_region &r : S->retired) {
        uintptr_t base = (uintptr_t)r.base;
        if (a >= base && a - base < r.size)
            return bus_hit{BUS_DEAD, -1, nullptr, 0};
    }
    return bus_hit{BUS_PLAIN, -1, nullptr, 0};
}

static uint32_t bus_read(const volatile void *addr, unsigned width)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    bus_hit h = bus_find_locked(S, addr);
    if (h.kind == BUS_BOARD)
        return sim_board_read(&S->devices[(size_t)h.dev], h.mem, h.off, width);
    if (h.kind == BUS_DEAD)
        return 0xFFFFFFFFu >> (32 - 8 * width); /* nobody answers */
    uint32_t v = 0;
    memcpy(&v, const_cast<const void *>(addr), width);
    return v;
}

static void bus_write(volatile void *addr, unsigned width, uint32_t value)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    bus_hit h = bus_find_locked(S, addr);
    if (h.kind == BUS_BOARD)
        sim_board_write_locked(S, h.dev, h.mem, h.off, width, value);
    else if (h.kind == BUS_PLAIN)
        memcpy(const_cast<void *>(addr), &value, width);
}

uint8_t plxsim_bus_read_8(const volatile void *addr) { return (uint8_t)bus_read(addr, 1); }
uint16_t plxsim_bus_read_16(const volatile void *addr) { return (uint16_t)bus_read(addr, 2); }
uint32_t plxsim_bus_read_32(const volatile void *addr) { return bus_read(addr, 4); }
void plxsim_bus_write_8(volatile void *addr, uint8_t value) { bus_write(addr, 1, value); }
void plxsim_bus_write_16(volatile void *addr, uint16_t value) { bus_write(addr, 2, value); }
void plxsim_bus_write_32(volatile void *addr, uint32_t value) { bus_write(addr, 4, value); }
