/* The register seam: the library's width-exact accesses, routed to the board
 * model when they fall in a mapped BAR2 and to plain memory otherwise.
 *
 * Boards are not serialised by the state lock here: an access finds its
 * device in a table of mapped windows and runs under that device's lock
 * alone. The table is rebuilt by every holder of the state lock before it
 * lets accesses in again (sim_bus_admit), and while the state lock is held
 * no access runs (sim_bus_exclude), so the table and every device record
 * stay still under an access. Writes can raise interrupts, which is state
 * of the whole system: they take the state lock as before. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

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
    uint8_t *mem;
};

enum { BUS_WINDOWS = SIM_MAX_DEVICES * SIM_BAR_COUNT, BUS_READER_SLOTS = 16 };

/* Written only while accesses are shut out. */
static bus_window windows[BUS_WINDOWS];
static int window_count;
static sim_state *bus_state;

/* Accesses in progress, spread over slots so that boards do not share a
 * counter; `closed` is set while the state lock is held. */
struct alignas(64) reader_slot {
    std::atomic<int32_t> inside{0};
};
static reader_slot readers[BUS_READER_SLOTS];
alignas(64) static std::atomic<int32_t> closed{0};
struct alignas(64) padded_lock {
    std::mutex lock;
};
static padded_lock device_lock[SIM_MAX_DEVICES];

/* At process exit on Windows an access, a device lock or the closed bus may
 * belong to a thread that was killed there; past the grace period the exit
 * goes on without it (sim_os.h). */
static bool bus_exit_gave_up() { return sim_process_ending() && !sim_exit_grace(); }

/* An access lasts microseconds; one that never ends was killed in it. */
void sim_bus_exclude()
{
    closed.store(1, std::memory_order_seq_cst);
    for (reader_slot &r : readers)
        for (int spin = 0; r.inside.load(std::memory_order_acquire) != 0; spin++) {
            if (spin < 64)
                continue;
            if (bus_exit_gave_up())
                break;
            std::this_thread::yield();
        }
}

struct device_guard {
    explicit device_guard(int dev) : lock(&device_lock[dev].lock)
    {
        if (lock->try_lock())
            return;
        if (!sim_process_ending()) {
            lock->lock();
            return;
        }
        while (sim_exit_grace()) {
            if (lock->try_lock())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock = nullptr;
    }
    ~device_guard()
    {
        if (lock)
            lock->unlock();
    }
    device_guard(const device_guard &) = delete;
    device_guard &operator=(const device_guard &) = delete;
    std::mutex *lock;
};

static void bus_rebuild(sim_state *S)
{
    int n = 0;
    for (size_t i = 0; i < S->devices.size() && i < SIM_MAX_DEVICES; i++) {
        sim_device &d = S->devices[i];
        for (int b = 0; b < SIM_BAR_COUNT; b++) {
            uintptr_t base = (uintptr_t)d.mem[b];
            if (d.maps[b] <= 0 || !base || d.desc.bars[b].size == 0)
                continue;
            windows[n++] = bus_window{base, base + d.desc.bars[b].size, (int)i, b,
                                      b == 2 ? BUS_BOARD : BUS_PLAIN, d.mem[b]};
        }
    }
    std::sort(windows, windows + n,
                     [](const bus_window &a, const bus_window &b) { return a.base < b.base; });
    window_count = n;
}

void sim_bus_admit()
{
    if (bus_state)
        bus_rebuild(bus_state);
    closed.store(0, std::memory_order_release);
}

void sim_bus_attach(sim_state *S) { bus_state = S; }

static bus_hit bus_find(sim_state *S, const volatile void *addr)
{
    uintptr_t a = (uintptr_t)addr;
    // Every window is its own allocation, so at most one holds the address:
    // the last one that starts at or below it.
    const bus_window *w = std::upper_bound(
        windows, windows + window_count, a,
        [](uintptr_t v, const bus_window &x) { return v < x.base; });
    if (w != windows && a < (w - 1)->end) {
        --w;
        return bus_hit{w->kind, w->dev, w->bar, w->mem, (unsigned)(a - w->base)};
    }
    for (const sim_region &r : S->retired) {
        uintptr_t base = (uintptr_t)r.base;
        if (a >= base && a - base < r.size)
            return bus_hit{BUS_DEAD, -1, -1, nullptr, 0};
    }
    return bus_hit{BUS_PLAIN, -1, -1, nullptr, 0};
}

/* Stack addresses differ between threads: a cheap slot without a
 * thread-local, hashed because stacks lie at regular distances. Two threads
 * on one slot only share its counter. */
static reader_slot &reader_enter()
{
    int probe;
    uint64_t page = (uint64_t)(uintptr_t)&probe >> 12;
    reader_slot &r = readers[(page * 0x9E3779B97F4A7C15ull) >> 60];
    for (;;) {
        r.inside.fetch_add(1, std::memory_order_seq_cst);
        if (!closed.load(std::memory_order_seq_cst))
            return r;
        r.inside.fetch_sub(1, std::memory_order_release);
        for (int spin = 0; closed.load(std::memory_order_acquire); spin++) {
            if (spin <= 64)
                continue;
            if (bus_exit_gave_up()) {
                r.inside.fetch_add(1, std::memory_order_seq_cst);
                return r; /* closed by a holder of the state lock that was killed */
            }
            std::this_thread::yield();
        }
    }
}

static std::atomic<bool> booted{false};

static sim_state *bus_boot()
{
    if (booted.load(std::memory_order_acquire))
        return bus_state;
    sim_state *S = sim_boot();
    booted.store(true, std::memory_order_release);
    return S;
}

uint32_t sim_model_bus_read(const volatile void *addr, unsigned width)
{
    sim_state *S = bus_boot();
    reader_slot &r = reader_enter();
    bus_hit h = bus_find(S, addr);
    uint32_t v = 0;
    if (h.kind == BUS_BOARD) {
        device_guard lk(h.dev);
        v = sim_board_read(&S->devices[(size_t)h.dev], h.mem, h.off, width);
    } else if (h.kind == BUS_DEAD) {
        v = 0xFFFFFFFFu >> (32 - 8 * width); /* nobody answers */
    } else if (h.kind == BUS_PLAIN && h.dev >= 0) {
        device_guard lk(h.dev);
        memcpy(&v, const_cast<const void *>(addr), width);
    } else {
        memcpy(&v, const_cast<const void *>(addr), width);
    }
    r.inside.fetch_sub(1, std::memory_order_release);
    return v;
}

void sim_model_bus_write(volatile void *addr, unsigned width, uint32_t value)
{
    sim_state *S = bus_boot();
    sim_guard lk(S->sync);
    bus_hit h = bus_find(S, addr);
    if (h.kind == BUS_BOARD)
        sim_board_write_locked(S, h.dev, h.mem, h.off, width, value);
    else if (h.kind == BUS_PLAIN)
        memcpy(const_cast<void *>(addr), &value, width);
}

bool sim_bus_locate(const volatile void *addr, int *dev, int *bar, unsigned *off)
{
    sim_state *S = bus_boot();
    reader_slot &r = reader_enter();
    bus_hit h = bus_find(S, addr);
    r.inside.fetch_sub(1, std::memory_order_release);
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
