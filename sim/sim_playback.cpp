/* Playback: the board's side of a capture, played back for a replay of it.
 * Each thread that calls in plays one script, the PLX calls and BAR accesses
 * that one thread of the capture made, in its order, and each call returns
 * its step's answer; so a thread's answers are its own whatever the other
 * threads do meanwhile. The model still runs underneath for the state that
 * the library's later calls rely on (device objects, mappings,
 * notifications) and answers what misses its script. A gated step, once its
 * call came, returns only when the player releases it: a notification wait
 * ends where the capture had it end.
 *
 * Its own lock guards it, never held across a call into the model, which
 * takes the model's own locks: bus accesses in playback take only this one. */
#include "sim/sim_playback.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "sim/sim_state.h"

std::atomic<int> sim_playback_on{0};

namespace {

enum { PLAY_SCRIPTS_MAX = 4096 };

struct play_script {
    std::vector<plxsim_step> steps;
    std::vector<uint8_t> released; /* per step: a gated one may return */
    size_t taken = 0;
    uint32_t thread = 0;
};

struct play_state {
    std::mutex mu;
    std::condition_variable cv; /* any step taken or released, a miss, an end */
    std::vector<play_script> scripts;
    std::vector<std::deque<int>> expected; /* by device: scripts of the threads to come */
    uint32_t generation = 0;               /* a new one at each begin and end */
    int misses = 0;
    plxsim_miss first{};
};

/* Never destroyed, like the state: the library's unload may call in late. */
play_state *play()
{
    static play_state *p = new play_state();
    return p;
}

/* The script the calling thread plays, valid in its generation only. */
struct binding {
    uint32_t generation;
    int script;
};
thread_local binding bound = {0, -1};

plxsim_step asked(int call, int dev, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                  uint32_t a3 = 0)
{
    plxsim_step s{};
    s.call = call;
    s.dev = dev;
    s.arg[0] = a0;
    s.arg[1] = a1;
    s.arg[2] = a2;
    s.arg[3] = a3;
    return s;
}

/* The step a call must be: the same call on the same device at the same
 * place (find index, configuration offset, BAR, register). */
bool same_call(const plxsim_step &want, const plxsim_step &got)
{
    if (want.call != got.call || want.dev != got.dev)
        return false;
    switch (got.call) {
    case PLXSIM_DEVICE_FIND:
    case PLXSIM_PCI_REGISTER_READ:
    case PLXSIM_PCI_BAR_PROPERTIES:
    case PLXSIM_PCI_BAR_MAP:
        return want.arg[0] == got.arg[0];
    case PLXSIM_BAR_READ:
    case PLXSIM_BAR_WRITE:
        return want.arg[0] == got.arg[0] && want.arg[1] == got.arg[1] &&
               want.arg[2] == got.arg[2];
    default:
        return true;
    }
}

/* What the call passed, where the step records it. */
bool same_value(const plxsim_step &want, const plxsim_step &got)
{
    switch (got.call) {
    case PLXSIM_BAR_WRITE:
        return want.arg[3] == got.arg[3];
    case PLXSIM_INTERRUPT_ENABLE:
    case PLXSIM_INTERRUPT_DISABLE:
    case PLXSIM_NOTIFICATION_WAIT:
        return want.arg[0] == got.arg[0] && want.arg[1] == got.arg[1];
    case PLXSIM_NOTIFICATION_REGISTER_FOR:
        return want.arg[0] == got.arg[0];
    default:
        return true;
    }
}

void note_miss(play_state *P, int kind, int script, int step, const plxsim_step &got)
{
    if (P->misses++ == 0)
        P->first = plxsim_miss{kind, script, step, got};
    P->cv.notify_all();
}

/* The script of the calling thread; a thread without one plays the next
 * script expected on the device it calls on. -1 when there is none. */
int bound_script(play_state *P, int dev)
{
    if (bound.generation == P->generation && bound.script >= 0)
        return bound.script;
    if (dev < 0 || dev >= (int)P->expected.size() || P->expected[(size_t)dev].empty())
        return -1;
    int s = P->expected[(size_t)dev].front();
    P->expected[(size_t)dev].pop_front();
    bound = binding{P->generation, s};
    P->scripts[(size_t)s].thread = sim_thread_number();
    return s;
}

/* Takes the calling thread's next step when the call is it, and waits at
 * its gate; false when the model is to answer: a miss (noted), or playback
 * that ended meanwhile. */
bool play_take(const plxsim_step &got, plxsim_step *out)
{
    play_state *P = play();
    std::unique_lock<std::mutex> lk(P->mu);
    if (!sim_playing())
        return false;
    int s = bound_script(P, got.dev);
    if (s < 0) {
        note_miss(P, PLXSIM_MISS_NO_SCRIPT, -1, 0, got);
        return false;
    }
    play_script &sc = P->scripts[(size_t)s];
    if (sc.taken >= sc.steps.size() || !same_call(sc.steps[sc.taken], got)) {
        note_miss(P, PLXSIM_MISS_OTHER_CALL, s, (int)sc.taken, got);
        return false;
    }
    size_t i = sc.taken++;
    *out = sc.steps[i];
    if (!same_value(*out, got))
        note_miss(P, PLXSIM_MISS_VALUE, s, (int)i, got);
    P->cv.notify_all();
    if (!out->gated)
        return true;
    uint32_t generation = P->generation;
    P->cv.wait(lk, [&] { return P->generation != generation || sc.released[i] != 0; });
    return P->generation == generation;
}

int object_device(const PLX_DEVICE_OBJECT *obj)
{
    return sim_object_device(sim_boot(), obj);
}

int location_device(uint8_t bus, uint8_t slot, uint8_t function)
{
    sim_state *S = sim_boot();
    sim_guard lk(S->sync);
    return sim_device_at_locked(S, bus, slot, function);
}

bool every_source(const PLX_INTERRUPT *intr)
{
    if (!intr)
        return false;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(intr);
    return std::all_of(p, p + sizeof *intr, [](uint8_t b) { return b == 0xFF; });
}

void copy_data(void *to, size_t size, const plxsim_step &st)
{
    if (to && st.length > 0)
        memcpy(to, st.data, std::min<size_t>(size, std::min<size_t>(st.length, sizeof st.data)));
}

/* A step that says the call worked where the model could not: the system
 * lacks what the capture had. */
void note_unmodelled(const plxsim_step &st, PLX_STATUS model)
{
    if (st.status != PLX_STATUS_OK || model == PLX_STATUS_OK)
        return;
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    note_miss(P, PLXSIM_MISS_VALUE, bound.generation == P->generation ? bound.script : -1, -1,
              st);
}

} // namespace

/* ---- the PLX calls ---- */

PLX_STATUS sim_play_api_version(uint8_t *major, uint8_t *minor, uint8_t *revision)
{
    plxsim_step st;
    if (!play_take(asked(PLXSIM_API_VERSION, -1), &st))
        return sim_model_api_version(major, minor, revision);
    if (major)
        *major = (uint8_t)(st.arg[0] >> 16);
    if (minor)
        *minor = (uint8_t)(st.arg[0] >> 8);
    if (revision)
        *revision = (uint8_t)st.arg[0];
    return st.status;
}

PLX_STATUS sim_play_device_find(PLX_DEVICE_KEY *key, uint16_t index)
{
    plxsim_step st;
    if (!play_take(asked(PLXSIM_DEVICE_FIND, -1, index), &st))
        return sim_model_device_find(key, index);
    copy_data(key, sizeof *key, st);
    return st.status;
}

PLX_STATUS sim_play_device_open(PLX_DEVICE_KEY *key, PLX_DEVICE_OBJECT *dev)
{
    int d = key ? location_device(key->bus, key->slot, key->function) : -1;
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_DEVICE_OPEN, d), &st);
    PLX_STATUS model = sim_model_device_open(key, dev);
    if (!taken)
        return model;
    note_unmodelled(st, model);
    return st.status;
}

PLX_STATUS sim_play_device_close(PLX_DEVICE_OBJECT *dev)
{
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_DEVICE_CLOSE, object_device(dev)), &st);
    PLX_STATUS model = sim_model_device_close(dev);
    return taken ? st.status : model;
}

uint32_t sim_play_register_read(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                PLX_STATUS *status)
{
    plxsim_step st;
    bool taken =
        play_take(asked(PLXSIM_PCI_REGISTER_READ, location_device(bus, slot, function), offset),
                  &st);
    PLX_STATUS model = PLX_STATUS_OK;
    uint32_t v = sim_model_register_read(bus, slot, function, offset, &model);
    if (!taken) {
        if (status)
            *status = model;
        return v;
    }
    if (status)
        *status = st.status;
    return st.arg[1];
}

PLX_STATUS sim_play_bar_properties(PLX_DEVICE_OBJECT *dev, uint8_t bar, PLX_PCI_BAR_PROP *prop)
{
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_PCI_BAR_PROPERTIES, object_device(dev), bar), &st);
    PLX_STATUS model = sim_model_bar_properties(dev, bar, prop);
    if (!taken)
        return model;
    copy_data(prop, sizeof *prop, st);
    return st.status;
}

/* The address is the model's: the capture's belonged to another process. */
PLX_STATUS sim_play_bar_map(PLX_DEVICE_OBJECT *dev, uint8_t bar, void **va)
{
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_PCI_BAR_MAP, object_device(dev), bar), &st);
    PLX_STATUS model = sim_model_bar_map(dev, bar, va);
    if (!taken)
        return model;
    if (st.status == PLX_STATUS_OK && st.arg[1] == 0 && va)
        *va = nullptr;
    else if (st.arg[1] != 0)
        note_unmodelled(st, va && *va ? model : PLX_STATUS_FAILED);
    return st.status;
}

PLX_STATUS sim_play_bar_unmap(PLX_DEVICE_OBJECT *dev, void **va)
{
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_PCI_BAR_UNMAP, object_device(dev)), &st);
    PLX_STATUS model = sim_model_bar_unmap(dev, va);
    return taken ? st.status : model;
}

PLX_STATUS sim_play_interrupt_switch(int call, PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr)
{
    plxsim_step st;
    bool taken = play_take(asked(call, object_device(dev), intr ? intr->sources : 0,
                                 every_source(intr)),
                           &st);
    PLX_STATUS model = sim_model_interrupt_switch(call, dev, intr);
    return taken ? st.status : model;
}

PLX_STATUS sim_play_register_for(PLX_DEVICE_OBJECT *dev, PLX_INTERRUPT *intr,
                                 PLX_NOTIFY_OBJECT *event)
{
    plxsim_step st;
    bool taken = play_take(
        asked(PLXSIM_NOTIFICATION_REGISTER_FOR, object_device(dev), intr ? intr->sources : 0),
        &st);
    PLX_STATUS model = sim_model_register_for(dev, intr, event);
    if (!taken)
        return model;
    note_unmodelled(st, model);
    return st.status;
}

/* Ends when its step is released, never by the model's events. */
PLX_STATUS sim_play_notification_wait(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                      uint64_t timeout_ms)
{
    plxsim_step st;
    if (!play_take(asked(PLXSIM_NOTIFICATION_WAIT, object_device(dev), (uint32_t)timeout_ms,
                         (uint32_t)(timeout_ms >> 32)),
                   &st))
        return sim_model_notification_wait(dev, event, timeout_ms);
    return st.status;
}

PLX_STATUS sim_play_notification_status(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event,
                                        PLX_INTERRUPT *intr)
{
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_NOTIFICATION_STATUS, object_device(dev)), &st);
    PLX_STATUS model = sim_model_notification_status(dev, event, intr);
    if (!taken)
        return model;
    if (intr) {
        memset(intr, 0, sizeof *intr);
        intr->sources = (uint8_t)st.arg[0];
    }
    return st.status;
}

PLX_STATUS sim_play_notification_cancel(PLX_DEVICE_OBJECT *dev, PLX_NOTIFY_OBJECT *event)
{
    plxsim_step st;
    bool taken = play_take(asked(PLXSIM_NOTIFICATION_CANCEL, object_device(dev)), &st);
    PLX_STATUS model = sim_model_notification_cancel(dev, event);
    return taken ? st.status : model;
}

/* ---- BAR accesses: a read gives the step's value, a write changes nothing ---- */

uint32_t sim_play_bus_read(const volatile void *addr, unsigned width)
{
    int dev = -1, bar = -1;
    unsigned off = 0;
    plxsim_step st;
    if (!sim_bus_locate(addr, &dev, &bar, &off) ||
        !play_take(asked(PLXSIM_BAR_READ, dev, (uint32_t)bar, width, off), &st))
        return sim_model_bus_read(addr, width);
    return st.arg[3];
}

void sim_play_bus_write(volatile void *addr, unsigned width, uint32_t value)
{
    int dev = -1, bar = -1;
    unsigned off = 0;
    plxsim_step st;
    if (!sim_bus_locate(addr, &dev, &bar, &off) ||
        !play_take(asked(PLXSIM_BAR_WRITE, dev, (uint32_t)bar, width, off, value), &st))
        sim_model_bus_write(addr, width, value);
}

/* ---- the control API ---- */

int plxsim_playback_begin(int scripts)
{
    sim_boot();
    if (scripts < 1 || scripts > PLAY_SCRIPTS_MAX)
        return -1;
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    P->scripts.assign((size_t)scripts, play_script{});
    P->expected.assign(SIM_MAX_DEVICES, std::deque<int>{});
    P->generation++;
    P->misses = 0;
    P->first = plxsim_miss{};
    sim_playback_on.store(1, std::memory_order_release);
    P->cv.notify_all();
    return 0;
}

static bool script_ok(const play_state *P, int script)
{
    return script >= 0 && script < (int)P->scripts.size();
}

int plxsim_playback_add(int script, const plxsim_step *step)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    if (!step || !script_ok(P, script))
        return -1;
    play_script &sc = P->scripts[(size_t)script];
    sc.steps.push_back(*step);
    sc.released.push_back(0);
    return (int)sc.steps.size() - 1;
}

void plxsim_playback_expect(int dev, int script)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    if (script_ok(P, script) && dev >= 0 && dev < (int)P->expected.size())
        P->expected[(size_t)dev].push_back(script);
}

void plxsim_playback_bind(int script)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    if (!script_ok(P, script))
        return;
    bound = binding{P->generation, script};
    P->scripts[(size_t)script].thread = sim_thread_number();
}

void plxsim_playback_release(int script, int step)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    if (!script_ok(P, script) || step < 0 ||
        step >= (int)P->scripts[(size_t)script].released.size())
        return;
    P->scripts[(size_t)script].released[(size_t)step] = 1;
    P->cv.notify_all();
}

int plxsim_playback_taken(int script)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    return script_ok(P, script) ? (int)P->scripts[(size_t)script].taken : 0;
}

int plxsim_playback_reached(int script, int step, int timeout_ms)
{
    play_state *P = play();
    std::unique_lock<std::mutex> lk(P->mu);
    if (!script_ok(P, script) || step < 0)
        return 0;
    const play_script &sc = P->scripts[(size_t)script];
    int misses = P->misses;
    P->cv.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)), [&] {
        return sc.taken > (size_t)step || P->misses != misses || !sim_playing();
    });
    return sc.taken > (size_t)step;
}

uint32_t plxsim_playback_thread(int script)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    return script_ok(P, script) ? P->scripts[(size_t)script].thread : 0;
}

int plxsim_playback_misses(plxsim_miss *first)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    if (first)
        *first = P->first;
    return P->misses;
}

void plxsim_playback_end(void)
{
    play_state *P = play();
    std::lock_guard<std::mutex> lk(P->mu);
    sim_playback_on.store(0, std::memory_order_release);
    P->generation++;
    P->cv.notify_all();
}
