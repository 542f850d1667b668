// Fuzz target over the five exports. Each input builds a simulated system of
// its own, then makes a sequence of calls with arbitrary codes, blocks, sizes,
// handles, indexes and read lengths, and ends by closing what it opened and
// unloading the library. The core is linked in rather than the shared library
// loaded: an instrumented library cannot be unloaded under the fuzzer, and a
// whole load and unload per input keeps one input's run independent of the
// inputs before it.
//
// Beyond the sanitizers' findings it traps when a refused request changed the
// caller's block, a request wrote outside its block, a read wrote past its
// length or its result, a result breaks its export's range, a record comes
// back inconsistent, or the unload left a PLX object open.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "brizel_qor.h"
#include "os/os_init.h"
#include "sim/plxsim.h"
#include "tests/stress/fuzz/fuzz_input.h"
#include "tests/stress/fuzz/fuzz_trap.h"

namespace {

enum {
    MAX_DEVICES = 5,   // in one input's simulated system
    MAX_CALLS = 48,    // per input, so that an input stays short
    GUARD = 64,        // guard bytes on each side of a block or buffer
    BLOCK_MAX = 512,   // the largest size a code can carry (511) fits
    READ_MAX = 1536,   // the information text is at most 1023 characters
    FILL_FROM_INPUT = 32,
};

const uint8_t GUARD_BYTE = 0xA5;
const uint8_t FILL_BYTE = 0x5A;

const uint32_t k_codes[] = {
    BRIZEL_IOCTL_REG_READ,      BRIZEL_IOCTL_REG_WRITE,    BRIZEL_IOCTL_REG_MODIFY,
    BRIZEL_IOCTL_QUERY,         BRIZEL_IOCTL_INITIALIZE,   BRIZEL_IOCTL_TIME_COUNT,
    BRIZEL_IOCTL_REG_14,        BRIZEL_IOCTL_EVENT_STATUS, BRIZEL_IOCTL_TIME_MS,
    BRIZEL_IOCTL_TIME_US,       BRIZEL_IOCTL_EVENT_ENABLE, BRIZEL_IOCTL_CONTROL_BIT7,
    BRIZEL_IOCTL_REG_04,        BRIZEL_IOCTL_REG_0C,       BRIZEL_IOCTL_REG_1C,
    BRIZEL_IOCTL_WAIT_EVENT,    BRIZEL_IOCTL_WAIT_CANCEL,  BRIZEL_IOCTL_WAIT_STATUS,
};
const uint32_t CODE_COUNT = sizeof k_codes / sizeof k_codes[0];

// Board kinds, the working ones more often than the refused ones.
const int k_presets[] = {
    PLXSIM_BRIZEL_9056,    PLXSIM_BRIZEL_9056,     PLXSIM_BRIZEL_9056,     PLXSIM_BRIZEL_906E,
    PLXSIM_BRIZEL_906E,    PLXSIM_FOREIGN,         PLXSIM_BRIZEL_BAR0_IO,  PLXSIM_BRIZEL_BAR1_IO,
    PLXSIM_BRIZEL_BAR2_IO, PLXSIM_BRIZEL_BAR2_SIZE0, PLXSIM_BRIZEL_BAR2_ADDR0,
};

struct run_state {
    int opens[BRIZEL_MAX_BOARDS]; // successful board opens per index
};

uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

int board_handle(int slot)
{
    return slot < 16 ? 0xCF07 + 16 * slot : 0xDF07 + 16 * (slot - 16);
}

int pick_index(fuzz_input *in)
{
    uint8_t b = fuzz_u8(in);
    return b < 0xF0 ? static_cast<int>(b % 36) - 2 : static_cast<int>(fuzz_u32(in));
}

int pick_handle(fuzz_input *in)
{
    uint8_t b = fuzz_u8(in);
    switch (b % 8) {
    case 5: return BRIZEL_INFO_HANDLE;
    case 6: return board_handle(fuzz_u8(in) % BRIZEL_MAX_BOARDS) + static_cast<int8_t>(fuzz_u8(in));
    case 7: return static_cast<int>(fuzz_u32(in));
    default: return board_handle(b % 8);
    }
}

// A listed code, often bent in one of its fields, or any 32-bit value.
uint32_t pick_code(fuzz_input *in, bool *null_arg)
{
    uint8_t b = fuzz_u8(in);
    if (b >= 0xE0) {
        *null_arg = (b & 1) != 0;
        return fuzz_u32(in);
    }
    uint32_t code = k_codes[b % CODE_COUNT];
    uint8_t how = fuzz_u8(in);
    if (how & 0x01)
        code ^= BRIZEL_IOCTL_IN;
    if (how & 0x02)
        code ^= BRIZEL_IOCTL_OUT;
    if (how & 0x04)
        code |= static_cast<uint32_t>(fuzz_u8(in) & 0x1F) << 27;
    if (how & 0x08)
        code = (code & ~(0x1FFu << 16)) | (static_cast<uint32_t>(fuzz_u8(in)) << 16) |
               (static_cast<uint32_t>(fuzz_u8(in) & 1) << 24);
    if (how & 0x10)
        code = (code & ~0xFF00u) | (static_cast<uint32_t>(fuzz_u8(in)) << 8);
    if (how & 0x20)
        code = (code & ~0xFFu) | fuzz_u8(in);
    *null_arg = (how & 0x40) != 0;
    return code;
}

// A wait that the library accepts blocks until its time-out; the input's
// time-out is kept when it is refused anyway, otherwise made a few ms.
void bound_wait(uint32_t code, uint8_t *block)
{
    if (BRIZEL_IOCTL_NUMBER(code) != 15 || BRIZEL_IOCTL_SIZE(code) != sizeof(wait_req) ||
        !(code & BRIZEL_IOCTL_IN))
        return;
    uint32_t t = load32(block + 20);
    if (t <= BRIZEL_WAIT_TIMEOUT_MAX)
        store32(block + 20, 1 + t % 3);
}

bool is_listed_in_out(uint32_t code, uint32_t number)
{
    return (code & 0xFFu) == BRIZEL_IOCTL_TYPE && BRIZEL_IOCTL_NUMBER(code) == number &&
           BRIZEL_IOCTL_SIZE(code) == BRIZEL_IOCTL_SIZE(k_codes[number]) &&
           (code & BRIZEL_IOCTL_IN) && (code & BRIZEL_IOCTL_OUT);
}

// What a successful request copied back must say about the block it was given.
void check_record(uint32_t code, const uint8_t *in, const uint8_t *out)
{
    if (is_listed_in_out(code, 0) && (load32(in) != load32(out) || load32(in + 8) != load32(out + 8)))
        fuzz_trap("register read 0x%08X changed reg_def or mask", code);
    if (is_listed_in_out(code, 15)) {
        uint32_t flags = load32(out);
        if (flags != BRIZEL_WAIT_CANCELLED && flags != BRIZEL_WAIT_DONE &&
            flags != BRIZEL_WAIT_TIMEOUT)
            fuzz_trap("wait ended with flags 0x%X", flags);
        if ((load32(out + 4) & ~load32(in + 4)) || (load32(out + 8) & ~load32(in + 8)))
            fuzz_trap("wait returned events it did not ask for");
        if (load32(out + 12) || load32(out + 16) || load32(out + 24))
            fuzz_trap("wait returned spare masks or a count");
    }
    if (is_listed_in_out(code, 16) || is_listed_in_out(code, 17)) {
        if (load32(in) != load32(out) || load32(in + 20) != load32(out + 20))
            fuzz_trap("wait cancel or status 0x%08X changed flags or timeout_ms", code);
        // One thread makes every call, so no wait is pending when it asks.
        if (load32(out + 24) != 0)
            fuzz_trap("wait cancel or status 0x%08X counted %u waits, none pending", code,
                      load32(out + 24));
    }
}

void call_ioctl(fuzz_input *in)
{
    int handle = pick_handle(in);
    bool null_arg = false;
    uint32_t code = pick_code(in, &null_arg);
    uint32_t size = BRIZEL_IOCTL_SIZE(code);

    uint8_t mem[GUARD + BLOCK_MAX + GUARD];
    memset(mem, GUARD_BYTE, sizeof mem);
    uint8_t *block = mem + GUARD;
    for (uint32_t i = 0; i < size; ++i)
        block[i] = i < FILL_FROM_INPUT ? fuzz_u8(in) : FILL_BYTE;
    bound_wait(code, block);
    uint8_t before[sizeof mem];
    memcpy(before, mem, sizeof mem);

    int st = brizel_qor_ioctl(handle, static_cast<int>(code), null_arg ? nullptr : block);

    if (st > 0)
        fuzz_trap("ioctl(0x%X, 0x%08X) returned %d", handle, code, st);
    bool may_write = st == 0 && !null_arg && (code & BRIZEL_IOCTL_OUT);
    for (uint32_t i = 0; i < sizeof mem; ++i) {
        bool in_block = i >= GUARD && i < GUARD + size;
        if (mem[i] != before[i] && !(in_block && may_write))
            fuzz_trap("ioctl(0x%X, 0x%08X) = %d changed byte %d of its %u-byte block", handle, code,
                      st, static_cast<int>(i) - GUARD, size);
    }
    if (may_write)
        check_record(code, before + GUARD, block);
}

uint32_t pick_length(fuzz_input *in, uint8_t how)
{
    switch (how % 4) {
    case 0: return fuzz_u8(in);
    case 1: return fuzz_u8(in) | static_cast<uint32_t>(fuzz_u8(in) & 7) << 8;
    case 2: return static_cast<uint32_t>(fuzz_u8(in) & 0xF0) << 24 | fuzz_u8(in);
    default: return fuzz_u32(in);
    }
}

void call_read(fuzz_input *in)
{
    int handle = pick_handle(in);
    uint8_t how = fuzz_u8(in);
    uint32_t len = pick_length(in, how);
    bool null_buf = (how & 0x80) != 0;
    uint32_t room = len & 0x0FFFFFFFu; // the length the library goes by

    uint8_t mem[GUARD + READ_MAX + GUARD];
    memset(mem, GUARD_BYTE, sizeof mem);
    uint8_t *buf = mem + GUARD;
    int st = brizel_qor_read(handle, null_buf ? nullptr : buf, static_cast<int>(len));

    if (null_buf && st >= 0)
        fuzz_trap("read(0x%X, null, %u) returned %d", handle, len, st);
    if (st >= 0 && static_cast<uint32_t>(st) > room)
        fuzz_trap("read(0x%X, %u) returned %d, more than its length", handle, len, st);
    uint32_t written = st > 0 ? static_cast<uint32_t>(st) : 0;
    for (uint32_t i = 0; i < sizeof mem; ++i)
        if (mem[i] != GUARD_BYTE && !(i >= GUARD && i < GUARD + written))
            fuzz_trap("read(0x%X, %u) = %d wrote byte %d", handle, len, st,
                      static_cast<int>(i) - GUARD);
    if (written > 0 && buf[written - 1] != 0)
        fuzz_trap("read(0x%X, %u) = %d is not NUL-terminated", handle, len, st);
}

void call_open(fuzz_input *in, run_state *run)
{
    int index = pick_index(in);
    int share = static_cast<int8_t>(fuzz_u8(in));
    int open_ref = fuzz_u8(in) & 1 ? static_cast<int>(fuzz_u32(in)) : 0;
    int st = brizel_qor_open(index, share, open_ref);
    if (st < 0)
        return;
    int expect = index == BRIZEL_INFO_INDEX ? BRIZEL_INFO_HANDLE : board_handle(index);
    if (index < BRIZEL_INFO_INDEX || index >= BRIZEL_MAX_BOARDS || st != expect)
        fuzz_trap("open(%d, %d, %d) returned %d", index, share, open_ref, st);
    if (index >= 0)
        run->opens[index]++;
}

void call_close(fuzz_input *in)
{
    int handle = pick_handle(in);
    int st = brizel_qor_close(handle);
    if (st > 0)
        fuzz_trap("close(0x%X) returned %d", handle, st);
}

// The board's side: events, interrupts and the read-only register.
void board_action(fuzz_input *in)
{
    int dev = fuzz_u8(in) % MAX_DEVICES;
    switch (fuzz_u8(in) % 6) {
    case 0: plxsim_channel_event(dev, fuzz_u32(in) & 0xFFFFFFu); break;
    case 1: plxsim_control_event(dev); break;
    case 2: plxsim_dma_done(dev, fuzz_u8(in) & 1); break;
    case 3: plxsim_pci_interrupt(dev, fuzz_u8(in) & 1); break;
    case 4: plxsim_fire(dev, fuzz_u8(in)); break;
    default: plxsim_set_reg04(dev, fuzz_u32(in)); break;
    }
}

void build_system(fuzz_input *in)
{
    plxsim_reset();
    int devices = fuzz_u8(in) % (MAX_DEVICES + 1);
    for (int i = 0; i < devices; ++i)
        plxsim_add_preset(k_presets[fuzz_u8(in) % (sizeof k_presets / sizeof k_presets[0])]);
}

void finish(run_state *run)
{
    for (int index = 0; index < BRIZEL_MAX_BOARDS; ++index)
        for (int i = 0; i < run->opens[index]; ++i)
            if (brizel_qor_close(board_handle(index)) != 0)
                fuzz_trap("closing board %d returned non-zero", index);
    os_init_unload();
    if (os_init_loaded())
        fuzz_trap("still loaded after the unload");
    if (plxsim_open_objects(PLXSIM_ANY_DEVICE) || plxsim_mapped_bars(PLXSIM_ANY_DEVICE) ||
        plxsim_notifications_armed(PLXSIM_ANY_DEVICE))
        fuzz_trap("unload left %d PLX objects, %d mappings, %d notifications",
                  plxsim_open_objects(PLXSIM_ANY_DEVICE), plxsim_mapped_bars(PLXSIM_ANY_DEVICE),
                  plxsim_notifications_armed(PLXSIM_ANY_DEVICE));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_trap_init();
    // The log of every load goes nowhere unless asked for.
    setenv("BRIZEL_QOR_LOG_FILE", "/dev/null", 0);
    unsetenv("BRIZEL_QOR_LOG_DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in{data, size, 0};
    run_state run{};
    build_system(&in);
    for (int call = 0; call < MAX_CALLS && fuzz_more(&in); ++call) {
        switch (fuzz_u8(&in) % 8) {
        case 0: {
            int st = brizel_qor_init();
            if (st > 0)
                fuzz_trap("init returned %d", st);
            break;
        }
        case 1: call_open(&in, &run); break;
        case 2: call_close(&in); break;
        case 3: call_read(&in); break;
        case 4: board_action(&in); break;
        default: call_ioctl(&in); break;
        }
    }
    finish(&run);
    return 0;
}
