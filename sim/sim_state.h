/* Internal records of the simulated PLX platform. One lock guards all of
 * them; a function named *_locked expects its caller to hold it. */
#ifndef PLXSIM_SIM_STATE_H
#define PLXSIM_SIM_STATE_H

#include <cstdint>
#include <deque>
#include <vector>

#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "sim/sim_os.h"

enum {
    SIM_MAX_DEVICES = 128,
    SIM_TRACE_CAP = 65536,
    SIM_RETIRED_CAP = 4096,
    SIM_BOARD_BYTES = 32,
    SIM_BAR_COUNT = 6,
    SIM_MAX_BACKING = 64 << 20
};

/* Board registers, by index (offset / 4). */
enum { REG_CONTROL, REG_04, REG_STATUS, REG_0C, REG_ENABLE, REG_14, REG_TIME, REG_1C };
constexpr uint32_t CTL_EVENT = 0x08;        /* raised by the board, write 1 to clear */
constexpr uint32_t CTL_EVENT_ENABLE = 0x40;
constexpr uint32_t EVENT_CHANNELS = 0xFFFFFF;

/* Sources as the status record reports them; the local interrupt is one bit
 * there but a two-bit field in enables and registrations. */
constexpr uint8_t SRC_LOCAL = 0x04;
constexpr uint8_t SRC_LOCAL_FIELD = 0x0C;

constexpr uint32_t SIM_OBJECT_MAGIC = 0x4D495350; /* "PSIM" */
constexpr uint32_t SIM_NOTIFY_MAGIC = 0x4E495350; /* "PSIN" */

struct sim_device {
    plxsim_device_desc desc;
    uint8_t config[256];
    uint8_t *mem[SIM_BAR_COUNT]; /* backing of memory BARs; null for I/O or empty ones */
    int maps[SIM_BAR_COUNT];     /* live mappings */
    bool map_null[SIM_BAR_COUNT];
    uint32_t reg[8];             /* board register file; reg[REG_04] is what 0x04 reads */
    int writes;
    uint8_t enables;             /* bridge interrupt enables, byte-4 layout */
    int waiters;
    bool removed;                /* off the bus: nothing answers */
    int refused;                 /* calls refused as gone since the last removal */
    bool remove_on_wait;         /* goes at its first notification wait (system files) */
};

struct sim_object {
    uint32_t id;
    int dev;
    bool stale; /* opened before its board was removed: never answered again */
};

struct sim_notify {
    uint32_t id;
    uint32_t object; /* device object that registered it */
    int dev;
    uint8_t sources; /* byte 4 of the registration */
    uint8_t fired;   /* reported by the next status */
    bool signaled;   /* ends one wait */
};

struct sim_fault {
    int call;
    int dev;
    int32_t status;
    int count; /* PLXSIM_ALWAYS or calls left */
    int skip;  /* calls that still pass before the first failure */
};

/* Backing memory of a system that was reset: kept so that a stale pointer
 * held by the library hits dead memory instead of freed memory. */
struct sim_region {
    uint8_t *base;
    uint32_t size;
};

struct sim_state {
    sim_sync *sync; /* the lock, and its wake-up queues (sim_os.h) */
    std::vector<sim_device> devices;
    std::vector<sim_object> objects;
    std::vector<sim_notify> notifies;
    std::vector<sim_fault> faults;
    std::deque<plxsim_trace_entry> trace;
    std::deque<sim_region> retired;
    uint8_t version[3];
    bool driver_present;
    uint32_t next_id;
    uint32_t generation; /* bumped by every reset */
    bool trace_registers;
};

/* Bus reads do not take the state lock: each runs under its device's lock,
 * found through a table of mapped windows. Whoever takes the state lock
 * shuts bus accesses out first and lets them in again, with the table
 * rebuilt, before releasing it (the lock's own calls do both), so state
 * changed under the state lock never moves under an access. A board model
 * read must change nothing but its own device. */
void sim_bus_exclude();
void sim_bus_admit();
void sim_bus_attach(sim_state *S);

/* The state, created on first use, without the default system. */
sim_state *sim_get();
/* The state, with the default system built on the very first call. Every
 * exported function starts here; internal code never calls it. */
sim_state *sim_boot();
sim_device *sim_dev_locked(sim_state *S, int dev);
void sim_clear_locked(sim_state *S);
/* Stops the periodic sources and empties the system. */
void sim_reset_all();

int sim_add_device_locked(sim_state *S, const plxsim_device_desc *desc);
/* The device at bus:slot.function, or -1; the first bus from `from` on where
 * slot.function is free, or 0xFF when none is. */
int sim_device_at_locked(const sim_state *S, unsigned bus, unsigned slot, unsigned function);
unsigned sim_free_bus_locked(const sim_state *S, unsigned from, unsigned slot, unsigned function);
bool sim_preset_desc(int preset, int n, plxsim_device_desc *desc);

bool sim_board_line(const sim_device *d);
uint32_t sim_board_read(const sim_device *d, const uint8_t *mem, unsigned off, unsigned width);
void sim_board_write_locked(sim_state *S, int dev, uint8_t *mem, unsigned off, unsigned width,
                            uint32_t value);
void sim_channel_event_locked(sim_state *S, int dev, uint32_t channels);

void sim_fire_locked(sim_state *S, int dev, uint8_t sources);
void sim_evaluate_locked(sim_state *S, int dev);
sim_notify *sim_notify_find_locked(sim_state *S, uint32_t id);
int sim_object_dev_locked(sim_state *S, const PLX_DEVICE_OBJECT *obj);
/* A call on a board that is gone: removed, or named by an object opened
 * before its removal. The refusing form gives the status and counts it. */
bool sim_gone_locked(sim_state *S, int dev, const PLX_DEVICE_OBJECT *obj);
bool sim_refused_locked(sim_state *S, int dev, const PLX_DEVICE_OBJECT *obj, PLX_STATUS *st);
/* Keeps memory a stale mapping may still point at, reading all ones. */
void sim_retire_locked(sim_state *S, uint8_t *base, uint32_t size);
/* A device's BAR backing, configuration space and registers as at power-on. */
void sim_power_on_locked(sim_device *d);
void sim_board_remove_locked(sim_state *S, int dev);

bool sim_fault_hit_locked(sim_state *S, int call, int dev, int32_t *status);
void sim_trace_locked(sim_state *S, int call, int dev, int32_t status, uint32_t arg0,
                      uint32_t arg1);
/* A board register access, when the trace records them; reads come from
 * bus readers of several devices at once, writes under the state lock. */
void sim_trace_register_locked(sim_state *S, bool write, int dev, unsigned off, unsigned width,
                               uint32_t value);

int sim_file_load(const char *path);
/* Why a line of a system file was refused, when the reason is made for it. */
struct sim_reason {
    char text[128];
};
/* Runs one line of a system file; nullptr, or why it was refused. *command
 * tells whether the line held one, not only a comment or spaces. */
const char *sim_file_line(sim_state *S, char *line, bool *command, sim_reason *r);
int sim_periodic_start(int dev, uint32_t channels, int period_ms);
void sim_periodic_stop_all();

#endif
