#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/sim_state.h"

/* Per-device spacing of the preset addresses, so that every device of a
 * system has its own. */
constexpr uint32_t MEM_BASE = 0xF0000000u, MEM_STRIDE = 0x10000u;
// Device 2, for example, gets memory at 0xF0020000 and I/O at 0xE200.
constexpr uint32_t IO_BASE = 0xE000u, IO_STRIDE = 0x100u;

// Low byte first, as configuration space is laid out, whatever the host's own order: 0x9056 is
// stored as 56 90.
static void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
    put16(p, (uint16_t)v);
    put16(p + 2, (uint16_t)(v >> 16));
}

// Starts from zero and the description alone, so whatever plxsim_config_write changed is lost at
// the next power-on.
static void build_config(sim_device *d)
{
    uint8_t *c = d->config;
    const plxsim_device_desc &desc = d->desc;
    memset(c, 0, sizeof d->config);
    put16(c + 0x00, desc.vendor);
    put16(c + 0x02, desc.device);
    put16(c + 0x04, 0x0007); /* I/O, memory, bus master */
    put16(c + 0x06, 0x0290);
    c[0x08] = 0xAB;          /* revision */
    c[0x0A] = 0x80;          /* class: other bridge */
    c[0x0B] = 0x06;
    for (int b = 0; b < SIM_BAR_COUNT; b++) {
        const plxsim_bar &bar = desc.bars[b];
        // The low bits of a BAR are flags, not address: I/O at 0xE100 reads as 0xE101, while
        // memory keeps its low four bits clear. BAR 2 lands at 0x18.
        uint32_t v = bar.io ? ((bar.phys & ~0x3u) | 0x1u) : (bar.phys & ~0xFu);
        put32(c + 0x10 + 4 * b, v);
    }
    put16(c + 0x2C, desc.sub_vendor);
    put16(c + 0x2E, desc.sub_device);
    c[0x3C] = 0x0B; /* interrupt line */
    c[0x3D] = 0x01; /* pin INTA# */
}

int sim_device_at_locked(const sim_state *S, unsigned bus, unsigned slot, unsigned function)
{
    for (int i = 0; i < sim_device_count(S); i++) {
        const plxsim_device_desc &d = S->slots[i]->desc;
        if (d.bus == bus && d.slot == slot && d.function == function)
            return i;
    }
    return -1;
}

unsigned sim_free_bus_locked(const sim_state *S, unsigned from, unsigned slot, unsigned function)
{
    unsigned bus = from;
    while (bus < 0xFF && sim_device_at_locked(S, bus, slot, function) >= 0)
        bus++;
    return bus < 0xFF ? bus : 0xFF;
}

/* A description made for another position (preset_desc describes the first
 * device) moves to a free bus, its addresses shifted like the presets'. */
static bool relocate(const sim_state *S, plxsim_device_desc *desc, int n)
{
    unsigned bus = sim_free_bus_locked(S, 1 + (unsigned)n, desc->slot, desc->function);
    if (bus == 0xFF)
        return false;
    desc->bus = (uint8_t)bus;
    for (plxsim_bar &bar : desc->bars)
        if (bar.phys)
            bar.phys += (uint32_t)n * (bar.io ? IO_STRIDE : MEM_STRIDE);
    return true;
}

int sim_add_device_locked(sim_state *S, const plxsim_device_desc *in)
{
    int n = sim_device_count(S);
    if (!in || n >= SIM_MAX_DEVICES)
        return -1;
    plxsim_device_desc desc = *in;
    /* 0xFF is the find key's wildcard, so no device may sit there. */
    if (desc.bus == 0xFF || desc.slot == 0xFF || desc.function == 0xFF)
        return -1;
    if (sim_device_at_locked(S, desc.bus, desc.slot, desc.function) >= 0 &&
        !relocate(S, &desc, n))
        return -1;

    sim_device *d = S->slots[n];
    {
        sim_guard lk(d->sync);
        d->desc = desc;
        memset(d->map_null, 0, sizeof d->map_null);
        d->reg[REG_04] = 0;
        d->waiters.store(0);
        d->removed = false;
        d->refused = 0;
        d->remove_on_wait.store(false);
        d->objects.clear();
        d->notifies.clear();
        sim_power_on_locked(d);
    }
    S->count.store(n + 1, std::memory_order_release);
    return n;
}

/* What the read-only register shows is the board's own, like its IDs, and
 * survives; everything else starts over, in memory of its own. */
void sim_power_on_locked(sim_device *d)
{
    uint32_t reg04 = d->reg[REG_04];
    memset(d->reg, 0, sizeof d->reg);
    d->reg[REG_04] = reg04;
    d->writes = 0;
    d->enables = 0;
    // The old mem pointers are overwritten without being freed. The caller must pass a fresh
    // record or one whose memory has already been retired, as sim_board_remove_locked does.
    for (int b = 0; b < SIM_BAR_COUNT; b++) {
        const plxsim_bar &bar = d->desc.bars[b];
        d->maps[b] = 0;
        d->mem[b] = nullptr;
        // I/O, empty and larger than 64 MiB BARs get no backing and keep a null pointer, which
        // users of mem have to check for.
        if (!bar.io && bar.size > 0 && bar.size <= SIM_MAX_BACKING)
            d->mem[b] = (uint8_t *)calloc(1, bar.size);
    }
    /* The bridge's endian descriptor starts non-zero so that its clearing shows. */
    if (d->mem[0] && d->desc.bars[0].size > 0x0C)
        d->mem[0][0x0C] = 0x55;
    build_config(d);
}

/* Like a board pulled from a running system: its mappings keep pointing at
 * memory that reads all ones, its objects and notifications are dead, and
 * whoever waits on it is woken. */
void sim_board_remove_locked(sim_state *S, int dev)
{
    sim_device *d = sim_dev_locked(S, dev);
    if (!d || d->removed)
        return;
    d->removed = true;
    d->refused = 0;
    d->enables = 0;
    {
        sim_bus_edit e;
        for (int b = 0; b < SIM_BAR_COUNT; b++) {
            if (d->mem[b])
                sim_retire_locked(S, e, d->mem[b], d->desc.bars[b].size);
            d->mem[b] = nullptr;
            d->maps[b] = 0;
        }
    }
    for (sim_object &o : d->objects)
        o.stale = true;
    d->notifies.clear();
    sim_sync_wake(d->sync);
}

void sim_remove_on_wait(sim_state *S, const PLX_DEVICE_OBJECT *obj)
{
    int slot = sim_object_board(obj);
    if (slot < 0 || !S->slots[slot]->remove_on_wait.load())
        return;
    sim_guard lk(S->sync);
    sim_board_guard board(S, obj);
    if (board.d && board.d->remove_on_wait.exchange(false))
        sim_board_remove_locked(S, board.dev);
}

void plxsim_board_remove(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    sim_board_guard board(S, dev);
    sim_board_remove_locked(S, board.dev);
}

void plxsim_board_return(int dev)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    sim_board_guard board(S, dev);
    if (!board.d || !board.d->removed)
        return;
    board.d->removed = false;
    sim_power_on_locked(board.d);
}

// The first switch sets the identity, the second bends single BARs of the common layout. n shifts
// only the bus and the addresses: n = 1 gives bus 2, BAR 0 at 0xF0010000 and BAR 2 at 0xF0018000.
// An unknown preset leaves the description zeroed and returns false.
bool sim_preset_desc(int preset, int n, plxsim_device_desc *desc)
{
    memset(desc, 0, sizeof *desc);
    uint32_t mem = MEM_BASE + (uint32_t)n * MEM_STRIDE;
    uint32_t io = IO_BASE + (uint32_t)n * IO_STRIDE;
    desc->vendor = 0x10B5;
    desc->sub_vendor = 0x10B5;
    desc->bus = (uint8_t)(1 + n);
    switch (preset) {
    case PLXSIM_FOREIGN:
        desc->device = 0x8112;
        desc->sub_device = 0x8112;
        desc->bars[0] = plxsim_bar{0, 4096, mem};
        return true;
    case PLXSIM_BRIZEL_906E:
        desc->device = 0x906E;
        desc->sub_device = 0x9080;
        break;
    case PLXSIM_BRIZEL_9056:
    case PLXSIM_BRIZEL_BAR0_IO:
    case PLXSIM_BRIZEL_BAR2_IO:
    case PLXSIM_BRIZEL_BAR2_SIZE0:
    case PLXSIM_BRIZEL_BAR2_ADDR0:
    case PLXSIM_BRIZEL_BAR1_IO:
        desc->device = 0x9056;
        desc->sub_device = 0x3471;
        break;
    default:
        memset(desc, 0, sizeof *desc);
        return false;
    }
    desc->bars[0] = plxsim_bar{0, 512, mem};
    desc->bars[2] = plxsim_bar{0, 32, mem + 0x8000};
    switch (preset) {
    case PLXSIM_BRIZEL_BAR0_IO:
        desc->bars[0] = plxsim_bar{1, 256, io};
        break;
    case PLXSIM_BRIZEL_BAR2_IO:
        desc->bars[2] = plxsim_bar{1, 32, io};
        break;
    case PLXSIM_BRIZEL_BAR2_SIZE0:
        desc->bars[2].size = 0;
        break;
    case PLXSIM_BRIZEL_BAR2_ADDR0:
        desc->bars[2].phys = 0;
        break;
    case PLXSIM_BRIZEL_BAR1_IO:
        desc->bars[1] = plxsim_bar{1, 256, io};
        break;
    default:
        break;
    }
    return true;
}

int plxsim_add_device(const plxsim_device_desc *desc)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    return sim_add_device_locked(S, desc);
}

int plxsim_add_preset(int preset)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    plxsim_device_desc desc;
    if (!sim_preset_desc(preset, sim_device_count(S), &desc))
        return -1;
    return sim_add_device_locked(S, &desc);
}

void plxsim_preset_desc(int preset, plxsim_device_desc *desc)
{
    sim_boot();
    if (desc)
        sim_preset_desc(preset, 0, desc);
}

int plxsim_load_file(const char *path)
{
    sim_boot();
    return sim_file_load(path);
}

int plxsim_device_count(void)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    return sim_device_count(S);
}

uint32_t plxsim_config_read(int dev, unsigned offset)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_device *d = lk.d;
    if (!d || offset > 0xFF)
        return 0xFFFFFFFFu;
    uint32_t v;
    memcpy(&v, d->config + (offset & 0xFC), 4);
    return v;
}

void plxsim_config_write(int dev, unsigned offset, uint32_t dword)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_device *d = lk.d;
    if (d && offset <= 0xFF)
        put32(d->config + (offset & 0xFC), dword);
}

uint32_t plxsim_board_reg(int dev, unsigned offset)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_device *d = lk.d;
    if (!d || offset >= SIM_BOARD_BYTES)
        return 0xFFFFFFFFu;
    return d->reg[offset / 4];
}

void plxsim_board_reg_set(int dev, unsigned offset, uint32_t value)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_device *d = lk.d;
    if (!d || offset >= SIM_BOARD_BYTES)
        return;
    d->reg[offset / 4] = value;
    /* The line is a level: it follows the registers however they changed. */
    sim_evaluate_locked(S, dev);
}

void plxsim_set_reg04(int dev, uint32_t value) { plxsim_board_reg_set(dev, 0x04, value); }

uint8_t plxsim_bridge_reg8(int dev, unsigned offset)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_device *d = lk.d;
    if (!d || !d->mem[0] || offset >= d->desc.bars[0].size)
        return 0;
    return d->mem[0][offset];
}

int plxsim_board_write_count(int dev, int clear)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_device *d = lk.d;
    if (!d)
        return 0;
    int n = d->writes;
    if (clear)
        d->writes = 0;
    return n;
}
