// brizelctl capture replay: a session of a capture played back on the
// simulator. The simulator answers as the capture's board did (sim/plxsim.h,
// playback); the application's calls are made again, each on a thread of
// its own capture thread, in an order that keeps what one thread's result
// owed to another; the library records the replay into a capture of its
// own, and that is compared with the one recorded (docs/capture.md,
// "Replaying a capture").
#ifndef BRIZELCTL_REPLAY_H
#define BRIZELCTL_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_read.h"
#include "sim/plxsim.h" // the playback records; the calls are looked up by name

enum : uint64_t { REPLAY_NO_RECORD = UINT64_MAX };

// Places in the plan's order: this many for each record, by sequence number,
// room for the steps that follow a record and for calls moved after one.
enum : uint64_t { REPLAY_SLOTS = 1024 };

// The numbers of the records' fields (docs/capture.md): the five calls, and
// a register access's direction. A PLX record's function numbers are the
// simulator's enum plxsim_call.
enum record_call { REC_INIT = 1, REC_OPEN, REC_CLOSE, REC_IOCTL, REC_READ };
enum record_access { REC_REG_READ = 1, REC_REG_WRITE };

// Exit code of a replay whose capture's interleaving could not be made again.
enum { CAPTURE_EXIT_INTERLEAVING = 3 };

// One of the five calls as one application thread made it.
struct replay_call {
    size_t thread = 0;                 // in replay_plan::threads
    uint64_t seq = 0;                  // of its call record
    uint64_t ret_seq = REPLAY_NO_RECORD; // of its return record
    uint64_t time_ns = 0;              // of its call, from the session's start
    capture_call_body head{};
    std::vector<uint8_t> in;  // the block as the replay passes it
    int32_t status = 0;       // as it returned
    uint32_t board = 0;       // the interface of the board it names, 0 for none
    bool waits = false;       // a wait that the library made pending
    bool timed_out = false;   // a wait that ended by its time-out
    bool stretched = false;   // a wait made with the longest time-out
};

enum class thread_role {
    app,       // made calls of the five
    interrupt, // a board's interrupt thread, started by the library
    unload     // made no call, only the unload at the end
};

struct replay_thread {
    uint32_t number = 0; // the capture's
    thread_role role = thread_role::app;
    int dev = -1;        // an interrupt thread's device
    bool unloads = false; // the library's unload ran on it
    std::vector<size_t> calls;
    std::vector<plxsim_step> script; // its PLX calls and BAR accesses
    std::vector<uint64_t> step_seq;  // the record of each step
};

// A PCI device of the captured system, in the order the load found it.
struct replay_device {
    uint32_t interface = 0;
    plxsim_device_desc desc{};
    std::vector<std::pair<uint32_t, uint32_t>> config; // dwords read: offset, value
};

// What the player does, in order: start a call, wait for a state of the
// replay, or let a gated step of the simulator return.
enum class sched_kind {
    enter,    // the call `index` starts
    pending,  // ... and is pending: a wait the library has taken in
    returned, // the call `index` has returned
    release,  // step `step` of thread `index` may return
    reached,  // thread `index` has taken step `step`
    unload    // thread `index` unloads the library
};

struct sched_step {
    sched_kind kind;
    uint64_t key;     // its place: eight per record, by sequence number
    size_t index;
    int step = -1;
    uint64_t time_ns = 0; // not before this, from the replay's start
};

// What the plan keeps in order beyond each thread's own: a step comes after
// another (replay_order.cpp adds those the wait lists need).
struct plan_graph {
    enum : size_t { none = SIZE_MAX };
    std::vector<size_t> enter, pending, returned; // by call: its steps
    std::vector<std::vector<size_t>> irq;         // by thread and script step
    std::vector<std::vector<size_t>> taken;       // ... the step that shows it taken
    size_t unload = none;
    std::vector<std::pair<size_t, size_t>> edges; // first, then
    void after(size_t first, size_t then)
    {
        if (first != none && then != none)
            edges.emplace_back(first, then);
    }
};

// A pass over a board's pending waits: every wait that asked for one of the
// events ends with the status, and its record shows what it asked for of
// them, in the first of its four masks that has any (driver/wait.cpp).
struct wait_pass {
    uint32_t status;
    uint32_t mask[4];
};

struct replay_plan {
    uint64_t start_ns = 0; // the session's
    bool ended = false;    // the capture holds the session's end
    std::vector<replay_device> devices;
    std::vector<int> device_of; // by interface: the device's index, -1 for none
    std::vector<replay_thread> threads;
    std::vector<replay_call> calls;
    std::vector<sched_step> schedule;
    std::string problem; // why the session cannot be played, "" when it can
    bool order_problem = false; // ... because no order of its threads gives its results
    // Records whose result the capture left open to more than one order of
    // the threads, with why: a divergence there may be the order's.
    std::vector<std::pair<uint64_t, std::string>> doubts;
};

// Orders each board's waits, counts, cancels and notifications as their
// results show they came, by edges of the graph.
void replay_order_waits(const cap_session &s, replay_plan *plan, plan_graph *graph);

bool replay_plan_make(const cap_session &s, replay_plan *plan);

// The simulator's playback calls, looked up by name in the PLX library.
struct replay_sim {
    void (*reset)(void);
    int (*add_device)(const plxsim_device_desc *desc);
    void (*config_write)(int dev, unsigned offset, uint32_t dword);
    int (*begin)(int scripts);
    int (*add)(int script, const plxsim_step *step);
    void (*expect)(int dev, int script);
    void (*bind)(int script);
    void (*release)(int script, int step);
    int (*reached)(int script, int step, int timeout_ms);
    uint32_t (*thread)(int script);
    int (*misses)(plxsim_miss *first);
    void (*end)(void);
};
// False when the PLX library is not the simulator.
bool replay_sim_find(replay_sim *sim);

// How a played session ended.
enum class run_end {
    done,    // every step of the plan was made
    missed,  // the library made a call that its script did not hold next
    stalled, // the replay waited in vain for a state the plan needed
    failed   // the replay could not start (no library copy, no file)
};

struct run_result {
    run_end end = run_end::failed;
    std::string why;        // failed, stalled: what
    uint64_t stalled_key = 0; // stalled: the place of the step waited for
    plxsim_miss miss{};     // missed: the first
    cap_session witness;    // the library's own capture of the replay
    std::vector<uint32_t> thread_of; // by plan thread: its number in the witness, 0 none
    uint32_t player = 0;    // the player's own thread, whose calls are left out
    // A replay stopped early marks the stop in its capture with a call of
    // its own; what came after it is the stop's. REPLAY_NO_RECORD: none.
    uint64_t stop_seq = REPLAY_NO_RECORD;
};

run_result replay_run(const replay_plan &plan, const replay_sim &sim);

// The first record where the replay's capture differs from the recorded one.
struct replay_divergence {
    bool found = false;
    uint64_t seq = REPLAY_NO_RECORD; // the recorded one; none for a record too many
    std::string expected, happened;
    std::vector<std::string> before; // the records before it
    bool missing = false; // the replay made nothing where the record stands
    bool after_stop = false; // ... or made it after it stopped early
    bool stops = false;      // the stop's, not the library's (replay_compare)
};

// A replay stopped early (by a miss or a stall, at record `stop` of the
// capture) did not make what came after the stop, or made it after it: such
// a record is the stop's, and the thread's records after it too, and the
// comparison goes on with the other threads. Only when nothing else differs
// is the first of those the answer, with `stops` set.
replay_divergence replay_compare(const cap_session &captured, const replay_plan &plan,
                                 const run_result &run, uint64_t stop);

// A record as one line: time from the session's start, thread, where, what.
std::string replay_record_text(const cap_session &s, const cap_record &r, uint64_t start_ns);

#endif
