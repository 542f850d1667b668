/* brizel_qor: driver interface library for BRIZEL PCI input/output boards.
 * Application header, C89 and later, and C++. */
#ifndef BRIZEL_QOR_H
#define BRIZEL_QOR_H

#include <stdint.h>

/* Version of the library this header belongs to; the packed number holds one
 * byte each, major in the top byte: 8.4.91.0 is 0x08045B00. */
#define BRIZEL_QOR_VERSION_MAJOR 8
#define BRIZEL_QOR_VERSION_MINOR 4
#define BRIZEL_QOR_VERSION_PATCH 91
#define BRIZEL_QOR_VERSION_TWEAK 0
#define BRIZEL_QOR_VERSION_STRING "8.4.91.0"
#define BRIZEL_QOR_VERSION                                                                \
    (((uint32_t)BRIZEL_QOR_VERSION_MAJOR << 24) | ((uint32_t)BRIZEL_QOR_VERSION_MINOR << 16) | \
     ((uint32_t)BRIZEL_QOR_VERSION_PATCH << 8) | (uint32_t)BRIZEL_QOR_VERSION_TWEAK)

/* The DLL's functions are __cdecl whatever the caller's default convention
 * (/Gz, /Gr, -mrtd). */
#if defined(_WIN32)
#define BRIZEL_QOR_CALL __cdecl
#else
#define BRIZEL_QOR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

int BRIZEL_QOR_CALL brizel_qor_init(void);
int BRIZEL_QOR_CALL brizel_qor_open(int index, int share, int open_ref);
int BRIZEL_QOR_CALL brizel_qor_close(int handle);
int BRIZEL_QOR_CALL brizel_qor_ioctl(int handle, int request, void *arg);
int BRIZEL_QOR_CALL brizel_qor_read(int handle, void *buf, int len);

#ifdef __cplusplus
}
#endif

/* Index and handle of the information device. */
#define BRIZEL_INFO_INDEX (-1)
#define BRIZEL_INFO_HANDLE 0x8FA7
#define BRIZEL_MAX_BOARDS 32

/* Statuses: 0 or a positive count or handle on success, negative on failure.
 * Windows errors come as -(code + 1000), PLX statuses negated (-512..-539). */
#define BRIZEL_OK 0
#define BRIZEL_E_NOT_SUPPORTED (-1) /* no such operation for this kind of device */
#define BRIZEL_E_IO (-5)
#define BRIZEL_E_NOMEM (-12)
#define BRIZEL_E_FAULT (-14)
#define BRIZEL_E_BUSY (-16)
#define BRIZEL_E_NODEV (-19)
#define BRIZEL_E_INVAL (-22)
#define BRIZEL_E_RANGE (-34)
#define BRIZEL_E_OPNOTSUPP (-130)
#define BRIZEL_E_OVERFLOW (-132)
#define BRIZEL_E_TIMEDOUT (-138)

/* IOCTL code: type 0x67, number, block size, copy-out bit 25, copy-in bit 26. */
#define BRIZEL_IOCTL_TYPE 0x67u
#define BRIZEL_IOCTL_OUT 0x02000000u
#define BRIZEL_IOCTL_IN 0x04000000u
#define BRIZEL_IOCTL_CODE(number, size, dir) \
    ((int)(BRIZEL_IOCTL_TYPE | ((uint32_t)(number) << 8) | ((uint32_t)(size) << 16) | (dir)))
#define BRIZEL_IOCTL_NUMBER(code) (((uint32_t)(code) >> 8) & 0xFFu)
#define BRIZEL_IOCTL_SIZE(code) (((uint32_t)(code) >> 16) & 0x1FFu)

#define BRIZEL_IOCTL_REG_READ 0x060C0067
#define BRIZEL_IOCTL_REG_WRITE 0x040C0167
#define BRIZEL_IOCTL_REG_MODIFY 0x040C0267
#define BRIZEL_IOCTL_QUERY 0x06040367
#define BRIZEL_IOCTL_INITIALIZE 0x00000467
#define BRIZEL_IOCTL_TIME_COUNT 0x06040567
#define BRIZEL_IOCTL_REG_14 0x06040667
#define BRIZEL_IOCTL_EVENT_STATUS 0x06040767
#define BRIZEL_IOCTL_TIME_MS 0x06040867
#define BRIZEL_IOCTL_TIME_US 0x06040967
#define BRIZEL_IOCTL_EVENT_ENABLE 0x06040A67
#define BRIZEL_IOCTL_CONTROL_BIT7 0x06040B67
#define BRIZEL_IOCTL_REG_04 0x02040C67
#define BRIZEL_IOCTL_REG_0C 0x06040D67
#define BRIZEL_IOCTL_REG_1C 0x06040E67
#define BRIZEL_IOCTL_WAIT_EVENT 0x061C0F67
#define BRIZEL_IOCTL_WAIT_CANCEL 0x061C1067
#define BRIZEL_IOCTL_WAIT_STATUS 0x061C1167

/* reg_def: space in bits 0..2 (0..5 BAR, 6 PCI configuration, 7 alternate),
 * size code (bytes - 1) in bits 3..4, 16-bit offset in bits 5..20. */
#define BRIZEL_SPACE_BAR(n) (n)
#define BRIZEL_SPACE_PCI_CFG 6
#define BRIZEL_SPACE_ALT 7
#define BRIZEL_REG_DEF(space, size, offset) \
    ((uint32_t)(space) | ((uint32_t)((size) - 1) << 3) | ((uint32_t)(offset) << 5))
#define BRIZEL_REG_DEF_SPACE(def) ((uint32_t)(def) & 0x7u)
#define BRIZEL_REG_DEF_SIZE(def) ((((uint32_t)(def) >> 3) & 0x3u) + 1)
#define BRIZEL_REG_DEF_OFFSET(def) (((uint32_t)(def) >> 5) & 0xFFFFu)

/* The board's registers in BAR2, each definition with its bits beneath it.
 * A definition is BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(2), width, offset) written
 * out; BRIZEL_REG_DEF_OFFSET gives its offset back. */
#define BRIZEL_REG_CONTROL 0x002u /* 8 bits at 0x00 */
#define BRIZEL_CONTROL_EVENT_FLAG 0x08u   /* the control event; write 1 to acknowledge it */
#define BRIZEL_CONTROL_EVENT_ENABLE 0x40u /* the control event counts while set */
#define BRIZEL_CONTROL_MODE 0x80u         /* the mode bit */

#define BRIZEL_REG_04 0x09Au /* 32 bits at 0x04, read only */
/* Bits 0..23: a value that the board sets. */

#define BRIZEL_REG_EVENT_STATUS 0x11Au /* 32 bits at 0x08 */
/* Bit n: channel n's event flag, as in BRIZEL_WAIT_BOARD_CHANNEL(n), n = 0..23;
 * writing 1s clears them. */

#define BRIZEL_REG_0C 0x18Au /* 16 bits at 0x0C */
/* Bits 0..15: a plain value. */

#define BRIZEL_REG_EVENT_ENABLE 0x21Au /* 32 bits at 0x10 */
/* Bit n: channel n's events count while set, n = 0..23. */

#define BRIZEL_REG_14 0x29Au /* 32 bits at 0x14 */
/* Bits 0..23: a plain value. */

#define BRIZEL_REG_TIME_COUNT 0x31Au /* 32 bits at 0x18 */
/* Bits 0..23: a count N that stands for 300 ns x (N + 1). */

#define BRIZEL_REG_1C 0x382u /* 8 bits at 0x1C */
/* Bits 0..7: a plain value. */

/* PCI configuration identification registers. */
#define BRIZEL_CFG_VENDOR_ID BRIZEL_REG_DEF(6, 2, 0x00)
#define BRIZEL_CFG_DEVICE_ID BRIZEL_REG_DEF(6, 2, 0x02)
#define BRIZEL_CFG_SUBSYS_VENDOR_ID BRIZEL_REG_DEF(6, 2, 0x2C)
#define BRIZEL_CFG_SUBSYS_ID BRIZEL_REG_DEF(6, 2, 0x2E)

/* Block of the register IOCTLs, 12 bytes, little-endian. */
typedef struct reg_req {
    uint32_t reg_def;
    uint32_t value;
    uint32_t mask;
} reg_req;

/* Block of the wait IOCTLs, 28 bytes. */
typedef struct wait_req {
    uint32_t flags;
    uint32_t main_mask;
    uint32_t board_mask;
    uint32_t spare_mask_1;
    uint32_t spare_mask_2;
    uint32_t timeout_ms;
    uint32_t count;
} wait_req;

/* Completion status in wait_req.flags. */
#define BRIZEL_WAIT_CANCELLED 1u
#define BRIZEL_WAIT_DONE 2u
#define BRIZEL_WAIT_TIMEOUT 4u
#define BRIZEL_WAIT_TIMEOUT_MAX 3600000u

/* Main events. */
#define BRIZEL_WAIT_MAIN_IRQ 0x01u
#define BRIZEL_WAIT_MAIN_DMA0 0x02u
#define BRIZEL_WAIT_MAIN_DMA1 0x04u
#define BRIZEL_WAIT_MAIN_BOARD 0x08u
#define BRIZEL_WAIT_MAIN_OTHER 0x10u
#define BRIZEL_WAIT_MAIN_SPURIOUS 0x20u
#define BRIZEL_WAIT_MAIN_ALL 0x7Fu

/* Board events: channels 0..23 in bits 0..23, the control event in bit 24. */
#define BRIZEL_WAIT_BOARD_CHANNEL(n) (1u << (n))
#define BRIZEL_WAIT_BOARD_CHANNELS 0x00FFFFFFu
#define BRIZEL_WAIT_BOARD_CONTROL 0x01000000u
#define BRIZEL_WAIT_BOARD_ALL 0x01FFFFFFu

/* Items of BRIZEL_IOCTL_QUERY. */
#define BRIZEL_QUERY_ITEMS 0
#define BRIZEL_QUERY_BOARD_TYPE 1
#define BRIZEL_BOARD_TYPE 0x1A

/* A get-or-set service given this value reads the current setting. */
#define BRIZEL_GET (-1)

/* C89 has no inline; its compilers spell it __inline. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define BRIZEL_QOR_INLINE inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define BRIZEL_QOR_INLINE __inline
#else
#define BRIZEL_QOR_INLINE
#endif

/* Name of a status: the errno-style names, each PLX status name for -512 to
 * -539, "WINDOWS_ERROR" for -(code + 1000), "OK" for 0 and positive counts.
 * Inline, so not exported: other languages carry the same table. */
static BRIZEL_QOR_INLINE const char *brizel_status_name(int status)
{
    static const char *const plx[] = {
        "PLX_STATUS_OK", "PLX_STATUS_FAILED", "PLX_STATUS_NULL_PARAM", "PLX_STATUS_UNSUPPORTED",
        "PLX_STATUS_NO_DRIVER", "PLX_STATUS_INVALID_OBJECT", "PLX_STATUS_VER_MISMATCH",
        "PLX_STATUS_INVALID_OFFSET", "PLX_STATUS_INVALID_DATA", "PLX_STATUS_INVALID_SIZE",
        "PLX_STATUS_INVALID_ADDR", "PLX_STATUS_INVALID_ACCESS", "PLX_STATUS_INSUFFICIENT_RES",
        "PLX_STATUS_TIMEOUT", "PLX_STATUS_CANCELED", "PLX_STATUS_COMPLETE", "PLX_STATUS_PAUSED",
        "PLX_STATUS_IN_PROGRESS", "PLX_STATUS_PAGE_GET_ERROR", "PLX_STATUS_PAGE_LOCK_ERROR",
        "PLX_STATUS_LOW_POWER", "PLX_STATUS_IN_USE", "PLX_STATUS_DISABLED", "PLX_STATUS_PENDING",
        "PLX_STATUS_NOT_FOUND", "PLX_STATUS_INVALID_STATE", "PLX_STATUS_BUFF_TOO_SMALL",
        "PLX_STATUS_RSVD_LAST_ERROR"};
    switch (status) {
    case BRIZEL_E_NOT_SUPPORTED: return "NOT_SUPPORTED";
    case BRIZEL_E_IO: return "EIO";
    case BRIZEL_E_NOMEM: return "ENOMEM";
    case BRIZEL_E_FAULT: return "EFAULT";
    case BRIZEL_E_BUSY: return "EBUSY";
    case BRIZEL_E_NODEV: return "ENODEV";
    case BRIZEL_E_INVAL: return "EINVAL";
    case BRIZEL_E_RANGE: return "ERANGE";
    case BRIZEL_E_OPNOTSUPP: return "EOPNOTSUPP";
    case BRIZEL_E_OVERFLOW: return "EOVERFLOW";
    case BRIZEL_E_TIMEDOUT: return "ETIMEDOUT";
    default: break;
    }
    if (status >= 0) return "OK";
    if (status <= -512 && status >= -539) return plx[-status - 512];
    if (status <= -999) return "WINDOWS_ERROR";
    return "UNKNOWN";
}

/* A wrong size fails to compile, in C89 and C++98 alike. */
typedef char brizel_reg_req_is_12_bytes[sizeof(reg_req) == 12 ? 1 : -1];
typedef char brizel_wait_req_is_28_bytes[sizeof(wait_req) == 28 ? 1 : -1];

#endif
