/* Control API of the simulated PLX platform: build a simulated PCI system,
 * act on the board side, inject faults and inspect what the library did.
 * Without any control call the platform starts with the default system (one
 * BRIZEL board), or with the system described by the text file named in the
 * environment variable PLXSIM_SYSTEM. plxsim_reset() empties it. */
#ifndef PLXSIM_H
#define PLXSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- system ---- */

typedef struct plxsim_bar {
    int32_t io;     /* 1: I/O BAR, 0: memory BAR */
    uint32_t size;  /* bytes; 0 for a BAR that is not implemented */
    uint32_t phys;  /* physical address without flag bits */
} plxsim_bar;

typedef struct plxsim_device_desc {
    uint16_t vendor, device, sub_vendor, sub_device;
    uint8_t bus, slot, function;
    plxsim_bar bars[6];
} plxsim_device_desc;

enum plxsim_preset {
    PLXSIM_BRIZEL_9056,      /* 0x10B5:0x9056, subsystem 0x10B5:0x3471 */
    PLXSIM_BRIZEL_906E,      /* 0x10B5:0x906E, subsystem 0x10B5:0x9080 */
    PLXSIM_FOREIGN,          /* a PLX device of another kind */
    PLXSIM_BRIZEL_BAR0_IO,   /* BRIZEL 9056 whose BAR0 is an I/O BAR */
    PLXSIM_BRIZEL_BAR2_IO,   /* ... whose BAR2 is an I/O BAR */
    PLXSIM_BRIZEL_BAR2_SIZE0,/* ... whose BAR2 reports size 0 */
    PLXSIM_BRIZEL_BAR2_ADDR0,/* ... whose BAR2 has physical address 0 */
    PLXSIM_BRIZEL_BAR1_IO    /* ... with an unused I/O BAR1 */
};

/* Empties the system: no devices, driver present, API version 7.2.5, no
 * faults, empty trace. */
void plxsim_reset(void);
/* Adds a device at the end of the enumeration order; returns its index. */
int plxsim_add_device(const plxsim_device_desc *desc);
int plxsim_add_preset(int preset);
/* Fills desc with a preset's description, to vary it before adding. */
void plxsim_preset_desc(int preset, plxsim_device_desc *desc);
/* Loads a system description file; returns 0, or -1 with the system empty. */
int plxsim_load_file(const char *path);
/* The result of the last system file load (the one PLXSIM_SYSTEM names, or
 * plxsim_load_file): 0, or -1 when it failed; 0 when no file was loaded. */
int plxsim_file_status(void);
int plxsim_device_count(void);

/* ---- configuration space ---- */
uint32_t plxsim_config_read(int dev, unsigned offset);            /* aligned dword */
void plxsim_config_write(int dev, unsigned offset, uint32_t dword); /* aligned dword */

/* ---- the board (BAR2 registers) and the bridge registers (BAR0) ---- */
/* Register as the board holds it, no side effects. */
uint32_t plxsim_board_reg(int dev, unsigned offset);
/* Sets a register's stored value directly, no side effects. */
void plxsim_board_reg_set(int dev, unsigned offset, uint32_t value);
/* Value the read-only register at 0x04 shows. */
void plxsim_set_reg04(int dev, uint32_t value);
uint8_t plxsim_bridge_reg8(int dev, unsigned offset);
/* Number of writes the board received since the reset or the last call. */
int plxsim_board_write_count(int dev, int clear);

/* ---- board-side actions ---- */
void plxsim_channel_event(int dev, uint32_t channels); /* raises status flags 0..23 */
void plxsim_control_event(int dev);                    /* raises control bit 3 */
/* The bridge gates what it delivers by its enables (byte-4 layout): the
 * local interrupt is a level, held until its enable (0x04) is set; DMA done
 * (0x10, 0x20), PCI main (0x01) and PCI abort (0x02) are edges, each lost
 * while its own enable is clear. PCI main is one source among the others,
 * not a gate over them. The library enables 0x07, never the DMA sources. */
void plxsim_dma_done(int dev, int channel);            /* 0 or 1 */
void plxsim_pci_interrupt(int dev, int abort);         /* 0: PCI main, 1: PCI abort */
/* Delivers these sources (status layout: 0x01 PCI main, 0x02 abort, 0x04
 * local, 0x10/0x20 DMA 0/1) to the armed notifications as one interrupt,
 * around the gates above: whatever the board's line and the bridge's
 * enables. The way to show a local interrupt the board did not cause, a DMA
 * done the library never enabled, or several sources seen together. */
void plxsim_fire(int dev, uint8_t sources);
/* Raises channel events every period_ms on a thread of its own; 0 stops. */
void plxsim_periodic(int dev, uint32_t channels, int period_ms);

/* ---- surprise removal ---- */
/* Takes the board off the bus while it may be in use: BAR reads give all
 * ones of their width and writes are dropped, every PLX call on the device
 * returns PLX_STATUS_INVALID_OBJECT (517, as for a location with no device),
 * a blocked notification wait returns so at once, its notifications and
 * bridge enables are gone, board-side actions do nothing, and a find no
 * longer sees it. */
void plxsim_board_remove(int dev);
/* Puts it back in its power-on state (registers 0 but what 0x04 shows, BAR
 * memory fresh with the endian descriptor 0x55, configuration space as
 * described, bridge enables 0, no notifications), findable again. Device
 * objects opened before the removal stay stale: every call on them still
 * gives 517, and the old mappings still read all ones. */
void plxsim_board_return(int dev);
/* Calls refused on `dev` as gone since its last removal, the ones on stale
 * objects after its return included. */
int plxsim_removed_calls(int dev);

/* ---- faults ---- */
enum plxsim_call {
    PLXSIM_API_VERSION,
    PLXSIM_DEVICE_FIND,
    PLXSIM_DEVICE_OPEN,
    PLXSIM_DEVICE_CLOSE,
    PLXSIM_PCI_REGISTER_READ,
    PLXSIM_PCI_BAR_PROPERTIES,
    PLXSIM_PCI_BAR_MAP,
    PLXSIM_PCI_BAR_UNMAP,
    PLXSIM_INTERRUPT_ENABLE,
    PLXSIM_INTERRUPT_DISABLE,
    PLXSIM_NOTIFICATION_REGISTER_FOR,
    PLXSIM_NOTIFICATION_WAIT,
    PLXSIM_NOTIFICATION_STATUS,
    PLXSIM_NOTIFICATION_CANCEL,
    PLXSIM_CALL_COUNT,
    /* Trace entries that are no PLX call (no fault applies): the board's
     * register reads and writes through BAR2, recorded while
     * plxsim_trace_registers is on. arg0 is the offset in BAR2, arg1 the
     * value read or written, status the width in bytes. */
    PLXSIM_BOARD_READ = 32,
    PLXSIM_BOARD_WRITE
};
#define PLXSIM_ANY_DEVICE (-1)
#define PLXSIM_ALWAYS (-1)

/* The next `count` calls (PLXSIM_ALWAYS: every call until cleared, 0:
 * clear) of `call` on device `dev` (PLXSIM_ANY_DEVICE: any) return `status`
 * without doing anything. */
void plxsim_fault(int call, int dev, int32_t status, int count);
/* Only the n-th call (n >= 1) from now of `call` on `dev` returns `status`;
 * the calls before it and after it run as usual. Replaces what plxsim_fault
 * set for the same call and device. */
void plxsim_fault_nth(int call, int dev, int32_t status, int n);
void plxsim_fault_clear(void);
/* Mapping BAR `bar` of `dev` succeeds with a null address. */
void plxsim_map_null(int dev, int bar, int on);
void plxsim_set_api_version(uint8_t major, uint8_t minor, uint8_t revision);
void plxsim_set_driver_present(int present);

/* ---- inspection ---- */
uint8_t plxsim_bridge_enables(int dev);  /* interrupt enable bits, byte-4 layout */
int plxsim_notifications_armed(int dev);
int plxsim_waiters_blocked(int dev);     /* threads inside NotificationWait */
/* Blocks until `dev` has at least n blocked waiters or timeout_ms passed;
 * returns 1 when reached. */
int plxsim_wait_waiters(int dev, int n, int timeout_ms);
int plxsim_open_objects(int dev);        /* device objects open */
int plxsim_mapped_bars(int dev);         /* mappings not yet unmapped */

typedef struct plxsim_trace_entry {
    int32_t call;    /* enum plxsim_call */
    int32_t dev;     /* device index, -1 when none */
    int32_t status;  /* returned status */
    uint32_t arg0;   /* key argument: index, BAR, offset, sources byte... */
    uint32_t arg1;
} plxsim_trace_entry;

int plxsim_trace_count(void);
int plxsim_trace_get(int i, plxsim_trace_entry *out); /* 1 when i exists */
void plxsim_trace_clear(void);
/* 1: the trace also records the board's register accesses (off after a
 * reset). */
void plxsim_trace_registers(int on);
const char *plxsim_call_name(int call);               /* "PlxPci_DeviceOpen" */
/* One entry as text, e.g. "PlxPci_InterruptDisable(dev 0, 0xFF) = 512". */
int plxsim_trace_format(int i, char *buf, int size);

/* ---- playback: the board's side of a capture, answered as it was recorded ----
 * In playback every PLX call and BAR access takes its answer from a script:
 * each thread that calls in plays one script, the calls that one thread of a
 * capture made, in their order (docs/simulator.md, "Playback"). The system
 * still runs as a model underneath (objects, mappings, notifications), but
 * what a call returns is its step's. A call that is not its script's next
 * step, or comes from a thread without one, is a miss: the model answers it.
 * Nothing changes for a simulator that never enters playback. */

/* A step's call: enum plxsim_call, or one of these for a BAR access. */
enum { PLXSIM_BAR_READ = 34, PLXSIM_BAR_WRITE };

typedef struct plxsim_step {
    int32_t call;   /* enum plxsim_call, PLXSIM_BAR_READ or PLXSIM_BAR_WRITE */
    int32_t dev;    /* device index; -1 for the version and for a find */
    int32_t status; /* what a PLX call returns */
    /* A PLX call: the four fields of its capture record (version: major <<
     * 16 | minor << 8 | revision; find: index; register read: offset, value;
     * BAR properties, map: BAR, ...; enables: sources, 1 for every source;
     * status: the sources reported). A BAR access: BAR, width in bytes,
     * offset, value read or written. */
    uint32_t arg[4];
    uint32_t length;  /* bytes of data: a find's key, a BAR's properties */
    uint8_t data[40];
    /* 1: the call, once taken, returns only after plxsim_playback_release */
    int32_t gated;
} plxsim_step;

/* Why a call missed its script. */
enum plxsim_miss_kind {
    PLXSIM_MISS_NO_SCRIPT = 1, /* a thread that plays no script */
    PLXSIM_MISS_OTHER_CALL,    /* not the script's next step, or past its end */
    PLXSIM_MISS_VALUE          /* the step, but written or passed otherwise */
};

typedef struct plxsim_miss {
    int32_t kind;    /* enum plxsim_miss_kind */
    int32_t script;  /* -1 for a thread without one */
    int32_t step;    /* the script's next step, or its length past the end */
    plxsim_step got; /* the call as it came: call, dev, arg (no answer) */
} plxsim_miss;

/* Starts playback with `scripts` empty scripts, on the system as it stands,
 * in place of any under way. Returns 0, or -1 for a count out of 1..4096. */
int plxsim_playback_begin(int scripts);
/* Appends a step to a script; returns its index in the script, or -1. */
int plxsim_playback_add(int script, const plxsim_step *step);
/* The next thread without a script that calls on `dev` plays `script`;
 * several wait their turn in the order given. */
void plxsim_playback_expect(int dev, int script);
/* The calling thread plays `script` from its next step on. */
void plxsim_playback_bind(int script);
/* Lets a gated step return, before or after its call came. */
void plxsim_playback_release(int script, int step);
/* The steps of a script that its thread has taken, gated or not. */
int plxsim_playback_taken(int script);
/* Blocks until the script's thread has taken `step`, a miss happened or
 * timeout_ms passed; 1 when the step was taken. */
int plxsim_playback_reached(int script, int step, int timeout_ms);
/* The system's number of the thread that plays a script (Linux gettid,
 * Windows GetCurrentThreadId), 0 while none does. */
uint32_t plxsim_playback_thread(int script);
/* Calls that missed their scripts; the first one in *first when not null. */
int plxsim_playback_misses(plxsim_miss *first);
/* Ends playback: a call waiting at its gate goes on as the model answers
 * it, and so does every later call. */
void plxsim_playback_end(void);

/* ---- the register seam: width-exact accesses with the board's side effects ----
 * The library never imports these: it looks them up by name in its PLX
 * library, and without them accesses the mapped memory directly. */
uint8_t plxsim_bus_read_8(const volatile void *addr);
uint16_t plxsim_bus_read_16(const volatile void *addr);
uint32_t plxsim_bus_read_32(const volatile void *addr);
void plxsim_bus_write_8(volatile void *addr, uint8_t value);
void plxsim_bus_write_16(volatile void *addr, uint16_t value);
void plxsim_bus_write_32(volatile void *addr, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
