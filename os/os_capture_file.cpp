/*
 * Lays out pcapng blocks in memory that the caller has already reserved. The size functions tell
 * how much to reserve, and the matching write function must get that same size and the same
 * strings, since nothing here checks the bounds. Each writer fills its block from front to back
 * through the put helpers, which return the next free byte, and ends with commit.
 */
#include "os/os_capture_file.h"

#include <stdio.h>
#include <string.h>

#include "os/os_capture.h"

static uint8_t *put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
    return p + 4;
}

static uint8_t *put16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, 2);
    return p + 2;
}

static void commit(uint8_t *at, uint32_t n)
{
    // The closing length is the last 4 bytes of the block; at and n must be multiples of 4 to keep
    // this atomic store aligned.
    __atomic_store_n(reinterpret_cast<uint32_t *>(at + n - 4), n, __ATOMIC_RELEASE);
}

void capture_epb_write(uint8_t *at, uint32_t n, uint32_t interface, uint64_t time_ns,
                       const capture_record_header *head, const capture_piece *pieces,
                       int32_t count)
{
    // A body of 13 bytes makes a record of 29, padded with 3 zeros to 32, in a block of 28 + 32 +
    // 4 = 64 bytes.
    uint32_t record = CAPTURE_RECORD_HEADER + head->length;
    uint8_t *p = put32(at, PCAPNG_EPB);
    p = put32(p, n);
    p = put32(p, interface);
    p = put32(p, (uint32_t)(time_ns >> 32));
    p = put32(p, (uint32_t)time_ns);
    p = put32(p, record);
    p = put32(p, record);
    memcpy(p, head, sizeof *head);
    p += sizeof *head;
    for (int32_t i = 0; i < count; i++) {
        // An empty piece may carry a null pointer, which memcpy must not be given.
        if (pieces[i].length == 0) continue;
        memcpy(p, pieces[i].bytes, pieces[i].length);
        p += pieces[i].length;
    }
    memset(p, 0, capture_pad4(record) - record);
    commit(at, n);
}

void capture_pad(uint8_t *at, uint32_t n)
{
    // Type and two lengths need 12 bytes, so a gap of 4 or 8 cannot hold a block.
    if (n < PCAPNG_MIN_BLOCK) {
        memset(at, 0, n);
        return;
    }
    put32(put32(at, (uint32_t)PCAPNG_PAD), n);
    memset(at + 8, 0, n - 12);
    commit(at, n);
}

/* An option: code, length, value padded to 4 bytes. */
static uint32_t option_size(const char *text) { return 4 + capture_pad4((uint32_t)strlen(text)); }

// The stored length leaves the padding out: a value of 7 bytes is stored as 7 but takes 4 + 8
// bytes.
static uint8_t *put_option(uint8_t *p, uint16_t code, const void *value, uint16_t length)
{
    p = put16(p, code);
    p = put16(p, length);
    memcpy(p, value, length);
    memset(p + length, 0, capture_pad4(length) - length);
    return p + capture_pad4(length);
}

static uint8_t *put_text_option(uint8_t *p, uint16_t code, const char *text)
{
    return put_option(p, code, text, (uint16_t)strlen(text));
}

uint32_t capture_shb_size(const char *os_name, const char *application)
{
    return 24 + option_size(os_name) + option_size(application) + 4 + 4;
}

void capture_shb_write(uint8_t *at, uint32_t n, const char *os_name, const char *application)
{
    uint8_t *p = put32(at, PCAPNG_SHB);
    p = put32(p, n);
    p = put32(p, PCAPNG_BYTE_ORDER);
    p = put16(p, 1);
    p = put16(p, 0);
    /* Section length: not known while the section is written. */
    p = put32(p, 0xFFFFFFFFu);
    p = put32(p, 0xFFFFFFFFu);
    p = put_text_option(p, PCAPNG_SHB_OS, os_name);
    p = put_text_option(p, PCAPNG_SHB_USERAPPL, application);
    p = put32(p, PCAPNG_OPT_END);
    commit(at, n);
}

// Fixed fields 16, the name, 8 for the one-byte time resolution with its padding, 4 for the end
// option and 4 for the closing length: "01:00.0" gives 44.
uint32_t capture_idb_size(const char *name) { return 16 + option_size(name) + 8 + 4 + 4; }

void capture_idb_write(uint8_t *at, uint32_t n, const char *name)
{
    uint8_t *p = put32(at, PCAPNG_IDB);
    p = put32(p, n);
    p = put16(p, PCAPNG_LINKTYPE_USER0);
    p = put16(p, 0);
    p = put32(p, 0); /* no snapshot length */
    p = put_text_option(p, PCAPNG_IF_NAME, name);
    const uint8_t nanoseconds = 9;
    p = put_option(p, PCAPNG_IF_TSRESOL, &nanoseconds, 1);
    p = put32(p, PCAPNG_OPT_END);
    commit(at, n);
}

void capture_location_name(int32_t location, char *out, uint32_t size)
{
    if (location == CAPTURE_NO_DEVICE) {
        snprintf(out, size, "library");
        return;
    }
    uint32_t l = (uint32_t)location;
    snprintf(out, size, "%02X:%02X.%X", (l >> 16) & 0xFFu, (l >> 8) & 0xFFu, l & 0xFFu);
}
