/* The PLX SDK API as this library calls it: functions, status codes and the
 * bytes of the kit's records that the library reads or writes. Everything
 * else in the records is the kit's own and only passed back to it. */
#ifndef BRIZEL_PLX_API_H
#define BRIZEL_PLX_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PLX_STATUS;

/* The one API version these declarations are written for; the library takes
 * no other. */
enum { PLX_API_MAJOR = 7, PLX_API_MINOR = 2, PLX_API_REVISION = 5 };

enum {
    PLX_STATUS_OK = 512,
    PLX_STATUS_FAILED = 513,
    PLX_STATUS_NULL_PARAM = 514,
    PLX_STATUS_UNSUPPORTED = 515,
    PLX_STATUS_NO_DRIVER = 516,
    PLX_STATUS_INVALID_OBJECT = 517,
    PLX_STATUS_VER_MISMATCH = 518,
    PLX_STATUS_INVALID_OFFSET = 519,
    PLX_STATUS_INVALID_DATA = 520,
    PLX_STATUS_INVALID_SIZE = 521,
    PLX_STATUS_INVALID_ADDR = 522,
    PLX_STATUS_INVALID_ACCESS = 523,
    PLX_STATUS_INSUFFICIENT_RES = 524,
    PLX_STATUS_TIMEOUT = 525,
    PLX_STATUS_CANCELED = 526,
    PLX_STATUS_COMPLETE = 527,
    PLX_STATUS_PAUSED = 528,
    PLX_STATUS_IN_PROGRESS = 529,
    PLX_STATUS_PAGE_GET_ERROR = 530,
    PLX_STATUS_PAGE_LOCK_ERROR = 531,
    PLX_STATUS_LOW_POWER = 532,
    PLX_STATUS_IN_USE = 533,
    PLX_STATUS_DISABLED = 534,
    PLX_STATUS_PENDING = 535,
    PLX_STATUS_NOT_FOUND = 536,
    PLX_STATUS_INVALID_STATE = 537,
    PLX_STATUS_BUFF_TOO_SMALL = 538,
    PLX_STATUS_RSVD_LAST_ERROR = 539
};

/* Device key: all 0xFF matches any device in a find. */
typedef struct PLX_DEVICE_KEY {
    uint8_t kit0[5];
    uint8_t bus;      /* byte 5 */
    uint8_t slot;     /* byte 6 */
    uint8_t function; /* byte 7 */
    uint8_t kit1[32];
} PLX_DEVICE_KEY;

/* Opaque to the library: only passed back to the kit, which keeps handles
 * and pointers in it, so it grows with them: 64 bytes on a 32-bit build,
 * 128 on a 64-bit one. */
typedef struct PLX_DEVICE_OBJECT {
    uintptr_t kit[16];
} PLX_DEVICE_OBJECT;

/* Interrupt sources, byte 4 of the interrupt record. */
enum {
    PLX_INT_PCI_MAIN = 0x01,
    PLX_INT_PCI_ABORT = 0x02,
    PLX_INT_LOCAL_MASK = 0x0C, /* local-to-PCI interrupt number, bits 2..3 */
    PLX_INT_LOCAL_1 = 0x04,
    PLX_INT_DMA_0 = 0x10,
    PLX_INT_DMA_1 = 0x20
};

typedef struct PLX_INTERRUPT {
    uint8_t kit0[4];
    uint8_t sources; /* byte 4 */
    uint8_t kit1[55];
} PLX_INTERRUPT;

typedef struct PLX_PCI_BAR_PROP {
    uint8_t kit0[16];
    uint32_t size; /* byte 16: low 32 bits of the BAR size */
    uint8_t kit1[8];
} PLX_PCI_BAR_PROP;

/* Opaque to the library, as the device object: 32 bytes on a 32-bit build,
 * 64 on a 64-bit one. */
typedef struct PLX_NOTIFY_OBJECT {
    uintptr_t kit[8];
} PLX_NOTIFY_OBJECT;

#define PLX_TIMEOUT_INFINITE 0xFFFFFFFFull

/* PLX_CALL is the kit's calling convention and PLX_IMPORT marks the functions
 * as imported from a DLL, so that taking an address reads the import table
 * and not a local jump stub. Both come from the build (plx/CMakeLists.txt). */

PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_ApiVersion(uint8_t *major, uint8_t *minor,
                                                 uint8_t *revision);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_DeviceFind(PLX_DEVICE_KEY *key, uint16_t index);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_DeviceOpen(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_DeviceClose(PLX_DEVICE_OBJECT *dev);
PLX_IMPORT uint32_t PLX_CALL PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function,
                                                   uint16_t offset, PLX_STATUS *status);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_PciBarProperties(PLX_DEVICE_OBJECT *dev, uint8_t bar,
                                                       PLX_PCI_BAR_PROP *prop);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_PciBarMap(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_PciBarUnmap(PLX_DEVICE_OBJECT *dev, void **va);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_InterruptEnable(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_InterruptDisable(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_NotificationRegisterFor(PLX_DEVICE_OBJECT *dev,
                                                              PLX_INTERRUPT *intr,
                                                              PLX_NOTIFY_OBJECT *event);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_NotificationWait(PLX_DEVICE_OBJECT *dev,
                                                       PLX_NOTIFY_OBJECT *event,
                                                       uint64_t timeout_ms);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_NotificationStatus(PLX_DEVICE_OBJECT *dev,
                                                         PLX_NOTIFY_OBJECT *event,
                                                         PLX_INTERRUPT *intr);
PLX_IMPORT PLX_STATUS PLX_CALL PlxPci_NotificationCancel(PLX_DEVICE_OBJECT *dev,
                                                         PLX_NOTIFY_OBJECT *event);

#ifdef __cplusplus
}

/* The records the library reads bytes of hold no pointer: the same on 32-
 * and 64-bit builds. */
static_assert(sizeof(PLX_DEVICE_KEY) == 40, "device key is 40 bytes");
static_assert(__builtin_offsetof(PLX_DEVICE_KEY, bus) == 5, "bus at byte 5");
static_assert(__builtin_offsetof(PLX_DEVICE_KEY, slot) == 6, "slot at byte 6");
static_assert(__builtin_offsetof(PLX_DEVICE_KEY, function) == 7, "function at byte 7");
static_assert(sizeof(PLX_INTERRUPT) == 60, "interrupt record is 60 bytes");
static_assert(__builtin_offsetof(PLX_INTERRUPT, sources) == 4, "sources at byte 4");
static_assert(sizeof(PLX_PCI_BAR_PROP) == 28, "BAR properties are 28 bytes");
static_assert(__builtin_offsetof(PLX_PCI_BAR_PROP, size) == 16, "size at byte 16");
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "a 32- or 64-bit build");
static_assert(sizeof(PLX_DEVICE_OBJECT) == (sizeof(void *) == 4 ? 64 : 128),
              "device object: 64 bytes on 32-bit, 128 on 64-bit");
static_assert(sizeof(PLX_NOTIFY_OBJECT) == (sizeof(void *) == 4 ? 32 : 64),
              "notification record: 32 bytes on 32-bit, 64 on 64-bit");
#endif

#endif
