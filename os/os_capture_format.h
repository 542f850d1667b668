/* The bytes of a capture, as docs/capture.md describes them: a pcapng file
 * of one section per load, one interface for the library and one per PCI
 * device (LINKTYPE_USER0, nanosecond time stamps), one Enhanced Packet Block
 * per record. Shared by the library, which writes them, and the tool, which
 * reads them; every record is little-endian, every size fixed here. */
#ifndef BRIZEL_OS_CAPTURE_FORMAT_H
#define BRIZEL_OS_CAPTURE_FORMAT_H

#include <stdint.h>

enum {
    PCAPNG_SHB = 0x0A0D0D0A,
    PCAPNG_IDB = 0x00000001,
    PCAPNG_EPB = 0x00000006,
    /* A block of local use that every reader skips: the room a ring left. */
    PCAPNG_PAD = (int32_t)0x80B71200,
    PCAPNG_BYTE_ORDER = 0x1A2B3C4D,
    PCAPNG_LINKTYPE_USER0 = 147,
    PCAPNG_OPT_END = 0,
    PCAPNG_OPT_COMMENT = 1,
    PCAPNG_SHB_HARDWARE = 2,
    PCAPNG_SHB_OS = 3,
    PCAPNG_SHB_USERAPPL = 4,
    PCAPNG_IF_NAME = 2,
    PCAPNG_IF_DESCRIPTION = 3,
    PCAPNG_IF_TSRESOL = 9,
    PCAPNG_EPB_HEADER = 28, /* type, length, interface, time stamp, lengths */
    PCAPNG_MIN_BLOCK = 12
};

/* "BQCP": the first bytes of a session record. */
enum { CAPTURE_MAGIC = 0x50435142u };
/* A reader takes any minor version of its major; a change that an older
 * reader would misread takes a new major (docs/capture.md). */
enum { CAPTURE_FORMAT_MAJOR = 1, CAPTURE_FORMAT_MINOR = 0 };

typedef enum capture_record_kind {
    CAPTURE_RECORD_SESSION = 1,
    CAPTURE_RECORD_CALL = 2,
    CAPTURE_RECORD_RETURN = 3,
    CAPTURE_RECORD_PLX = 4,
    CAPTURE_RECORD_REG = 5,
    CAPTURE_RECORD_NOTE = 6
} capture_record_kind;

typedef enum capture_note {
    CAPTURE_NOTE_END = 1,   /* the session ended: the library unloaded */
    CAPTURE_NOTE_LIMIT = 2  /* the capture reached its limit: nothing after it */
} capture_note;

typedef enum capture_platform { CAPTURE_WINDOWS = 1, CAPTURE_POSIX = 2 } capture_platform;

/* What a session's file holds: all of it in order, or a ring still round. */
typedef enum capture_form {
    CAPTURE_FORM_LINEAR = 0,
    CAPTURE_FORM_RING = 1,     /* as a killed process left it: head, then the ring */
    CAPTURE_FORM_UNROLLED = 2  /* a ring put in order at the end: linear, its start kept */
} capture_form;

/* The five calls, numbered as the records number them. */
typedef enum capture_call {
    CAPTURE_INIT = 1,
    CAPTURE_OPEN = 2,
    CAPTURE_CLOSE = 3,
    CAPTURE_IOCTL = 4,
    CAPTURE_READ = 5
} capture_call;

/* The PLX calls, numbered as the records number them. */
typedef enum capture_plx {
    CAPTURE_PLX_API_VERSION,
    CAPTURE_PLX_DEVICE_FIND,
    CAPTURE_PLX_DEVICE_OPEN,
    CAPTURE_PLX_DEVICE_CLOSE,
    CAPTURE_PLX_PCI_REGISTER_READ,
    CAPTURE_PLX_PCI_BAR_PROPERTIES,
    CAPTURE_PLX_PCI_BAR_MAP,
    CAPTURE_PLX_PCI_BAR_UNMAP,
    CAPTURE_PLX_INTERRUPT_ENABLE,
    CAPTURE_PLX_INTERRUPT_DISABLE,
    CAPTURE_PLX_NOTIFICATION_REGISTER_FOR,
    CAPTURE_PLX_NOTIFICATION_WAIT,
    CAPTURE_PLX_NOTIFICATION_STATUS,
    CAPTURE_PLX_NOTIFICATION_CANCEL
} capture_plx;

typedef enum capture_access { CAPTURE_REG_READ = 1, CAPTURE_REG_WRITE = 2 } capture_access;

/* Every record begins so. seq counts the session's records from 0. */
typedef struct capture_record_header {
    uint8_t kind;
    uint8_t flags; /* 0 */
    uint16_t length; /* of the body that follows */
    uint32_t thread;
    uint64_t seq;
} capture_record_header;

enum { CAPTURE_RECORD_HEADER = 16 };

typedef struct capture_session_body {
    uint32_t magic;
    uint16_t major, minor;
    uint32_t pid;
    uint8_t pointer_bits;
    uint8_t platform;
    uint8_t form;
    uint8_t reserved;
    uint64_t start_utc_ns;
    uint32_t head_bytes; /* ring: bytes kept from the start; else 0 */
    uint32_t ring_bytes; /* ring: bytes of the ring; else the capture's limit */
    /* then: u16 length and the bytes of the library's version, then of the
     * PLX library's file */
} capture_session_body;

typedef struct capture_call_body {
    uint8_t call;
    uint8_t reserved[3];
    int32_t arg[3];
    uint32_t block_length; /* then the block */
} capture_call_body;

typedef struct capture_return_body {
    uint8_t call;
    uint8_t reserved[3];
    int32_t status;
    uint32_t block_length; /* then the block */
} capture_return_body;

typedef struct capture_plx_body {
    uint8_t function;
    uint8_t reserved[3];
    int32_t status;
    uint32_t duration_ns;
    uint32_t arg[4];
    uint32_t data_length; /* then the data */
} capture_plx_body;

typedef struct capture_reg_body {
    uint8_t bar;
    uint8_t width; /* bytes: 1, 2 or 4 */
    uint8_t access;
    uint8_t reserved;
    uint32_t offset;
    uint32_t value;
} capture_reg_body;

typedef struct capture_note_body {
    uint8_t note;
    uint8_t reserved[7];
    uint64_t dropped; /* records not written because the capture was full */
} capture_note_body;

#ifdef __cplusplus
static_assert(sizeof(capture_record_header) == CAPTURE_RECORD_HEADER, "record header");
static_assert(sizeof(capture_session_body) == 32, "session record");
static_assert(sizeof(capture_call_body) == 20, "call record");
static_assert(sizeof(capture_return_body) == 12, "return record");
static_assert(sizeof(capture_plx_body) == 32, "PLX record");
static_assert(sizeof(capture_reg_body) == 12, "register record");
static_assert(sizeof(capture_note_body) == 16, "note record");
#endif

#endif
