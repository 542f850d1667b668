/* The capture's door to the BARs: a bus wrapped around the one the library
 * uses (the simulator's hand-off, or plain memory), which makes each access
 * through the bus it wraps and records it with the BAR and offset of the
 * mapping that holds the address. Only a capture puts it in place, so
 * without one the register path is the plain one. */
#include "os/os_bus.h"
#include "os/os_capture_state.h"

#define cap os_capture_state

/* The bus wrapped: the simulator's, or none for plain memory. */
static const os_bus *inner;

void os_capture_region(int32_t location, int32_t bar, const volatile void *base, uint32_t size)
{
    if (cap.region_count >= CAPTURE_REGIONS) return;
    cap.regions[cap.region_count] = capture_region{(uintptr_t)base, size, bar, location};
    __atomic_store_n(&cap.region_count, cap.region_count + 1, __ATOMIC_RELEASE);
}

static const capture_region *region_of(const volatile void *addr)
{
    uintptr_t a = (uintptr_t)addr;
    int32_t n = __atomic_load_n(&cap.region_count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; i++) {
        const capture_region *r = &cap.regions[i];
        if (a >= r->base && a - r->base < r->size) return r;
    }
    return nullptr;
}

int32_t os_capture_region_bar(const volatile void *base)
{
    const capture_region *r = region_of(base);
    return r ? r->bar : -1;
}

/* Unmaps come at the unload, when no access runs: the entry is cleared,
 * not removed, so that no index moves under a reader. */
void os_capture_region_gone(const volatile void *base)
{
    int32_t n = __atomic_load_n(&cap.region_count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; i++)
        if (cap.regions[i].base == (uintptr_t)base) cap.regions[i].size = 0;
}

void os_capture_reg(const volatile void *addr, uint32_t width, capture_access access,
                    uint32_t value)
{
    const capture_region *r = region_of(addr);
    if (r == nullptr) return;
    capture_reg_record(r->location, r->bar, (uint32_t)((uintptr_t)addr - r->base), width, access,
                       value);
}

static uint8_t capture_read_8(const volatile void *addr)
{
    uint8_t v = inner ? inner->read_8(addr) : *static_cast<const volatile uint8_t *>(addr);
    os_capture_reg(addr, 1, CAPTURE_REG_READ, v);
    return v;
}

static uint16_t capture_read_16(const volatile void *addr)
{
    uint16_t v = inner ? inner->read_16(addr) : *static_cast<const volatile uint16_t *>(addr);
    os_capture_reg(addr, 2, CAPTURE_REG_READ, v);
    return v;
}

static uint32_t capture_read_32(const volatile void *addr)
{
    uint32_t v = inner ? inner->read_32(addr) : *static_cast<const volatile uint32_t *>(addr);
    os_capture_reg(addr, 4, CAPTURE_REG_READ, v);
    return v;
}

static void capture_write_8(volatile void *addr, uint8_t value)
{
    if (inner)
        inner->write_8(addr, value);
    else
        *static_cast<volatile uint8_t *>(addr) = value;
    os_capture_reg(addr, 1, CAPTURE_REG_WRITE, value);
}

static void capture_write_16(volatile void *addr, uint16_t value)
{
    if (inner)
        inner->write_16(addr, value);
    else
        *static_cast<volatile uint16_t *>(addr) = value;
    os_capture_reg(addr, 2, CAPTURE_REG_WRITE, value);
}

static void capture_write_32(volatile void *addr, uint32_t value)
{
    if (inner)
        inner->write_32(addr, value);
    else
        *static_cast<volatile uint32_t *>(addr) = value;
    os_capture_reg(addr, 4, CAPTURE_REG_WRITE, value);
}

static const os_bus capture_bus = {capture_read_8,  capture_read_16,  capture_read_32,
                                   capture_write_8, capture_write_16, capture_write_32};

/* At the load's start and the unload's end, when no access runs. The bus of
 * the simulator is found first, so that the capture wraps it. */
void os_capture_bus_wrap(void)
{
    (void)os_bus_bind();
    inner = os_bus_current();
    __atomic_store_n(&os_bus_handoff, &capture_bus, __ATOMIC_RELEASE);
}

void os_capture_bus_unwrap(void)
{
    if (os_bus_current() == &capture_bus) __atomic_store_n(&os_bus_handoff, inner, __ATOMIC_RELEASE);
}
