/* The capture's state, shared by its writer (os_capture.cpp) and its
 * session (os_capture_session.cpp). */
#ifndef BRIZEL_OS_CAPTURE_STATE_H
#define BRIZEL_OS_CAPTURE_STATE_H

#include "os/os_capture.h"
#include "os/os_capture_file.h"
#include "os/os_stripe.h"
#include "os/os_sys.h"

enum { CAPTURE_PATH_SIZE = 1024, CAPTURE_INTERFACES = 64, CAPTURE_REGIONS = 64 };

typedef struct capture_region {
    uintptr_t base;
    uint32_t size;
    int32_t bar;
    int32_t location;
} capture_region;

typedef struct capture_session {
    os_handle_t file;
    uint8_t *base;
    uint64_t mapped;
    uint64_t origin; /* where this session's section begins in the file */
    uint64_t limit;  /* linear: bytes of records after the origin; the last note may pass */
    capture_form form;
    uint64_t head; /* ring: bytes kept from the session's start */
    uint64_t ring; /* ring: bytes of the ring after them */
    int64_t clock_base;
    int64_t utc_base;
    int64_t frequency;
    uint64_t note_end; /* after the note that ended a full capture, from the origin */
    int32_t locations[CAPTURE_INTERFACES]; /* interface i + 1's location */
    int32_t interfaces;
    capture_region regions[CAPTURE_REGIONS];
    int32_t region_count;
    char path[CAPTURE_PATH_SIZE];
    alignas(64) uint64_t cursor; /* bytes reserved since the origin */
    alignas(64) uint64_t seq;
    alignas(64) int32_t full;
    uint64_t dropped;
    os_striped writers;
} capture_session;

extern capture_session os_capture_state;

/* Reserves n bytes and writes a block there through write(at, n, arg), or
 * the note that ends a full capture when these bytes are the ones past its
 * limit. False when nothing was written. */
typedef void (*capture_block_fn)(uint8_t *at, uint32_t n, const void *arg);
bool capture_block(uint32_t n, capture_block_fn write, const void *arg);
void capture_note_record(capture_note what);
void capture_session_record(const capture_session_body *body, const char *version,
                            const char *plx_file);
void capture_reg_record(int32_t location, int32_t bar, uint32_t offset, uint32_t width,
                        capture_access access, uint32_t value);
uint32_t capture_interface(int32_t location);
void capture_add_interface(int32_t location);

#endif
