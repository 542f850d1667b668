/* The capture's writer: a pcapng section per load, written by many threads
 * at once into a mapping of the file. A writer reserves its block's bytes
 * with one atomic add (in a ring, a compare-and-swap) and writes them there;
 * the block's length at its end, stored last, commits it, so a reader stops
 * cleanly at a block that a killed process left half written. Nothing
 * serialises the writers but the reservation. */
#include "os/os_capture_state.h"

#include <string.h>

int32_t os_capture_active;
capture_session os_capture_state;
#define cap os_capture_state

int64_t os_capture_clock(void) { return os_sys_perf_counter(); }

static int64_t capture_ns(int64_t clock)
{
    // Whole seconds and the remainder are scaled apart, since d times 1000000000 would overflow 64
    // bits from about 9.2 billion ticks on. At a frequency of 10000000, d = 25000003 gives 2 s
    // plus 5000003 ticks, or 500000300 ns, together 2500000300.
    int64_t d = clock - cap.clock_base;
    if (cap.frequency == 1000000000LL) return d;
    return d / cap.frequency * 1000000000LL + d % cap.frequency * 1000000000LL / cap.frequency;
}

static uint64_t capture_time(int64_t clock) { return (uint64_t)(cap.utc_base + capture_ns(clock)); }

/* ---- reserving ---- */

typedef enum capture_room { ROOM_NONE, ROOM_BLOCK, ROOM_LAST_NOTE } capture_room;

// The cursor is never moved back, so once it has passed the limit no later block gets in. With a
// limit of 1000 and blocks of 100, position 900 still fits, 1000 gets ROOM_LAST_NOTE and 1100
// counts as dropped. The note may start at the limit itself, so the mapping has to reach at least
// one note block beyond it.
static capture_room reserve_linear(uint32_t n, uint8_t **at)
{
    uint64_t pos = __atomic_fetch_add(&cap.cursor, n, __ATOMIC_RELAXED);
    *at = cap.base + cap.origin + pos;
    if (pos + n <= cap.limit) return ROOM_BLOCK;
    /* The one reservation that reaches past the limit writes the note. */
    if (pos <= cap.limit) {
        __atomic_store_n(&cap.full, 1, __ATOMIC_RELEASE);
        return ROOM_LAST_NOTE;
    }
    __atomic_add_fetch(&cap.dropped, 1, __ATOMIC_RELAXED);
    return ROOM_NONE;
}

/* The session's start stays, the rest goes round the ring; a block is never
 * split, and the room it does not fit in becomes padding. */
static capture_room reserve_ring(uint32_t n, uint8_t **at)
{
    uint64_t cur = __atomic_load_n(&cap.cursor, __ATOMIC_RELAXED);
    // The cursor only grows, and the place in the file is derived from it. With head 1000, ring
    // 4000 and n 200, a cursor of 900 pads 100 bytes, writes at 1000 and moves on to 1200; a
    // cursor of 4900 is 3900 into the ring, pads the last 100 bytes, writes at 1000 again and
    // moves on to 5200. A block must not be longer than the ring.
    for (;;) {
        uint64_t pos = cur, next = cur + n, pad_at = 0, pad = 0;
        if (cur + n > cap.head) {
            uint64_t from = cur;
            if (from < cap.head) {
                pad_at = from;
                pad = cap.head - from;
                from = cap.head;
            }
            uint64_t into = (from - cap.head) % cap.ring;
            if (into + n > cap.ring) {
                pad_at = cap.head + into;
                pad = cap.ring - into;
                from += pad;
                into = 0;
            }
            pos = cap.head + into;
            next = from + n;
        }
        // A failed exchange, which the weak form allows even without a rival, loads the current
        // cursor into cur, and position and padding are worked out afresh.
        if (__atomic_compare_exchange_n(&cap.cursor, &cur, next, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
            // Only the winner of the exchange owns the padding, so it is not written any earlier.
            if (pad != 0) capture_pad(cap.base + cap.origin + pad_at, (uint32_t)pad);
            *at = cap.base + cap.origin + pos;
            return ROOM_BLOCK;
        }
    }
}

static void write_note(uint8_t *at, uint32_t n, const void *arg);

/* A writer counts itself in before it looks whether the capture still
 * records, so that the stop, which says no first and then waits for the
 * count to drop, never unmaps what a writer writes. */
bool capture_block(uint32_t n, capture_block_fn write, const void *arg)
{
    uint32_t stripe = os_stripe_self();
    os_striped_add_on(&cap.writers, stripe, 1);
    capture_room room = ROOM_NONE;
    uint8_t *at = nullptr;
    if (__atomic_load_n(&os_capture_active, __ATOMIC_SEQ_CST))
        room = cap.form == CAPTURE_FORM_RING ? reserve_ring(n, &at) : reserve_linear(n, &at);
    if (room == ROOM_BLOCK) {
        write(at, n, arg);
    } else if (room == ROOM_LAST_NOTE) {
        // The note takes the place of the caller's block and has its own size, not n. The cursor
        // moved by n, so the end of the note is kept separately, relative to the origin as the
        // cursor is.
        const capture_note limit = CAPTURE_NOTE_LIMIT;
        write_note(at, capture_epb_size(CAPTURE_RECORD_HEADER + sizeof(capture_note_body)),
                   &limit);
        cap.note_end = (uint64_t)(at - cap.base) - cap.origin +
                       capture_epb_size(CAPTURE_RECORD_HEADER + sizeof(capture_note_body));
    }
    os_striped_add_on(&cap.writers, stripe, -1);
    return room == ROOM_BLOCK;
}

/* ---- records ---- */

typedef struct record_parts {
    int32_t location;
    capture_record_kind kind;
    const capture_piece *pieces;
    int32_t count;
    uint32_t body;
    int64_t clock;
} record_parts;

static void write_record(uint8_t *at, uint32_t n, const void *arg)
{
    // The sequence number is taken once the bytes are reserved, so a refused record uses none up,
    // but two threads may number their records in the opposite order to their places in the file.
    const record_parts *r = static_cast<const record_parts *>(arg);
    capture_record_header head = {(uint8_t)r->kind, 0, (uint16_t)r->body, os_sys_thread_id(),
                                  __atomic_fetch_add(&cap.seq, 1, __ATOMIC_RELAXED)};
    capture_epb_write(at, n, capture_interface(r->location), capture_time(r->clock), &head,
                      r->pieces, r->count);
}

static void capture_record(int32_t location, capture_record_kind kind,
                           const capture_piece *pieces, int32_t count, int64_t clock)
{
    record_parts r = {location, kind, pieces, count, 0, clock};
    // The size must be known before the reservation. The header stores it in 16 bits, so the
    // pieces together must not exceed 65535 bytes.
    for (int32_t i = 0; i < count; i++) r.body += pieces[i].length;
    (void)capture_block(capture_epb_size(CAPTURE_RECORD_HEADER + r.body), write_record, &r);
}

// Serves as a callback of capture_block and is also called directly at the limit, where a further
// reservation would get no room.
static void write_note(uint8_t *at, uint32_t n, const void *arg)
{
    capture_note_body note = {};
    note.note = (uint8_t)*static_cast<const capture_note *>(arg);
    note.dropped = __atomic_load_n(&cap.dropped, __ATOMIC_RELAXED);
    capture_piece piece = {&note, sizeof note};
    record_parts r = {CAPTURE_NO_DEVICE, CAPTURE_RECORD_NOTE, &piece, 1, sizeof note,
                      os_capture_clock()};
    write_record(at, n, &r);
}

void capture_note_record(capture_note what)
{
    (void)capture_block(capture_epb_size(CAPTURE_RECORD_HEADER + sizeof(capture_note_body)),
                        write_note, &what);
}

void capture_session_record(const capture_session_body *body, const char *version,
                            const char *plx_file)
{
    uint16_t version_length = (uint16_t)strlen(version), file_length = (uint16_t)strlen(plx_file);
    capture_piece pieces[] = {{body, sizeof *body},
                              {&version_length, 2},
                              {version, version_length},
                              {&file_length, 2},
                              {plx_file, file_length}};
    capture_record(CAPTURE_NO_DEVICE, CAPTURE_RECORD_SESSION, pieces, 5, os_capture_clock());
}

static int32_t dev_location(const dev_data *dev)
{
    return dev ? capture_location(dev->key.bus, dev->key.slot, dev->key.function)
               : CAPTURE_NO_DEVICE;
}

void os_capture_call(capture_call call, const dev_data *dev, int32_t a0, int32_t a1, int32_t a2,
                     const void *block, uint32_t length)
{
    int64_t clock = os_capture_clock();
    // A null block is recorded with length 0, so that block_length matches the bytes that follow.
    if (!block) length = 0;
    capture_call_body b = {(uint8_t)call, {0, 0, 0}, {a0, a1, a2}, length};
    capture_piece pieces[] = {{&b, sizeof b}, {block, length}};
    capture_record(dev_location(dev), CAPTURE_RECORD_CALL, pieces, 2, clock);
}

void os_capture_return(capture_call call, const dev_data *dev, int32_t status, const void *block,
                       uint32_t length)
{
    int64_t clock = os_capture_clock();
    if (!block) length = 0;
    capture_return_body b = {(uint8_t)call, {0, 0, 0}, status, length};
    capture_piece pieces[] = {{&b, sizeof b}, {block, length}};
    capture_record(dev_location(dev), CAPTURE_RECORD_RETURN, pieces, 2, clock);
}

void os_capture_plx(const capture_plx_call *call)
{
    int64_t clock = os_capture_clock();
    // The interface is added before the record below is written, so that the record finds the
    // device's number instead of falling back to 0.
    if (call->function == CAPTURE_PLX_DEVICE_FIND && call->status == 512)
        capture_add_interface(call->location);
    // The field holds 32 bits of nanoseconds, about 4.29 s. A longer call, say 5 s, is stored as
    // 4294967295 rather than wrapped to a short time.
    int64_t took = capture_ns(clock) - capture_ns(call->started);
    uint32_t length = call->data ? call->length : 0;
    capture_plx_body b = {(uint8_t)call->function, {0, 0, 0}, call->status,
                          took > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (uint32_t)took,
                          {call->arg[0], call->arg[1], call->arg[2], call->arg[3]}, length};
    capture_piece pieces[] = {{&b, sizeof b}, {call->data, length}};
    capture_record(call->location, CAPTURE_RECORD_PLX, pieces, 2, clock);
}

void capture_reg_record(int32_t location, int32_t bar, uint32_t offset, uint32_t width,
                        capture_access access, uint32_t value)
{
    int64_t clock = os_capture_clock();
    capture_reg_body b = {(uint8_t)bar, (uint8_t)width, (uint8_t)access, 0, offset, value};
    capture_piece piece = {&b, sizeof b};
    capture_record(location, CAPTURE_RECORD_REG, &piece, 1, clock);
}

/* ---- interfaces: one per PCI location, added by the load's finds ---- */

uint32_t capture_interface(int32_t location)
{
    // Number 0 is the library's, so the location at index 0 is interface 1. A location that is not
    // in the table also gets 0.
    if (location == CAPTURE_NO_DEVICE) return 0;
    int32_t n = __atomic_load_n(&cap.interfaces, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; i++)
        if (cap.locations[i] == location) return (uint32_t)i + 1;
    return 0;
}

static void write_idb(uint8_t *at, uint32_t n, const void *arg)
{
    capture_idb_write(at, n, static_cast<const char *>(arg));
}

/* Only the load finds devices, on one thread. */
void capture_add_interface(int32_t location)
{
    if (capture_interface(location) != 0 || cap.interfaces >= CAPTURE_INTERFACES) return;
    char name[16];
    capture_location_name(location, name, sizeof name);
    // A pcapng reader numbers interfaces by the order of their blocks, so a location enters the
    // table only if its block was written; otherwise the numbers of later devices would be off by
    // one.
    if (!capture_block(capture_idb_size(name), write_idb, name)) return;
    cap.locations[cap.interfaces] = location;
    // Raised only after the entry is filled: other threads may be searching the table, and their
    // acquire load of the count must not reveal an empty slot.
    __atomic_store_n(&cap.interfaces, cap.interfaces + 1, __ATOMIC_RELEASE);
}
