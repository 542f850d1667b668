/* The register seam: the library's width-exact accesses, routed to the board
 * model when they fall in a mapped BAR2 and to plain memory otherwise.
 *
 * An access finds its board in a table of windows (mapped BARs, and memory
 * retired from boards that were reset or removed, which reads all ones) and
 * runs under that board's lock alone. The table is read without any lock:
 * it is rebuilt only when a mapping changes, into the one of two tables the
 * bus is not reading, under a sequence count that tells a reader which came
 * late to a table being rewritten, which then looks again; neither table is
 * ever freed. Under the board's lock an access checks that its window is
 * still the board's mapping, since the mapping may have gone between the
 * look-up and the lock, and looks again if not. Whoever changes a mapping
 * does it under that lock and publishes the table before releasing it, so
 * the second look finds the change. */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "sim/sim_playback.h"
#include "sim/sim_state.h"

enum bus_kind { BUS_PLAIN, BUS_BOARD, BUS_DEAD };

struct bus_hit {
    bus_kind kind;
    int dev;
    int bar;
    uint8_t *mem;
    unsigned off;
};

struct bus_window {
    uintptr_t base, end;
    int dev;
    int bar;
    bus_kind kind;
};

enum { BUS_WINDOWS = SIM_MAX_DEVICES * SIM_BAR_COUNT + SIM_RETIRED_CAP + 1 };

/* A window as the readers see it; every field is read while the window may
 * be rewritten, so each is atomic, and the table's sequence says whether
 * what was read holds together. */
struct bus_slot {
    std::atomic<uintptr_t> end;
    std::atomic<uint32_t> where; /* dev << 8 | bar << 4 | kind */
};

/* The bases apart, so that a search reads as few lines as it can. */
struct bus_table {
    std::atomic<uint32_t> seq; /* odd while being rewritten */
    std::atomic<int> count;
    std::atomic<uintptr_t> base[BUS_WINDOWS];
    bus_slot slot[BUS_WINDOWS];
};

static bus_table tables[2];
static std::atomic<int> live_table{0};

/* The windows as the edits leave them, sorted by base; every window is an
 * allocation of its own, so they never overlap. */
static std::vector<bus_window> *windows;
static sim_sync *window_sync;
static bool window_changed;

static void window_boot()
{
    static std::once_flag once;
    std::call_once(once, [] {
        windows = new std::vector<bus_window>();
        window_sync = sim_sync_create();
    });
}

/* Writes the table the readers are not on, then turns them to it. */
static void publish()
{
    int next = 1 - live_table.load(std::memory_order_relaxed);
    bus_table &t = tables[next];
    uint32_t seq = t.seq.load(std::memory_order_relaxed);
    t.seq.store(seq + 1, std::memory_order_relaxed);
    /* Each store releases the odd count before it: a reader that reads
     * any of them then reads the count changed. */
    int n = (int)std::min<size_t>(windows->size(), BUS_WINDOWS);
    for (int i = 0; i < n; i++) {
        const bus_window &w = (*windows)[(size_t)i];
        t.base[i].store(w.base, std::memory_order_release);
        t.slot[i].end.store(w.end, std::memory_order_release);
        uint32_t where = (uint32_t)(w.dev & 0xFFFFFF) << 8 | (uint32_t)w.bar << 4 | w.kind;
        t.slot[i].where.store(where, std::memory_order_release);
    }
    t.count.store(n, std::memory_order_release);
    t.seq.store(seq + 2, std::memory_order_release);
    live_table.store(next, std::memory_order_release);
}

sim_bus_edit::sim_bus_edit()
{
    window_boot();
    sim_sync_lock(window_sync);
}

sim_bus_edit::~sim_bus_edit()
{
    if (window_changed)
        publish();
    window_changed = false;
    sim_sync_unlock(window_sync);
    /* No reader finds these in the table any more; one that found them in
     * the old one read nothing there but the window's bounds. */
    for (uint8_t *p : to_free)
        free(p);
}

static std::vector<bus_window>::iterator window_at(uintptr_t base)
{
    return std::lower_bound(windows->begin(), windows->end(), base,
                            [](const bus_window &w, uintptr_t b) { return w.base < b; });
}

static void window_set(uintptr_t base, uintptr_t end, int dev, int bar, bus_kind kind)
{
    auto it = window_at(base);
    bus_window w{base, end, dev, bar, kind};
    if (it != windows->end() && it->base == base)
        *it = w;
    else
        windows->insert(it, w);
    window_changed = true;
}

void sim_bus_map_locked(sim_bus_edit &, int dev, int bar, uint8_t *mem, uint32_t size)
{
    uintptr_t base = (uintptr_t)mem;
    window_set(base, base + size, dev, bar, bar == 2 ? BUS_BOARD : BUS_PLAIN);
}

void sim_bus_dead_locked(sim_bus_edit &, uint8_t *mem, uint32_t size)
{
    uintptr_t base = (uintptr_t)mem;
    window_set(base, base + size, -1, 0, BUS_DEAD);
}

void sim_bus_drop_locked(sim_bus_edit &, uint8_t *mem)
{
    auto it = window_at((uintptr_t)mem);
    if (it != windows->end() && it->base == (uintptr_t)mem) {
        windows->erase(it);
        window_changed = true;
    }
}

/* The window that holds the address, as the live table has it. */
static bus_hit bus_find(const volatile void *addr)
{
    uintptr_t a = (uintptr_t)addr;
    for (;;) {
        const bus_table &t = tables[live_table.load(std::memory_order_acquire)];
        uint32_t seq = t.seq.load(std::memory_order_acquire);
        if (seq & 1)
            continue; /* rewritten under this reader: the other is live by now */
        int n = std::min(t.count.load(std::memory_order_acquire), (int)BUS_WINDOWS);
        // The last window that starts at or below the address.
        int lo = 0, hi = n;
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (t.base[mid].load(std::memory_order_acquire) <= a)
                lo = mid + 1;
            else
                hi = mid;
        }
        bus_hit h{BUS_PLAIN, -1, -1, nullptr, 0};
        if (lo > 0) {
            const bus_slot &s = t.slot[lo - 1];
            uintptr_t base = t.base[lo - 1].load(std::memory_order_acquire);
            uintptr_t end = s.end.load(std::memory_order_acquire);
            uint32_t where = s.where.load(std::memory_order_acquire);
            if (a >= base && a < end) {
                h.kind = (bus_kind)(where & 0xF);
                h.dev = h.kind == BUS_DEAD ? -1 : (int)(where >> 8);
                h.bar = h.kind == BUS_DEAD ? -1 : (int)(where >> 4 & 0xF);
                h.mem = (uint8_t *)base;
                h.off = (unsigned)(a - base);
            }
        }
        if (t.seq.load(std::memory_order_relaxed) == seq)
            return h;
    }
}

/* At process exit on Windows a board's lock may belong to a thread that was
 * killed there; past the grace period the exit goes on without it
 * (sim_os.h), and an access that still finds no live window gives up. */
static bool bus_exit_gave_up() { return sim_process_ending() && !sim_exit_grace(); }

/* Under the board's lock: the hit is still the board's mapping. */
static bool window_live(const sim_device *d, const bus_hit &h)
{
    return d->mem[h.bar] == h.mem && d->maps[h.bar] > 0;
}

/* Kept here once booted: sim_boot's once-only checks cost a thread-local
 * write each, on every access. */
static std::atomic<sim_state *> bus_state{nullptr};

static sim_state *bus_boot()
{
    sim_state *S = bus_state.load(std::memory_order_acquire);
    if (S)
        return S;
    S = sim_boot();
    bus_state.store(S, std::memory_order_release);
    return S;
}

static uint32_t all_ones(unsigned width) { return 0xFFFFFFFFu >> (32 - 8 * width); }

uint32_t sim_model_bus_read(const volatile void *addr, unsigned width)
{
    sim_state *S = bus_boot();
    for (;;) {
        bus_hit h = bus_find(addr);
        if (h.kind == BUS_DEAD)
            return all_ones(width); /* nobody answers */
        uint32_t v = 0;
        if (h.dev < 0) {
            memcpy(&v, const_cast<const void *>(addr), width);
            return v;
        }
        sim_device *d = S->slots[h.dev];
        sim_guard lk(d->sync);
        if (!window_live(d, h)) {
            if (bus_exit_gave_up())
                return all_ones(width);
            continue;
        }
        if (h.kind == BUS_BOARD)
            v = sim_board_read(S, h.dev, h.mem, h.off, width);
        else
            memcpy(&v, const_cast<const void *>(addr), width);
        return v;
    }
}

void sim_model_bus_write(volatile void *addr, unsigned width, uint32_t value)
{
    sim_state *S = bus_boot();
    for (;;) {
        bus_hit h = bus_find(addr);
        if (h.kind == BUS_DEAD)
            return;
        if (h.dev < 0) {
            memcpy(const_cast<void *>(addr), &value, width);
            return;
        }
        sim_device *d = S->slots[h.dev];
        sim_guard lk(d->sync);
        if (!window_live(d, h)) {
            if (bus_exit_gave_up())
                return;
            continue;
        }
        if (h.kind == BUS_BOARD)
            sim_board_write_locked(S, h.dev, h.mem, h.off, width, value);
        else
            memcpy(const_cast<void *>(addr), &value, width);
        return;
    }
}

bool sim_bus_locate(const volatile void *addr, int *dev, int *bar, unsigned *off)
{
    bus_boot();
    bus_hit h = bus_find(addr);
    *dev = h.dev;
    *bar = h.bar;
    *off = h.off;
    return h.dev >= 0;
}

/* The model, or in playback the script's answers. */
static uint32_t bus_read(const volatile void *addr, unsigned width)
{
    return sim_playing() ? sim_play_bus_read(addr, width) : sim_model_bus_read(addr, width);
}

static void bus_write(volatile void *addr, unsigned width, uint32_t value)
{
    if (sim_playing())
        sim_play_bus_write(addr, width, value);
    else
        sim_model_bus_write(addr, width, value);
}

uint8_t plxsim_bus_read_8(const volatile void *addr) { return (uint8_t)bus_read(addr, 1); }
uint16_t plxsim_bus_read_16(const volatile void *addr) { return (uint16_t)bus_read(addr, 2); }
uint32_t plxsim_bus_read_32(const volatile void *addr) { return bus_read(addr, 4); }
void plxsim_bus_write_8(volatile void *addr, uint8_t value) { bus_write(addr, 1, value); }
void plxsim_bus_write_16(volatile void *addr, uint16_t value) { bus_write(addr, 2, value); }
void plxsim_bus_write_32(volatile void *addr, uint32_t value) { bus_write(addr, 4, value); }
