/* A capture's session: the variables, the file (created for this user only,
 * never through a link, replacing only an earlier capture), its section and
 * its end. */
#include "os/os_capture_state.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_time.h"

#define cap os_capture_state

static const char CAPTURE_VAR[] = "BRIZEL_QOR_CAPTURE";
static const char CAPTURE_MAX_VAR[] = "BRIZEL_QOR_CAPTURE_MAX";
static const char CAPTURE_RING_VAR[] = "BRIZEL_QOR_CAPTURE_RING";

enum {
    CAPTURE_MAX_MB_DEFAULT = 64,
    CAPTURE_MB_LIMIT = 1024,
    /* Past a linear capture's limit: the note that ends it. */
    CAPTURE_NOTE_ROOM = 256,
    CAPTURE_HEAD_SHARE = 4, /* a ring keeps a quarter for the session's start */
    CAPTURE_DRAIN_POLLS = 2000
};

#define MB (1024ull * 1024ull)

/* A number of megabytes, 1 to 1024; 0 when unset or not one. */
static uint32_t capture_mb(const char *name)
{
    char value[32];
    if (os_sys_getenv(name, value, sizeof value) == 0) return 0;
    char *end = nullptr;
    unsigned long mb = strtoul(value, &end, 10);
    if (*end != '\0' || mb == 0 || mb > CAPTURE_MB_LIMIT) return 0;
    return (uint32_t)mb;
}

/* The file's name with each %p as this process's ID, and %% as %. */
static bool capture_path(char *out, uint32_t size)
{
    char name[CAPTURE_PATH_SIZE];
    if (os_sys_getenv(CAPTURE_VAR, name, sizeof name) == 0) return false;
    uint32_t n = 0;
    for (const char *p = name; *p; p++) {
        char piece[16] = {*p, '\0'};
        if (p[0] == '%' && p[1] == 'p') {
            snprintf(piece, sizeof piece, "%lu", (unsigned long)os_sys_process_id());
            p++;
        } else if (p[0] == '%' && p[1] == '%') {
            p++;
        }
        uint32_t len = (uint32_t)strlen(piece);
        if (n + len >= size) return false;
        memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
    return n > 0;
}

/* ---- what is already there ---- */

/* The first session record of a capture file, when the file is one. */
static bool capture_file_session(os_handle_t file, capture_session_body *session)
{
    uint8_t head[512];
    int32_t n = os_sys_file_read_at(file, 0, head, sizeof head);
    uint32_t type, length, magic;
    if (n < 12) return false;
    memcpy(&type, head, 4);
    memcpy(&length, head + 4, 4);
    memcpy(&magic, head + 8, 4);
    if (type != PCAPNG_SHB || magic != PCAPNG_BYTE_ORDER || length >= (uint32_t)n) return false;
    /* The section's library interface, then its session record. */
    uint32_t at = length;
    while (at + PCAPNG_EPB_HEADER + CAPTURE_RECORD_HEADER + sizeof *session <= (uint32_t)n) {
        memcpy(&type, head + at, 4);
        memcpy(&length, head + at + 4, 4);
        if (length < PCAPNG_MIN_BLOCK || at + length > (uint32_t)n) return false;
        if (type == PCAPNG_EPB) {
            capture_record_header r;
            memcpy(&r, head + at + PCAPNG_EPB_HEADER, sizeof r);
            memcpy(session, head + at + PCAPNG_EPB_HEADER + sizeof r, sizeof *session);
            return r.kind == CAPTURE_RECORD_SESSION && session->magic == CAPTURE_MAGIC;
        }
        at += length;
    }
    return false;
}

typedef enum capture_opening { OPEN_NEW, OPEN_APPEND } capture_opening;

/* A new file, a capture of this process to go on (a later load), or an
 * earlier capture to replace; anything else stays as it is. */
static const char *capture_open(const char *path, capture_opening *how)
{
    *how = OPEN_NEW;
    switch (os_sys_file_kind(path)) {
    case OS_FILE_NONE: break;
    case OS_FILE_OTHER: return "it is not a plain file";
    case OS_FILE_REGULAR: {
        os_handle_t existing = os_sys_file_open_rw(path);
        if (!existing) return nullptr;
        capture_session_body session;
        bool capture = capture_file_session(existing, &session);
        if (capture && session.pid == os_sys_process_id()) {
            cap.file = existing;
            *how = OPEN_APPEND;
            return nullptr;
        }
        os_sys_file_close(existing);
        if (!capture) return "it exists and is not a capture";
        if (!os_sys_file_remove(path)) return nullptr;
        break;
    }
    }
    cap.file = os_sys_file_create_new(path);
    return nullptr;
}

/* ---- the section ---- */

typedef struct section_texts {
    const char *os_name;
    const char *application;
} section_texts;

static void write_shb(uint8_t *at, uint32_t n, const void *arg)
{
    const section_texts *t = static_cast<const section_texts *>(arg);
    capture_shb_write(at, n, t->os_name, t->application);
}

static void write_library_idb(uint8_t *at, uint32_t n, const void *)
{
    capture_idb_write(at, n, "library");
}

static void capture_section(uint32_t limit_mb)
{
    const bool windows = os_sys_path_sep == '\\';
    section_texts texts = {windows ? "Windows" : "Linux",
                           sizeof(void *) == 4 ? "brizel_qor " BRIZEL_LIB_VERSION " (32-bit)"
                                               : "brizel_qor " BRIZEL_LIB_VERSION " (64-bit)"};
    (void)capture_block(capture_shb_size(texts.os_name, texts.application), write_shb, &texts);
    (void)capture_block(capture_idb_size("library"), write_library_idb, nullptr);

    capture_session_body s = {};
    s.magic = CAPTURE_MAGIC;
    s.major = CAPTURE_FORMAT_MAJOR;
    s.minor = CAPTURE_FORMAT_MINOR;
    s.pid = os_sys_process_id();
    s.pointer_bits = (uint8_t)(sizeof(void *) * 8);
    s.platform = (uint8_t)(windows ? CAPTURE_WINDOWS : CAPTURE_POSIX);
    s.form = (uint8_t)cap.form;
    s.start_utc_ns = (uint64_t)cap.utc_base;
    s.head_bytes = cap.form == CAPTURE_FORM_RING ? (uint32_t)cap.head : 0;
    s.ring_bytes = cap.form == CAPTURE_FORM_RING ? (uint32_t)cap.ring : limit_mb * (uint32_t)MB;
    char plx_file[CAPTURE_PATH_SIZE] = "";
    (void)os_sys_plx_file(plx_file, sizeof plx_file);
    capture_session_record(&s, BRIZEL_LIB_VERSION, plx_file);
}

static void capture_fail(const char *path, const char *reason)
{
    char text[256];
    if (reason == nullptr) {
        os_sys_error_text(os_sys_last_error(), text, sizeof text);
        reason = text;
    }
    os_printf("brizel: The capture file %s cannot be opened: %s. The library runs without it.\n",
              path, reason);
}

void os_capture_start(void)
{
    char path[CAPTURE_PATH_SIZE];
    if (os_capture_on() || !capture_path(path, sizeof path)) return;
    cap = capture_session{};
    memcpy(cap.path, path, sizeof path);
    const uint32_t ring_mb = capture_mb(CAPTURE_RING_VAR);
    uint32_t max_mb = capture_mb(CAPTURE_MAX_VAR);
    if (max_mb == 0) max_mb = CAPTURE_MAX_MB_DEFAULT;

    capture_opening how = OPEN_NEW;
    const char *refused = capture_open(path, &how);
    if (refused != nullptr || cap.file == nullptr) {
        capture_fail(path, refused);
        cap.file = nullptr;
        return;
    }
    if (how == OPEN_APPEND) {
        int64_t size = os_sys_file_size(cap.file);
        cap.origin = size > 0 ? (uint64_t)size : 0;
    }
    const uint64_t room = ring_mb ? ring_mb * MB : max_mb * MB;
    if (ring_mb) {
        cap.form = CAPTURE_FORM_RING;
        cap.head = room / CAPTURE_HEAD_SHARE;
        cap.ring = room - cap.head;
    } else {
        cap.form = CAPTURE_FORM_LINEAR;
        cap.limit = room;
    }
    cap.mapped = cap.origin + room + CAPTURE_NOTE_ROOM;
    cap.base = static_cast<uint8_t *>(os_sys_file_map(cap.file, cap.mapped));
    if (cap.base == nullptr) {
        capture_fail(path, nullptr);
        os_sys_file_truncate(cap.file, cap.origin);
        os_sys_file_close(cap.file);
        if (how == OPEN_NEW) os_sys_file_remove(path);
        cap = capture_session{};
        return;
    }
    cap.frequency = os_sys_perf_frequency();
    cap.clock_base = os_capture_clock();
    cap.utc_base = os_sys_utc_ns();
    __atomic_store_n(&os_capture_active, 1, __ATOMIC_SEQ_CST);
    capture_section(max_mb);
    os_capture_bus_wrap();
    /* The load under way began with the init call. */
    os_capture_call(CAPTURE_INIT, nullptr, 0, 0, 0, nullptr, 0);
}

/* ---- the end ---- */

/* The note that ended a full capture, given the count of what came after. */
static void capture_note_dropped(void)
{
    const uint32_t note = (uint32_t)PCAPNG_EPB_HEADER + (uint32_t)CAPTURE_RECORD_HEADER;
    const uint64_t dropped = __atomic_load_n(&cap.dropped, __ATOMIC_RELAXED);
    uint8_t *body = cap.base + cap.origin + cap.note_end -
                    capture_epb_size(CAPTURE_RECORD_HEADER + sizeof(capture_note_body)) + note;
    memcpy(body + offsetof(capture_note_body, dropped), &dropped, sizeof dropped);
}

/* A ring put in order: its kept start, then the blocks from the oldest to
 * the newest, as a linear section. */
static uint64_t capture_unroll(void);

void os_capture_stop(void)
{
    if (!os_capture_on()) return;
    capture_note_record(CAPTURE_NOTE_END);
    __atomic_store_n(&os_capture_active, 0, __ATOMIC_SEQ_CST);
    os_capture_bus_unwrap();
    /* Writers that looked before the store finish their blocks; at process
     * exit the other threads are gone, mid-block or not. */
    for (int32_t i = 0; i < CAPTURE_DRAIN_POLLS && !os_init_process_exit() &&
                        os_striped_sum(&cap.writers) > 0;
         i++)
        os_time_sleep_ms(1);
    if (__atomic_load_n(&cap.full, __ATOMIC_ACQUIRE)) capture_note_dropped();
    uint64_t used = cap.form == CAPTURE_FORM_RING ? capture_unroll()
                    : __atomic_load_n(&cap.full, __ATOMIC_ACQUIRE)
                        ? cap.note_end
                        : __atomic_load_n(&cap.cursor, __ATOMIC_RELAXED);
    os_sys_file_unmap(cap.base, cap.mapped);
    os_sys_file_truncate(cap.file, cap.origin + used);
    os_sys_file_close(cap.file);
    cap.file = nullptr;
    cap.base = nullptr;
}

/* The length of a whole block at p within the end, or 0. */
static uint32_t block_at(const uint8_t *p, const uint8_t *end)
{
    if (end - p < PCAPNG_MIN_BLOCK) return 0;
    uint32_t type, length, closing;
    memcpy(&type, p, 4);
    memcpy(&length, p + 4, 4);
    const bool known = type == PCAPNG_SHB || type == PCAPNG_IDB || type == PCAPNG_EPB ||
                       type == (uint32_t)PCAPNG_PAD;
    if (!known || length < PCAPNG_MIN_BLOCK ||
        length % 4 != 0 || length > (uint64_t)(end - p))
        return 0;
    memcpy(&closing, p + length - 4, 4);
    return closing == length ? length : 0;
}

/* Moves the whole blocks of [p, end) to out (which may be p or before it),
 * padding left out; a block cut by the ring's last lap is passed by, four
 * bytes at a time. */
static uint8_t *move_blocks(const uint8_t *p, const uint8_t *end, uint8_t *out)
{
    while (p < end) {
        uint32_t length = block_at(p, end);
        if (length == 0) {
            p += 4;
            continue;
        }
        uint32_t type;
        memcpy(&type, p, 4);
        if (type != (uint32_t)PCAPNG_PAD) {
            memmove(out, p, length);
            out += length;
        }
        p += length;
    }
    return out;
}

/* The session record, the section's first record, says its form. */
static void mark_unrolled(uint8_t *p, const uint8_t *end)
{
    for (uint32_t length; (length = block_at(p, end)) != 0; p += length) {
        uint32_t type;
        memcpy(&type, p, 4);
        if (type != PCAPNG_EPB) continue;
        capture_record_header head;
        memcpy(&head, p + PCAPNG_EPB_HEADER, sizeof head);
        if (head.kind != CAPTURE_RECORD_SESSION) return;
        p[PCAPNG_EPB_HEADER + sizeof head + offsetof(capture_session_body, form)] =
            (uint8_t)CAPTURE_FORM_UNROLLED;
        return;
    }
}

static uint64_t capture_unroll(void)
{
    uint8_t *section = cap.base + cap.origin;
    uint64_t cursor = __atomic_load_n(&cap.cursor, __ATOMIC_RELAXED);
    if (cursor <= cap.head) {
        mark_unrolled(section, section + cursor);
        return cursor;
    }
    uint8_t *ring = section + cap.head;
    uint64_t lapped = cursor - cap.head;
    uint64_t newest_end = lapped % cap.ring;
    uint8_t *copy = static_cast<uint8_t *>(malloc(cap.ring));
    if (copy == nullptr) return cap.head + cap.ring; /* left round: readers know the form */
    uint8_t *out = copy;
    if (lapped > cap.ring) out = move_blocks(ring + newest_end, ring + cap.ring, out);
    out = move_blocks(ring, ring + (lapped >= cap.ring && newest_end == 0 ? cap.ring : newest_end),
                      out);
    /* The head may end in padding: the blocks go on right after its last. */
    uint8_t *head_end = move_blocks(section, section + cap.head, section);
    uint64_t length = (uint64_t)(out - copy);
    memcpy(head_end, copy, length);
    free(copy);
    mark_unrolled(section, head_end + length);
    return (uint64_t)(head_end - section) + length;
}
