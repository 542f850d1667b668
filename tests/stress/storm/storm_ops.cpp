// The workers' operations: every IOCTL code, valid and refused, waits,
// cancels and status counts, opens and closes shared and exclusive, and the
// entry points' refusals. Each checks what its result must be whatever the
// other threads and the events do at the same time.
//
// A board pulled from the bus answers as the bus does: the results of
// operations that reach it are counted, not checked; the library's own
// refusals and bookkeeping are checked on it as on any board.
//
// On the probe board the workers never end, disable or acknowledge the probe
// channel: no initialize, no stray close, enables always keep it, no write of
// the status or enable registers, no cancel or wait on it. Whatever else
// happens there must not lose its event.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tests/stress/storm/storm.h"

namespace
{

const uint32_t high_bits_shift = 27; // bits 27..31 of a code are never examined

// Whether an operation's result depends on the board answering.
enum op_reach { REACHES_BOARD, LIBRARY_ONLY };

// One per thread, living in storm_worker. The random state, the opens and the counts belong to the
// thread and need no lock; what threads share is reached through sh.
struct worker {
    storm_shared *sh;
    storm_activity *act;
    int index;
    storm_rng rng;
    // A stray close by another thread can take these opens away without this count knowing, so it
    // says what the thread still has to close, not what the library still holds.
    std::vector<int> shared_opens; // per board, opens this thread still holds
    std::vector<uint64_t> counts;
    // Set by run_op before each operation and read by fail. An operation called from inside
    // another one runs under the outer one's value.
    op_reach reach = LIBRARY_ONLY; // of the operation running

    bool probe(int slot) const { return slot == sh->probe_slot; }
    int ioctl(int slot, uint32_t code, void *arg)
    {
        return sh->lib->ioctl(storm_handle(slot), (int)code, arg);
    }
    // A valid code stays valid with any of its never-examined bits set.
    uint32_t noisy(uint32_t code)
    {
        // below(32) gives 0 to 31, which the shift puts in bits 27..31: 31 becomes 0xF8000000, and
        // the bits that matter stay as they were.
        return code | (rng.chance(30) ? rng.below(32) << high_bits_shift : 0);
    }

    void fail(const char *op, int slot, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
};

// Checks report through here and not straight to the failure list, because this is where a pulled
// board is forgiven: for an operation that reaches the board the mismatch is only tallied. A
// library-only operation is reported even on a pulled board.
void worker::fail(const char *op, int slot, const char *fmt, ...)
{
    if (reach == REACHES_BOARD && storm_pulled(sh, slot)) {
        sh->tally.pulled_answers++;
        return;
    }
    char what[320];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    char line[512];
    snprintf(line, sizeof line, "%s, %s on board %d: %s", act->name, op, slot, what);
    sh->failures.add(line);
}

// ---- the four-byte services

struct get_case {
    const char *name;
    uint32_t code;
    // Both time limits follow from the 24-bit count at 0.3 us a step: 16777215 * 0.3 is 5033164.5,
    // which rounds up to 5033165 us and gives 5033 in whole ms.
    int32_t max;
};

// Largest readings: a 24-bit count read as ms or us, the enables with bit 24.
const get_case get_cases[] = {
    {"time count", BRIZEL_IOCTL_TIME_COUNT, 0xFFFFFF},
    {"reg 14", BRIZEL_IOCTL_REG_14, 0xFFFFFF},
    {"event status", BRIZEL_IOCTL_EVENT_STATUS, 0xFFFFFF},
    {"time ms", BRIZEL_IOCTL_TIME_MS, 5033},
    {"time us", BRIZEL_IOCTL_TIME_US, 5033165},
    {"event enable", BRIZEL_IOCTL_EVENT_ENABLE, 0x1FFFFFF},
    {"mode bit", BRIZEL_IOCTL_CONTROL_BIT7, 1},
    {"reg 04", BRIZEL_IOCTL_REG_04, 0xFFFFFF},
    {"reg 0c", BRIZEL_IOCTL_REG_0C, 0xFFFF},
    {"reg 1c", BRIZEL_IOCTL_REG_1C, 0xFF},
};

void op_get(worker &w, int slot)
{
    const get_case &c = get_cases[w.rng.below(sizeof get_cases / sizeof get_cases[0])];
    // The block is both request and answer: BRIZEL_GET goes in, and the reading must replace it.
    int32_t v = BRIZEL_GET;
    int st = w.ioctl(slot, w.noisy(c.code), &v);
    if (st != 0 || v < 0 || v > c.max)
        return w.fail("get", slot, "%s: status %d value %d", c.name, st, v);
    // This service gives only the low 24 bits of the register, so the board's value is cut to them
    // before comparing. op_reg_read compares all 32.
    if (c.code == BRIZEL_IOCTL_REG_04 && (uint32_t)v != (storm_reg04(slot) & 0xFFFFFF))
        w.fail("get", slot, "reg 04 reads 0x%X, not this board's value", (unsigned)v);
    // Workers keep this bit set in every enable they write here, so a reading without it means
    // that an update by one thread undid another's.
    if (c.code == BRIZEL_IOCTL_EVENT_ENABLE && w.probe(slot) && !((uint32_t)v & STORM_PROBE_BIT))
        w.fail("get", slot, "the probe channel's enable was lost: 0x%X", (unsigned)v);
}

void op_query(worker &w, int slot)
{
    static const int32_t answers[] = {2, BRIZEL_BOARD_TYPE, -1, -1};
    int32_t item = (int32_t)w.rng.below(4);
    // Items 0 to 2 are sent as they are. The fourth draw sends a random number with bit 8 set,
    // which can never be 0 or 1 and so must get the answer for an unknown item, -1.
    int32_t v = item == 3 ? (int32_t)w.rng.bits() | 0x100 : item;
    int st = w.ioctl(slot, w.noisy(BRIZEL_IOCTL_QUERY), &v);
    if (st != 0 || v != answers[item])
        w.fail("query", slot, "item %d: status %d answer %d", item, st, v);
}

enum readback { GIVEN, EXACT, IN_FIELD };

struct set_case {
    const char *name;
    uint32_t code;
    int32_t max;
    readback back;
};

// GIVEN: the block returns the setting; EXACT: the register read back holds
// it, as nothing but a service writes it; IN_FIELD: the board changes it.
const set_case set_cases[] = {
    {"time count", BRIZEL_IOCTL_TIME_COUNT, 0xFFFFFF, GIVEN},
    {"reg 14", BRIZEL_IOCTL_REG_14, 0xFFFFFF, EXACT},
    {"event status", BRIZEL_IOCTL_EVENT_STATUS, 0xFFFFFF, IN_FIELD},
    {"time ms", BRIZEL_IOCTL_TIME_MS, 2000, GIVEN},
    {"time us", BRIZEL_IOCTL_TIME_US, 2000000, GIVEN},
    {"event enable", BRIZEL_IOCTL_EVENT_ENABLE, 0x1FFFFFF, GIVEN},
    {"mode bit", BRIZEL_IOCTL_CONTROL_BIT7, 1, GIVEN},
    {"reg 0c", BRIZEL_IOCTL_REG_0C, 0xFFFF, EXACT},
    {"reg 1c", BRIZEL_IOCTL_REG_1C, 0xFF, EXACT},
};

void op_set(worker &w, int slot)
{
    const set_case &c = set_cases[w.rng.below(sizeof set_cases / sizeof set_cases[0])];
    // The limit itself is drawn too: for reg 1c, below(0x100) gives 0 to 0xFF.
    int32_t value = (int32_t)w.rng.below((uint32_t)c.max + 1);
    if (c.code == BRIZEL_IOCTL_EVENT_ENABLE) {
        value = (int32_t)(w.rng.bits() & 0x1FFFFFF);
        // The service writes the whole enable setting, so leaving this bit out would switch the
        // probe channel off and its event would not end the probe's wait.
        if (w.probe(slot)) value |= (int32_t)STORM_PROBE_BIT;
    }
    // Writing a 1 to this status bit would acknowledge the probe's event before its wait has seen
    // it.
    if (c.code == BRIZEL_IOCTL_EVENT_STATUS && w.probe(slot)) value &= ~(int32_t)STORM_PROBE_BIT;
    int32_t v = value;
    int st = w.ioctl(slot, w.noisy(c.code), &v);
    // Status bits may be raised or acknowledged by others between the write and the read back, so
    // there only the range can be checked. Elsewhere the block must hold exactly what was sent.
    bool ok = st == 0 && (c.back == IN_FIELD ? v >= 0 && v <= c.max : v == value);
    if (!ok) w.fail("set", slot, "%s %d: status %d block %d", c.name, value, st, v);
}

struct bad_value_case {
    uint32_t code;
    int32_t value;
};

// Many of these sit one step past what set_cases allows, such as 2001 ms against 2000, so a limit
// moved by one shows up here or in op_set.
const bad_value_case bad_values[] = {
    {BRIZEL_IOCTL_TIME_COUNT, 0x1000000},   {BRIZEL_IOCTL_TIME_COUNT, -2},
    {BRIZEL_IOCTL_REG_14, 0x1000000},       {BRIZEL_IOCTL_EVENT_STATUS, 0x1000000},
    {BRIZEL_IOCTL_TIME_MS, 2001},           {BRIZEL_IOCTL_TIME_US, 2000001},
    {BRIZEL_IOCTL_EVENT_ENABLE, 0x2000000}, {BRIZEL_IOCTL_EVENT_ENABLE, INT32_MIN},
    {BRIZEL_IOCTL_CONTROL_BIT7, 2},         {BRIZEL_IOCTL_REG_0C, 0x10000},
    {BRIZEL_IOCTL_REG_1C, 0x100},
};

void op_bad_value(worker &w, int slot)
{
    const bad_value_case &c = bad_values[w.rng.below(sizeof bad_values / sizeof bad_values[0])];
    int32_t v = c.value;
    int st = w.ioctl(slot, w.noisy(c.code), &v);
    // A refusal must leave the block alone as well as return the error. It is due on a pulled
    // board too, since the value is judged before the board is touched.
    if (st != BRIZEL_E_INVAL || v != c.value)
        w.fail("refused value", slot, "code 0x%08X value %d: status %d block %d", c.code, c.value,
               st, v);
}

// ---- the dispatcher's own refusals and the direction bits

struct bad_code_case {
    const char *name;
    uint32_t code;
    // Sends a null pointer in place of the block. For initialize, which normally takes none, the
    // added direction bit is what makes the null wrong.
    bool null_arg;
};

const bad_code_case bad_codes[] = {
    {"wrong type", BRIZEL_IOCTL_QUERY ^ 0x01u, false},
    {"number 18", BRIZEL_IOCTL_CODE(18, 4, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT), false},
    {"number 255", BRIZEL_IOCTL_CODE(255, 28, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT), false},
    {"read with size 16", BRIZEL_IOCTL_CODE(0, 16, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT), false},
    {"wait with size 4", BRIZEL_IOCTL_CODE(15, 4, BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT), false},
    {"initialize with size 4", BRIZEL_IOCTL_CODE(4, 4, 0), false},
    {"query without a block", BRIZEL_IOCTL_QUERY, true},
    {"wait without a block", BRIZEL_IOCTL_WAIT_EVENT, true},
    {"initialize copying out to null", BRIZEL_IOCTL_INITIALIZE | BRIZEL_IOCTL_OUT, true},
    {"initialize copying in from null", BRIZEL_IOCTL_INITIALIZE | BRIZEL_IOCTL_IN, true},
};

void op_bad_code(worker &w, int slot)
{
    const bad_code_case &c = bad_codes[w.rng.below(sizeof bad_codes / sizeof bad_codes[0])];
    // 32 bytes hold the largest size these codes name, 28. Each byte of the pattern differs from
    // the others, so a copy of any part of the block to another place would show.
    unsigned char block[32], before[32];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = before[i] = (unsigned char)(0xA5 ^ i);
    int st = w.ioctl(slot, c.code, c.null_arg ? nullptr : block);
    if (st != BRIZEL_E_INVAL || memcmp(block, before, sizeof block) != 0)
        w.fail("refused code", slot, "%s: status %d%s", c.name, st,
               memcmp(block, before, sizeof block) ? ", block changed" : "");
}

struct direction_case {
    const char *name;
    uint32_t code;
    // What the block holds before the call and what it must hold after. Without the in bit the
    // query works from zeros, so a block of 1 still gets item 0's answer, 2; without the out bit
    // the 1 stays.
    int32_t in, out;
};

const direction_case directions[] = {
    {"query without in: item 0 from zeros", BRIZEL_IOCTL_QUERY & ~BRIZEL_IOCTL_IN, 1, 2},
    {"query without out: nothing copied", BRIZEL_IOCTL_QUERY & ~BRIZEL_IOCTL_OUT, 1, 1},
    {"query without either", BRIZEL_IOCTL_QUERY & ~(BRIZEL_IOCTL_IN | BRIZEL_IOCTL_OUT), 7, 7},
    {"mode bit get without out", BRIZEL_IOCTL_CONTROL_BIT7 & ~BRIZEL_IOCTL_OUT, -1, -1},
};

void op_direction(worker &w, int slot)
{
    const direction_case &c = directions[w.rng.below(sizeof directions / sizeof directions[0])];
    int32_t v = c.in;
    int st = w.ioctl(slot, w.noisy(c.code), &v);
    // Leaving out a direction bit is no error: the status is 0 in each case and only the copying
    // changes.
    if (st != 0 || v != c.out)
        w.fail("direction bits", slot, "%s: status %d block %d", c.name, st, v);
}

// ---- registers

enum reg_expect { ANY, VALUE_REG04, VALUE, VALUE_DEVICE_ID, VALUE_SUBSYS_ID, REFUSED };

struct reg_case {
    const char *name;
    uint32_t def;
    reg_expect expect;
    // Looked at only when expect is VALUE. The kinds that depend on the slot are worked out in
    // expected_read, and the rows for ANY and REFUSED carry 0.
    uint32_t value;
};

// Several rows come in pairs around a limit: 3 bytes of configuration space at 249 end at 252 and
// are read, while at 250 they end at 253 and are refused. In bar2 the byte at 0x1F is read and
// 0x20 is past the end.
const reg_case reg_reads[] = {
    {"control", BRIZEL_REG_CONTROL, ANY, 0},
    {"reg 04", BRIZEL_REG_04, VALUE_REG04, 0},
    {"event status", BRIZEL_REG_EVENT_STATUS, ANY, 0},
    {"reg 0c", BRIZEL_REG_0C, ANY, 0},
    {"event enable", BRIZEL_REG_EVENT_ENABLE, ANY, 0},
    {"reg 14", BRIZEL_REG_14, ANY, 0},
    {"time count", BRIZEL_REG_TIME_COUNT, ANY, 0},
    {"reg 1c", BRIZEL_REG_1C, ANY, 0},
    {"bar2 byte 0x1f", BRIZEL_REG_DEF(2, 1, 0x1F), ANY, 0},
    {"bar2 3 bytes", BRIZEL_REG_DEF(2, 3, 0x04), REFUSED, 0},
    {"vendor id", BRIZEL_CFG_VENDOR_ID, VALUE, 0x10B5},
    {"device id", BRIZEL_CFG_DEVICE_ID, VALUE_DEVICE_ID, 0},
    {"subsystem id", BRIZEL_CFG_SUBSYS_ID, VALUE_SUBSYS_ID, 0},
    {"config 3 bytes at 249", BRIZEL_REG_DEF(6, 3, 249), ANY, 0},
    {"config 3 bytes at 250", BRIZEL_REG_DEF(6, 3, 250), REFUSED, 0},
    {"bridge endian descriptor", BRIZEL_REG_DEF(0, 1, 0x0C), VALUE, 0},
    {"bar 1 of size 0, at 0", BRIZEL_REG_DEF(1, 4, 0), REFUSED, 0},
    {"bar 1 of size 0, at 4", BRIZEL_REG_DEF(1, 4, 4), REFUSED, 0},
    {"bar2 past its end", BRIZEL_REG_DEF(2, 4, 0x20), REFUSED, 0},
    {"bar0 past its end", BRIZEL_REG_DEF(0, 4, 0x200), REFUSED, 0},
    {"bar2 2 bytes at odd", BRIZEL_REG_DEF(2, 2, 0x01), REFUSED, 0},
    {"bar2 4 bytes at 2", BRIZEL_REG_DEF(2, 4, 0x02), REFUSED, 0},
    {"alternate space", BRIZEL_REG_DEF(7, 1, 0), REFUSED, 0},
    {"bit 21", BRIZEL_REG_14 | (1u << 21), REFUSED, 0},
    {"bit 31", BRIZEL_REG_14 | (1u << 31), REFUSED, 0},
};

// The ids go by the slot's parity because the test's system file puts a 9056 on even slots and a
// 906E on odd ones: slot 2 must read 0x9056 and slot 3 0x906E. Changing that layout means changing
// this too.
uint32_t expected_read(const reg_case &c, int slot)
{
    switch (c.expect) {
    case VALUE_REG04: return storm_reg04(slot);
    case VALUE_DEVICE_ID: return slot % 2 == 0 ? 0x9056 : 0x906E;
    case VALUE_SUBSYS_ID: return slot % 2 == 0 ? 0x3471 : 0x9080;
    default: return c.value;
    }
}

void op_reg_read(worker &w, int slot)
{
    const reg_case &c = reg_reads[w.rng.below(sizeof reg_reads / sizeof reg_reads[0])];
    reg_req r{c.def, 0x5EED5EED, w.rng.bits()};
    const reg_req before = r;
    int st = w.ioctl(slot, w.noisy(BRIZEL_IOCTL_REG_READ), &r);
    // A refused read must not have touched the block at all, so the whole of it is compared with
    // the copy.
    if (c.expect == REFUSED) {
        if (st != BRIZEL_E_INVAL || memcmp(&r, &before, sizeof r) != 0)
            w.fail("register read", slot, "%s: status %d value 0x%X (refusal expected)", c.name, st,
                   r.value);
        return;
    }
    // After a read that worked only the value may differ; the definition and the mask come back as
    // sent.
    if (st != 0 || r.reg_def != before.reg_def || r.mask != before.mask)
        return w.fail("register read", slot, "%s: status %d", c.name, st);
    uint32_t size = BRIZEL_REG_DEF_SIZE(c.def);
    // The bits a read of this size can fill: 1 byte gives 0xFF, 3 bytes 0xFFFFFF. Size 4 is taken
    // apart because shifting a 32-bit number by 32 is undefined.
    uint32_t width = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    if ((r.value & ~width) != 0 || (c.expect != ANY && r.value != expected_read(c, slot)))
        w.fail("register read", slot, "%s: value 0x%X", c.name, r.value);
}

struct reg_write_case {
    const char *name;
    uint32_t def;
    bool probe_too; // leaves the probe channel alone
    bool refused;
};

// A write to the read-only reg 04 returns 0 like the others, yet op_get and op_reg_read go on
// expecting the board's own value, so it must have no effect. The enable register's byte 1 is kept
// off the probe board like the whole register.
const reg_write_case reg_writes[] = {
    {"control", BRIZEL_REG_CONTROL, true, false},
    {"bar2 dword at 0", BRIZEL_REG_DEF(2, 4, 0x00), true, false},
    {"read-only reg 04", BRIZEL_REG_04, true, false},
    {"reg 0c", BRIZEL_REG_0C, true, false},
    {"reg 14", BRIZEL_REG_14, true, false},
    {"time count", BRIZEL_REG_TIME_COUNT, true, false},
    {"reg 1c", BRIZEL_REG_1C, true, false},
    {"event status", BRIZEL_REG_EVENT_STATUS, false, false},
    {"event enable", BRIZEL_REG_EVENT_ENABLE, false, false},
    {"event enable byte 1", BRIZEL_REG_DEF(2, 1, 0x11), false, false},
    {"bridge registers", BRIZEL_REG_DEF(0, 1, 0x0C), true, true},
    {"configuration space", BRIZEL_CFG_VENDOR_ID, true, true},
    {"bar2 3 bytes", BRIZEL_REG_DEF(2, 3, 0x0C), true, true},
    {"bar2 past its end", BRIZEL_REG_DEF(2, 2, 0x20), true, true},
    {"bit 22", BRIZEL_REG_1C | (1u << 22), true, true},
};

void op_reg_write(worker &w, int slot)
{
    const reg_write_case &c = reg_writes[w.rng.below(sizeof reg_writes / sizeof reg_writes[0])];
    // The probe board gets a read in place of a write that could disable or acknowledge its
    // channel, so the turn still puts load on that board.
    if (w.probe(slot) && !c.probe_too) return op_reg_read(w, slot);
    bool modify = w.rng.chance(50);
    reg_req r{c.def, w.rng.bits(), w.rng.bits()};
    const reg_req before = r;
    uint32_t code = modify ? BRIZEL_IOCTL_REG_MODIFY : BRIZEL_IOCTL_REG_WRITE;
    int st = w.ioctl(slot, w.noisy(code), &r);
    // Neither copies its block back, done or refused.
    if (st != (c.refused ? BRIZEL_E_INVAL : 0) || memcmp(&r, &before, sizeof r) != 0)
        w.fail(modify ? "register modify" : "register write", slot, "%s: status %d%s", c.name, st,
               memcmp(&r, &before, sizeof r) ? ", block changed" : "");
}

void op_initialize(worker &w, int slot)
{
    // Initialize would disturb the probe's channel, so the next board takes it: with 4 boards and
    // the probe on 3, board 0. With a single board the step leads back to the probe and nothing is
    // done. The activity record keeps the slot first drawn.
    if (w.probe(slot)) slot = (slot + 1) % w.sh->cfg.boards;
    if (w.probe(slot)) return;
    int st = w.ioctl(slot, w.noisy(BRIZEL_IOCTL_INITIALIZE), nullptr);
    if (st != 0) w.fail("initialize", slot, "status %d", st);
}

// ---- waits, cancels, status counts

uint32_t random_board_mask(storm_rng &rng)
{
    // The mask may come out as 0, on purpose or by chance. op_wait must then add an event of its
    // own, while a cancel or status request may go out with it.
    switch (rng.below(4)) {
    case 0: return rng.bits() & 0xFFu; // the periodic channels
    case 1: return rng.bits() & BRIZEL_WAIT_BOARD_ALL;
    case 2: return BRIZEL_WAIT_BOARD_CONTROL;
    default: return 0;
    }
}

void op_wait(worker &w, int slot)
{
    wait_req asked{};
    asked.main_mask = w.rng.chance(50) ? w.rng.bits() & BRIZEL_WAIT_MAIN_ALL : 0;
    asked.board_mask = random_board_mask(w.rng);
    if (w.probe(slot)) asked.board_mask &= ~STORM_PROBE_BIT;
    // A wait for no event is refused, as bad_waits checks. This comes after the probe bit is taken
    // out, since that can empty the mask.
    if ((asked.main_mask | asked.board_mask) == 0) asked.main_mask = BRIZEL_WAIT_MAIN_IRQ;
    // 1 to 20 ms, so a wait that no event ends soon returns and its worker gets to look at the
    // stop flag.
    asked.timeout_ms = 1 + w.rng.below(20);
    wait_req got = asked;
    int st = w.ioctl(slot, w.noisy(BRIZEL_IOCTL_WAIT_EVENT), &got);
    // A time-out and a cancel also return 0; how the wait ended is told by the flags, which are
    // checked against the request next.
    if (st != 0) return w.fail("wait", slot, "status %d", st);
    std::string bad = storm_check_wait_record(asked, got);
    if (!bad.empty()) return w.fail("wait", slot, "%s", bad.c_str());
    storm_tally &t = w.sh->tally;
    (got.flags == BRIZEL_WAIT_DONE        ? t.done
     : got.flags == BRIZEL_WAIT_CANCELLED ? t.cancelled
                                          : t.timed_out)++;
}

struct bad_wait_case {
    const char *name;
    // Makes one thing wrong in a request that is otherwise valid, so that a refusal can be put
    // down to that field.
    void (*spoil)(wait_req *);
};

const bad_wait_case bad_waits[] = {
    {"flags set", [](wait_req *r) { r->flags = BRIZEL_WAIT_DONE; }},
    {"main bit 7", [](wait_req *r) { r->main_mask |= 0x80; }},
    {"board bit 25", [](wait_req *r) { r->board_mask |= 0x02000000; }},
    {"spare 1", [](wait_req *r) { r->spare_mask_1 = 1; }},
    {"spare 2", [](wait_req *r) { r->spare_mask_2 = 0x80000000u; }},
    {"count", [](wait_req *r) { r->count = 1; }},
    {"time-out above an hour", [](wait_req *r) { r->timeout_ms = BRIZEL_WAIT_TIMEOUT_MAX + 1; }},
    {"time-out with bit 31", [](wait_req *r) { r->timeout_ms = 0x80000005u; }},
    {"no event", [](wait_req *r) { r->main_mask = r->board_mask = 0; }},
};

void op_bad_wait(worker &w, int slot)
{
    const bad_wait_case &c = bad_waits[w.rng.below(sizeof bad_waits / sizeof bad_waits[0])];
    wait_req r{};
    r.main_mask = BRIZEL_WAIT_MAIN_IRQ;
    r.board_mask = 0x1;
    r.timeout_ms = 5;
    c.spoil(&r);
    const wait_req before = r;
    int st = w.ioctl(slot, w.noisy(BRIZEL_IOCTL_WAIT_EVENT), &r);
    // A refused wait returns at once with its block untouched, even the flags, so the caller never
    // sees a result of a wait that did not start.
    if (st != BRIZEL_E_INVAL || memcmp(&r, &before, sizeof r) != 0)
        return w.fail("refused wait", slot, "%s: status %d flags %u", c.name, st, r.flags);
    w.sh->tally.refused++;
}

// Cancel and status leave every field but the count as it was.
void select_waits(worker &w, int slot, bool cancel)
{
    wait_req r{};
    // The fields these services do not use are filled at random: they must neither cause a refusal
    // nor be written to.
    r.flags = w.rng.bits();
    r.main_mask = w.rng.chance(50) ? w.rng.bits() : w.rng.bits() & BRIZEL_WAIT_MAIN_ALL;
    r.board_mask = w.rng.chance(30) ? w.rng.bits() : random_board_mask(w.rng);
    // A cancel on the probe channel would end the probe's wait early. A status request only counts
    // waits and may keep the bit.
    if (w.probe(slot) && cancel) r.board_mask &= ~STORM_PROBE_BIT;
    r.spare_mask_1 = w.rng.chance(10) ? w.rng.bits() : 0;
    r.spare_mask_2 = w.rng.chance(10) ? w.rng.bits() : 0;
    r.timeout_ms = w.rng.bits();
    r.count = w.rng.bits();
    wait_req got = r;
    int st =
        w.ioctl(slot, w.noisy(cancel ? BRIZEL_IOCTL_WAIT_CANCEL : BRIZEL_IOCTL_WAIT_STATUS), &got);
    // How many waits match depends on the other threads, so the count is put back to what was sent
    // and one comparison covers the remaining fields.
    got.count = r.count;
    if (st != 0 || memcmp(&got, &r, sizeof r) != 0)
        w.fail(cancel ? "cancel" : "status", slot, "status %d or a field other than count changed",
               st);
}

void op_cancel(worker &w, int slot) { select_waits(w, slot, true); }
void op_status(worker &w, int slot) { select_waits(w, slot, false); }

// ---- opens and closes

enum { MAX_SHARED_OPENS = 4 };

void op_close_own(worker &w, int slot);

void op_open_shared(worker &w, int slot)
{
    // At the limit the thread closes one of its opens instead, so the number it holds stays small
    // and boards become free for exclusive opens.
    if (w.shared_opens[(size_t)slot] >= MAX_SHARED_OPENS) return op_close_own(w, slot);
    // Setting bit 0 makes the share value nonzero, whatever the rest, negative numbers included:
    // any nonzero value has to mean shared.
    int share = (int)(w.rng.bits() | 1u);
    int h = w.sh->lib->open(slot, share, 1);
    // Nobody holds the probe board exclusively: the probe holds it shared.
    if (h == storm_handle(slot)) {
        w.shared_opens[(size_t)slot]++;
        return;
    }
    // Another worker may hold the board exclusively at this moment, so busy is a fair answer,
    // except on the probe board.
    if (h != BRIZEL_E_BUSY || w.probe(slot)) w.fail("shared open", slot, "result %d", h);
}

// Closes at most one open, on the first board from slot onwards where this thread has one: from
// slot 2 of 4 it looks at 2, 3, 0, 1. With none held it does nothing.
void op_close_own(worker &w, int slot)
{
    int boards = w.sh->cfg.boards;
    for (int i = 0; i < boards; ++i) {
        int s = (slot + i) % boards;
        if (w.shared_opens[(size_t)s] == 0) continue;
        int st = w.sh->lib->close(storm_handle(s));
        // Counted down even when the close fails, so the loop at the end of storm_worker comes to
        // an end.
        w.shared_opens[(size_t)s]--;
        if (st != 0) w.fail("close", s, "status %d", st);
        return;
    }
}

void op_get(worker &w, int slot);
void op_set(worker &w, int slot);

void op_open_exclusive(worker &w, int slot)
{
    int h = w.sh->lib->open(slot, 0, 1);
    // The probe holds its board shared for the whole storm, so there busy is the one right answer.
    // On other boards busy and success are both possible; stray closes can even free a board whose
    // holders have not closed it.
    if (w.probe(slot) || h == BRIZEL_E_BUSY) {
        if (h != BRIZEL_E_BUSY)
            w.fail("exclusive open", slot, "result %d on a board open shared", h);
        return;
    }
    if (h != storm_handle(slot)) return w.fail("exclusive open", slot, "result %d", h);
    // Hold it a little while others are refused.
    void (*const during[])(worker &, int) = {op_get, op_set, op_wait, op_status};
    // These calls bypass run_op, so they count as part of the exclusive open and not under their
    // own names.
    for (int i = 0; i < 3; ++i)
        during[w.rng.below(4)](w, slot);
    int st = w.sh->lib->close(h);
    if (st != 0) w.fail("exclusive close", slot, "status %d", st);
}

// Closes a board this thread may not hold: the count stops at 0 and the
// last close runs again, ending the board's waits.
void op_stray_close(worker &w, int slot)
{
    if (w.probe(slot)) return op_status(w, slot);
    int st = w.sh->lib->close(storm_handle(slot));
    // The close must return 0 whether or not the board was open. The thread's own count is not
    // touched, as this close gives up none of the opens recorded there.
    if (st != 0) w.fail("stray close", slot, "status %d", st);
}

// ---- the entry points' refusals and the information device

// Cases on the slot after the boards, which is empty unless all 32 are taken.
enum entry_slot { ANY_SLOT, EMPTY_SLOT };

struct entry_case {
    const char *name;
    // The number of boards doubles as the index of the first slot after them: with 4 boards, slots
    // 0 to 3 are taken and 4 is empty.
    int (*call)(ts_lib *lib, int boards, int slot);
    int expect;
    entry_slot needs = ANY_SLOT;
};

const entry_case entry_cases[] = {
    {"open index -2", [](ts_lib *l, int, int) { return l->open(-2, 1, 0); }, BRIZEL_E_INVAL},
    {"open without open_ref", [](ts_lib *l, int, int s) { return l->open(s, 1, 0); },
     BRIZEL_E_FAULT},
    {"open index 32", [](ts_lib *l, int, int) { return l->open(32, 1, 1); }, BRIZEL_E_NODEV},
    {"open an empty slot", [](ts_lib *l, int b, int) { return l->open(b, 1, 1); }, BRIZEL_E_NODEV,
     EMPTY_SLOT},
    {"open the information device", [](ts_lib *l, int, int) { return l->open(-1, 0, 1); },
     BRIZEL_INFO_HANDLE},
    {"close the information device",
     [](ts_lib *l, int, int) { return l->close(BRIZEL_INFO_HANDLE); }, 0},
    {"close handle 0", [](ts_lib *l, int, int) { return l->close(0); }, BRIZEL_E_INVAL},
    {"close a handle plus one", [](ts_lib *l, int, int s) { return l->close(storm_handle(s) + 1); },
     BRIZEL_E_INVAL},
    {"close with bit 16", [](ts_lib *l, int, int s) { return l->close(storm_handle(s) | 0x10000); },
     BRIZEL_E_INVAL},
    {"close an empty slot", [](ts_lib *l, int b, int) { return l->close(storm_handle(b)); },
     BRIZEL_E_NODEV, EMPTY_SLOT},
    {"ioctl on the information device",
     [](ts_lib *l, int, int) {
         // Item 0 is a query a board would answer, so the refusal has to come from the handle and
         // not from the block.
         int32_t v = 0;
         return l->ioctl(BRIZEL_INFO_HANDLE, BRIZEL_IOCTL_QUERY, &v);
     },
     BRIZEL_E_NOT_SUPPORTED},
    {"ioctl on handle -1",
     [](ts_lib *l, int, int) {
         int32_t v = 0;
         return l->ioctl(-1, BRIZEL_IOCTL_QUERY, &v);
     },
     BRIZEL_E_INVAL},
    {"ioctl on an empty slot",
     [](ts_lib *l, int b, int) {
         int32_t v = 0;
         return l->ioctl(storm_handle(b), BRIZEL_IOCTL_QUERY, &v);
     },
     BRIZEL_E_NODEV, EMPTY_SLOT},
    {"read a board",
     [](ts_lib *l, int, int s) {
         char t[8];
         return l->read(storm_handle(s), t, 8);
     },
     BRIZEL_E_NOT_SUPPORTED},
    {"read an empty slot",
     [](ts_lib *l, int b, int) {
         // A read gives an empty slot the same refusal as a board, while close and ioctl answer it
         // with BRIZEL_E_NODEV.
         char t[8];
         return l->read(storm_handle(b), t, 8);
     },
     BRIZEL_E_NOT_SUPPORTED, EMPTY_SLOT},
    {"read handle 0",
     [](ts_lib *l, int, int) {
         char t[8];
         return l->read(0, t, 8);
     },
     BRIZEL_E_INVAL},
};

void op_entry_refusal(worker &w, int slot)
{
    const entry_case &c = entry_cases[w.rng.below(sizeof entry_cases / sizeof entry_cases[0])];
    // With all 32 slots taken, the index after the boards is no slot, so these cases would test
    // something else.
    if (c.needs == EMPTY_SLOT && w.sh->cfg.boards == BRIZEL_MAX_BOARDS) return;
    int got = c.call(w.sh->lib, w.sh->cfg.boards, slot);
    if (got != c.expect) w.fail("entry point", slot, "%s: %d, expected %d", c.name, got, c.expect);
}

void op_info_read(worker &w, int slot)
{
    char text[1024];
    // 10 is exactly "version: " with its terminator, 9 + 1, so a short buffer must come back
    // filled to the end, terminated, and with 10 as the result.
    int len = w.rng.chance(50) ? (int)sizeof text : 10;
    // The added high bit must make no difference to the length: the same results are expected with
    // and without it.
    int n = w.sh->lib->read(BRIZEL_INFO_HANDLE, text, len | (w.rng.chance(20) ? 0x10000000 : 0));
    char boards[32];
    // The configured number is expected even after boards are pulled. The line break after it
    // keeps 3 from matching 32.
    snprintf(boards, sizeof boards, "\nboards: %d\n", w.sh->cfg.boards);
    bool ok = len == 10
                  ? n == 10 && strcmp(text, "version: ") == 0
                  : n > 0 && strncmp(text, "version: 8.4.91.0\n", 18) == 0 && strstr(text, boards);
    if (!ok) w.fail("information read", slot, "length %d: result %d", len, n);
}

struct op_entry {
    const char *name;
    void (*run)(worker &, int slot);
    uint32_t weight;
    // Decides for the whole operation whether fail forgives a pulled board, so an operation with
    // even one call that needs the board belongs under REACHES_BOARD.
    op_reach reach;
};

// A row's index is the operation's number in the activity record, the counts and storm_op_name.
// The weights add up to 99, so a wait is drawn about one time in four.
const op_entry ops[] = {
    {"get", op_get, 10, REACHES_BOARD},
    {"query", op_query, 2, LIBRARY_ONLY},
    {"set", op_set, 10, REACHES_BOARD},
    {"refused value", op_bad_value, 3, LIBRARY_ONLY},
    {"refused code", op_bad_code, 3, LIBRARY_ONLY},
    {"direction bits", op_direction, 2, REACHES_BOARD},
    {"register read", op_reg_read, 8, REACHES_BOARD},
    {"register write", op_reg_write, 6, REACHES_BOARD},
    {"initialize", op_initialize, 1, REACHES_BOARD},
    {"wait", op_wait, 25, REACHES_BOARD},
    {"refused wait", op_bad_wait, 3, LIBRARY_ONLY},
    {"cancel", op_cancel, 6, LIBRARY_ONLY},
    {"status", op_status, 6, LIBRARY_ONLY},
    {"shared open", op_open_shared, 4, REACHES_BOARD},
    {"close", op_close_own, 4, REACHES_BOARD},
    {"exclusive open", op_open_exclusive, 2, REACHES_BOARD},
    {"stray close", op_stray_close, 1, REACHES_BOARD},
    {"entry point refusal", op_entry_refusal, 2, LIBRARY_ONLY},
    {"information read", op_info_read, 1, LIBRARY_ONLY},
};
const int op_total = (int)(sizeof ops / sizeof ops[0]);

// Draws a number below the sum of the weights and takes each row's weight off until it fits: 11
// less 10 for get leaves 1, which is under 2, so query; 12 goes on to set.
int pick(storm_rng &rng)
{
    static const uint32_t sum = [] {
        uint32_t s = 0;
        for (const op_entry &o : ops)
            s += o.weight;
        return s;
    }();
    uint32_t r = rng.below(sum);
    for (int i = 0; i < op_total; ++i) {
        if (r < ops[i].weight) return i;
        r -= ops[i].weight;
    }
    return 0;
}

void run_op(worker &w, int op, int slot)
{
    w.act->op.store(op);
    w.act->board.store(slot);
    // Stored after the operation and the board, and cleared before the operation is, so while it
    // is nonzero the other two name what is running.
    w.act->since_ms.store(storm_now_ms());
    w.reach = ops[op].reach;
    ops[op].run(w, slot);
    w.act->since_ms.store(0);
    w.act->op.store(-1);
    w.act->calls++;
    w.counts[(size_t)op]++;
}

} // namespace

int storm_op_count() { return op_total; }
// run_op stores -1 between operations, which comes out as "idle".
const char *storm_op_name(int op) { return op >= 0 && op < op_total ? ops[op].name : "idle"; }

void storm_worker(storm_shared *sh, storm_activity *act, int index)
{
    // Each worker's seed is 0x1000 from the next one's, starting at the run's seed plus 0x1000, so
    // the workers draw different sequences and a given seed gives each of them the same one again.
    worker w{sh,
             act,
             index,
             storm_rng{sh->cfg.seed + 0x1000u * (uint64_t)(index + 1)},
             std::vector<int>((size_t)sh->cfg.boards, 0),
             std::vector<uint64_t>((size_t)op_total, 0)};
    // Every operation at least once, on every board, however short the run.
    for (int op = 0; op < op_total; ++op)
        for (int b = 0; b < sh->cfg.boards; ++b)
            run_op(w, op, (b + index) % sh->cfg.boards);
    // The stop flag is looked at only between operations, and the first pass above does not look
    // at it at all.
    while (!sh->stop.load())
        run_op(w, pick(w.rng), (int)w.rng.below((uint32_t)sh->cfg.boards));
    int close_op = 0;
    // Found by its function and not by a fixed number, so rows of ops can be moved; the loop needs
    // the close row to be there.
    while (ops[close_op].run != op_close_own)
        ++close_op;
    // Gives back what the thread still holds, since the test opens the boards exclusively after
    // the storm. op_close_own starts at the board given, so each turn takes one off this count.
    for (int b = 0; b < sh->cfg.boards; ++b)
        while (w.shared_opens[(size_t)b] > 0)
            run_op(w, close_op, b);

    // The counts are added once at the end, so the workers do not contend for this lock during the
    // storm. The totals are complete when all workers have been joined.
    std::lock_guard<std::mutex> lk(sh->op_counts_mu);
    for (int op = 0; op < op_total; ++op)
        sh->op_counts[(size_t)op] += w.counts[(size_t)op];
}
