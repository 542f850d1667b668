/* Internal records of the simulated PLX platform. Each board has a lock of
 * its own, the system another; sim_state.cpp says what each guards and in
 * which order they are taken. A function named *_locked expects its caller
 * to hold what it touches: the system lock, or the board's. */
#ifndef PLXSIM_SIM_STATE_H
#define PLXSIM_SIM_STATE_H

#include <atomic>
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

struct sim_object {
    uint32_t id;
    bool stale; /* opened before its board was removed: never answered again */
};

struct sim_notify {
    uint32_t id;
    uint32_t object; /* device object that registered it */
    uint8_t sources; /* byte 4 of the registration */
    uint8_t fired;   /* reported by the next status */
    bool signaled;   /* ends one wait */
};

/* One slot of the bus. Slots live as long as the library, so that a board's
 * lock is there for whoever still names it after a reset. */
struct sim_device {
    sim_sync *sync; /* the board's lock, and the condition its waiters sleep on */
    plxsim_device_desc desc;
    uint8_t config[256];
    uint8_t *mem[SIM_BAR_COUNT]; /* backing of memory BARs; null for I/O or empty ones */
    int maps[SIM_BAR_COUNT];     /* live mappings */
    bool map_null[SIM_BAR_COUNT];
    uint32_t reg[8];             /* board register file; reg[REG_04] is what 0x04 reads */
    int writes;
    uint8_t enables;             /* bridge interrupt enables, byte-4 layout */
    std::atomic<int> waiters;    /* read without the lock by whoever watches the counts */
    bool removed;                /* off the bus: nothing answers (set under both locks) */
    int refused;                 /* calls refused as gone since the last removal */
    std::atomic<bool> remove_on_wait; /* goes at its first notification wait (system files) */
    uint32_t generation;         /* bumped when a reset empties the slot */
    std::vector<sim_object> objects;
    std::vector<sim_notify> notifies;
};

struct sim_fault {
    int call;
    int dev;
    int32_t status;
    int count; /* PLXSIM_ALWAYS or calls left */
    int skip;  /* calls that still pass before the first failure */
};

/* Backing memory of a board that was reset or removed: kept so that a stale
 * pointer held by the library hits dead memory instead of freed memory. */
struct sim_region {
    uint8_t *base;
    uint32_t size;
};

struct sim_state {
    sim_sync *sync; /* the system lock */
    sim_device *slots[SIM_MAX_DEVICES];
    std::atomic<int> count; /* devices in the system: slots[0..count) */
    std::deque<sim_region> retired;
    uint8_t version[3];
    bool driver_present;
    std::atomic<uint32_t> next_id;
    std::atomic<uint32_t> generation; /* bumped by every reset, once every board is empty */

    sim_sync *fault_sync; /* the faults */
    std::vector<sim_fault> faults;
    std::atomic<bool> faults_armed; /* faults is not empty */

    sim_sync *trace_sync; /* the trace */
    std::deque<plxsim_trace_entry> trace;
    std::atomic<bool> trace_registers;

    sim_sync *watch_sync; /* where the waiter counts' watchers sleep */
    std::atomic<int> watchers;
};

/* The state, created on first use, without the default system. */
sim_state *sim_get();
/* The state, with the default system built on the very first call. Every
 * exported function starts here; internal code never calls it. */
sim_state *sim_boot();
/* The device of the system at an index, or null. */
sim_device *sim_dev_locked(sim_state *S, int dev);
int sim_device_count(const sim_state *S);
void sim_clear_locked(sim_state *S);
/* Stops the periodic sources and empties the system. */
void sim_reset_all();

/* Holds one board's lock: the board of a device index, or the one a device
 * object was opened on. dev is -1 and d null when there is none (an index
 * past the system, an object it does not know); then no lock is held. */
struct sim_board_guard {
    sim_board_guard(sim_state *S, int dev);
    sim_board_guard(sim_state *S, const PLX_DEVICE_OBJECT *obj);
    ~sim_board_guard();
    sim_board_guard(const sim_board_guard &) = delete;
    sim_board_guard &operator=(const sim_board_guard &) = delete;
    sim_device *d;
    int dev;
};

/* A PLX call on one board, as each runs: under the board's lock, refused
 * when the board is gone, then answered by a fault armed for it, and traced
 * at its end. The device-object form finds the board by the object; the
 * index form is for calls that name a place and hold the system lock. */
struct sim_plx_call {
    sim_plx_call(int call, const PLX_DEVICE_OBJECT *obj);
    sim_plx_call(int call, sim_state *S, int index);
    /* False when it was refused or a fault answered it; `st` says how. */
    bool runs();
    /* Traces it with the two values it shows and gives its status. */
    PLX_STATUS end(uint32_t arg0, uint32_t arg1);
    sim_state *S;
    sim_board_guard board;
    int call;
    const PLX_DEVICE_OBJECT *obj;
    PLX_STATUS st = PLX_STATUS_OK;
};

int sim_add_device_locked(sim_state *S, const plxsim_device_desc *desc);
/* The device at bus:slot.function, or -1; the first bus from `from` on where
 * slot.function is free, or 0xFF when none is. */
int sim_device_at_locked(const sim_state *S, unsigned bus, unsigned slot, unsigned function);
unsigned sim_free_bus_locked(const sim_state *S, unsigned from, unsigned slot, unsigned function);
bool sim_preset_desc(int preset, int n, plxsim_device_desc *desc);

bool sim_board_line(const sim_device *d);
uint32_t sim_board_read(sim_state *S, int dev, const uint8_t *mem, unsigned off, unsigned width);
void sim_board_write_locked(sim_state *S, int dev, uint8_t *mem, unsigned off, unsigned width,
                            uint32_t value);
void sim_channel_event_locked(sim_state *S, int dev, uint32_t channels);

void sim_fire_locked(sim_state *S, int dev, uint8_t sources);
void sim_evaluate_locked(sim_state *S, int dev);
sim_notify *sim_notify_find_locked(sim_device *d, uint32_t id);
sim_object *sim_object_find_locked(sim_device *d, uint32_t id);
/* The slot a device object names, unchecked, or -1. */
int sim_object_board(const PLX_DEVICE_OBJECT *obj);
/* The device a device object names, or -1; takes the board's lock itself. */
int sim_object_device(sim_state *S, const PLX_DEVICE_OBJECT *obj);
/* A call on a board that is gone: removed, or named by an object opened
 * before its removal. The refusing form gives the status and counts it. */
bool sim_gone_locked(sim_state *S, int dev, const PLX_DEVICE_OBJECT *obj);
bool sim_refused_locked(sim_state *S, int dev, const PLX_DEVICE_OBJECT *obj, PLX_STATUS *st);
/* A device's BAR backing, configuration space and registers as at power-on. */
void sim_power_on_locked(sim_device *d);
/* With the system lock and the board's held. */
void sim_board_remove_locked(sim_state *S, int dev);
/* Takes the board of a device object off the bus when a system file said
 * it goes at its first wait. */
void sim_remove_on_wait(sim_state *S, const PLX_DEVICE_OBJECT *obj);

/* The window table of the bus (sim_bus.cpp). Its edits are made with the
 * board's lock held (and the system lock for retired memory), inside an
 * edit, which publishes the new table to the bus when it ends and only then
 * frees what it was given to free. */
struct sim_bus_edit {
    sim_bus_edit();
    ~sim_bus_edit();
    sim_bus_edit(const sim_bus_edit &) = delete;
    sim_bus_edit &operator=(const sim_bus_edit &) = delete;
    std::vector<uint8_t *> to_free;
};
void sim_bus_map_locked(sim_bus_edit &e, int dev, int bar, uint8_t *mem, uint32_t size);
/* The window at mem goes: its memory is plain memory to the bus again. */
void sim_bus_drop_locked(sim_bus_edit &e, uint8_t *mem);
/* Memory that reads all ones from now on, mapped or not. */
void sim_bus_dead_locked(sim_bus_edit &e, uint8_t *mem, uint32_t size);
/* Keeps memory a stale mapping may still point at, reading all ones; the
 * oldest kept goes once too many are. System lock held. */
void sim_retire_locked(sim_state *S, sim_bus_edit &e, uint8_t *base, uint32_t size);

/* Both take the lock of their own, so they may be called under any other. */
bool sim_fault_hit(sim_state *S, int call, int dev, int32_t *status);
void sim_trace(sim_state *S, int call, int dev, int32_t status, uint32_t arg0, uint32_t arg1);
/* A board register access, when the trace records them. */
void sim_trace_register(sim_state *S, bool write, int dev, unsigned off, unsigned width,
                        uint32_t value);
/* A board's waiter count changed: its watchers look again. */
void sim_waiters_changed(sim_state *S);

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
