/* The pcapng blocks a capture is made of, written into reserved bytes. */
#ifndef BRIZEL_OS_CAPTURE_FILE_H
#define BRIZEL_OS_CAPTURE_FILE_H

#include <stdint.h>

#include "os/os_capture_format.h"

/* One part of a record's body, copied in turn. */
typedef struct capture_piece {
    const void *bytes;
    uint32_t length;
} capture_piece;

static inline uint32_t capture_pad4(uint32_t n) { return (n + 3u) & ~3u; }

/* An Enhanced Packet Block holding a record of `record` bytes. */
static inline uint32_t capture_epb_size(uint32_t record)
{
    return PCAPNG_EPB_HEADER + capture_pad4(record) + 4u;
}

/* Writes the block into its n reserved bytes, the closing length last and
 * with release order: whoever sees it sees the whole block. */
void capture_epb_write(uint8_t *at, uint32_t n, uint32_t interface, uint64_t time_ns,
                       const capture_record_header *head, const capture_piece *pieces,
                       int32_t count);
/* A block of n bytes that readers skip (n a multiple of 4); room under the
 * smallest block is left zero. */
void capture_pad(uint8_t *at, uint32_t n);

/* The section header and the interfaces. */
uint32_t capture_shb_size(const char *os_name, const char *application);
void capture_shb_write(uint8_t *at, uint32_t n, const char *os_name, const char *application);
uint32_t capture_idb_size(const char *name);
void capture_idb_write(uint8_t *at, uint32_t n, const char *name);

/* "01:00.0", as lspci names the place; "library" for none. */
void capture_location_name(int32_t location, char *out, uint32_t size);

#endif
