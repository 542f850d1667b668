/* The board behind BAR2: eight 32-bit registers in its first 32 bytes. An
 * access of any width touches byte lanes; each register's side effects are
 * applied to the lanes written. */
#include "sim/sim_state.h"

bool sim_board_line(const sim_device *d)
{
    const uint32_t *r = d->reg;
    uint32_t control_event = CTL_EVENT | CTL_EVENT_ENABLE;
    return (r[REG_STATUS] & r[REG_ENABLE] & EVENT_CHANNELS) != 0 ||
           (r[REG_CONTROL] & control_event) == control_event;
}

static uint32_t reg_read(const sim_device *d, int r)
{
    if (r == REG_STATUS)
        return d->reg[r] & EVENT_CHANNELS;
    return d->reg[r];
}

static void reg_write(sim_device *d, int r, uint32_t v, uint32_t lanes)
{
    uint32_t &reg = d->reg[r];
    switch (r) {
    case REG_CONTROL: {
        uint32_t ack = v & lanes & CTL_EVENT;
        uint32_t plain = lanes & ~CTL_EVENT;
        reg = ((reg & ~plain) | (v & plain)) & ~ack;
        break;
    }
    case REG_04: /* read-only */
        break;
    case REG_STATUS:
        reg &= ~(v & lanes & EVENT_CHANNELS);
        break;
    default:
        reg = (reg & ~lanes) | (v & lanes);
        break;
    }
}

/* Bytes past the register file are plain memory of the BAR. Called under
 * the board's lock. */
uint32_t sim_board_read(sim_state *S, int dev, const uint8_t *mem, unsigned off, unsigned width)
{
    const sim_device *d = S->slots[dev];
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) {
        unsigned o = off + i;
        uint32_t byte = o < SIM_BOARD_BYTES ? (reg_read(d, (int)(o / 4)) >> (8 * (o % 4))) & 0xFF
                                            : mem[o];
        v |= byte << (8 * i);
    }
    sim_trace_register(S, false, dev, off, width, v);
    return v;
}

void sim_board_write_locked(sim_state *S, int dev, uint8_t *mem, unsigned off, unsigned width,
                            uint32_t value)
{
    sim_device *d = S->slots[dev];
    sim_trace_register(S, true, dev, off, width, value);
    int r = -1;
    uint32_t v = 0, lanes = 0;
    for (unsigned i = 0; i < width; i++) {
        unsigned o = off + i;
        uint8_t byte = (uint8_t)(value >> (8 * i));
        if (o >= SIM_BOARD_BYTES) {
            mem[o] = byte;
            continue;
        }
        if ((int)(o / 4) != r) {
            if (r >= 0)
                reg_write(d, r, v, lanes);
            r = (int)(o / 4);
            v = lanes = 0;
        }
        v |= (uint32_t)byte << (8 * (o % 4));
        lanes |= 0xFFu << (8 * (o % 4));
    }
    if (r >= 0)
        reg_write(d, r, v, lanes);
    d->writes++;
    sim_evaluate_locked(S, dev);
}

void sim_channel_event_locked(sim_state *S, int dev, uint32_t channels)
{
    sim_device *d = sim_dev_locked(S, dev);
    if (!d || d->removed)
        return;
    d->reg[REG_STATUS] |= channels & EVENT_CHANNELS;
    sim_evaluate_locked(S, dev);
}

void plxsim_channel_event(int dev, uint32_t channels)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    sim_channel_event_locked(S, lk.dev, channels);
}

void plxsim_control_event(int dev)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    if (!lk.d || lk.d->removed)
        return;
    lk.d->reg[REG_CONTROL] |= CTL_EVENT;
    sim_evaluate_locked(S, dev);
}

void plxsim_dma_done(int dev, int channel)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    if (!lk.d || (channel != 0 && channel != 1))
        return;
    uint8_t source = (uint8_t)(PLX_INT_DMA_0 << channel);
    /* An edge, like the PCI sources: lost while its enable is clear. */
    if (lk.d->enables & source)
        sim_fire_locked(S, dev, source);
}

void plxsim_fire(int dev, uint8_t sources)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    if (lk.d)
        sim_fire_locked(S, dev, sources);
}

void plxsim_pci_interrupt(int dev, int abort)
{
    sim_state *S = sim_boot();
    sim_board_guard lk(S, dev);
    uint8_t source = abort ? PLX_INT_PCI_ABORT : PLX_INT_PCI_MAIN;
    /* An edge: lost while its enable is clear. */
    if (lk.d && (lk.d->enables & source))
        sim_fire_locked(S, dev, source);
}
