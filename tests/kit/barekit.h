/* Control API of the bare-board kit: a PLX library with the fourteen PlxPci_*
 * functions and no simulator bus, whose one board is plain memory. The test
 * plays the board through these calls: it reads and writes the BAR memory,
 * delivers interrupts and reads what the library did to the kit. */
#ifndef BAREKIT_H
#define BAREKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The board, as a find reports it. */
#define BAREKIT_BUS 0x03
#define BAREKIT_SLOT 0x0E
#define BAREKIT_FUNCTION 0x00
#define BAREKIT_BAR0_SIZE 512u
#define BAREKIT_BAR2_SIZE 32u
#define BAREKIT_BAR0_ADDR 0xFEB00000u
#define BAREKIT_BAR2_ADDR 0xFEB01000u
/* What the page around a mapped BAR holds below the BAR's first byte. */
#define BAREKIT_PAGE_FILL 0x5Au

/* The PLX functions, for the call counts. */
enum barekit_function {
    BAREKIT_API_VERSION,
    BAREKIT_DEVICE_FIND,
    BAREKIT_DEVICE_OPEN,
    BAREKIT_DEVICE_CLOSE,
    BAREKIT_PCI_REGISTER_READ,
    BAREKIT_PCI_BAR_PROPERTIES,
    BAREKIT_PCI_BAR_MAP,
    BAREKIT_PCI_BAR_UNMAP,
    BAREKIT_INTERRUPT_ENABLE,
    BAREKIT_INTERRUPT_DISABLE,
    BAREKIT_NOTIFICATION_REGISTER_FOR,
    BAREKIT_NOTIFICATION_WAIT,
    BAREKIT_NOTIFICATION_STATUS,
    BAREKIT_NOTIFICATION_CANCEL,
    BAREKIT_FUNCTION_COUNT
};

enum barekit_counter {
    BAREKIT_WAITERS, /* threads blocked in PlxPci_NotificationWait now */
    BAREKIT_OBJECTS, /* device objects open */
    BAREKIT_MAPPED,  /* BAR mappings not yet unmapped */
    BAREKIT_ARMED,   /* notifications registered and not cancelled */
    BAREKIT_REFUSED, /* calls refused for what they passed: a record, offset or object */
    BAREKIT_BUS_CALLS /* calls of the simulator's bus names, in a kit that has some */
};

/* Back to the board as powered up: counts zero, BAR memory zero, enables
 * off. 0, or -1 while a device object is open. */
int barekit_reset(void);
int barekit_calls(int function);
int barekit_count(int counter);
/* Blocks until the counter equals `value` or timeout_ms passed; 1 when it
 * does. */
int barekit_wait_count(int counter, int value, int timeout_ms);
/* Blocks until the function was called at least `calls` times; 1 when so. */
int barekit_wait_calls(int function, int calls, int timeout_ms);

/* Interrupt enables, byte-4 layout of the interrupt record. */
uint8_t barekit_enables(void);
/* An interrupt with these sources (status layout: 0x01 PCI main, 0x02 abort,
 * 0x04 local, 0x10/0x20 DMA 0/1): every armed notification registered for
 * one of them ends its wait and reports them. Returns the notifications hit. */
int barekit_deliver(uint8_t sources);

/* BAR memory as the board holds it, mapped or not. 0, or -1 outside the BAR. */
int barekit_bar_read(int bar, uint32_t offset, void *buf, uint32_t len);
int barekit_bar_write(int bar, uint32_t offset, const void *buf, uint32_t len);
/* The accessible page of a mapped BAR, which ends with the BAR (inaccessible
 * pages on either side). Copies min(len, page size) bytes; returns the page
 * size, or 0 when the BAR is not mapped. */
uint32_t barekit_bar_page(int bar, void *buf, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
