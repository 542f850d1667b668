/* Periodic event sources: one thread per source raising channel events.
 * A source sleeps in short slices and polls its stop flag rather than
 * waiting to be woken. At process exit on Windows it has been killed
 * already, wherever it was, perhaps inside the thread runtime's own lock:
 * then nothing is joined. A start returns only once its thread runs, since
 * under Wine a process that ends while a thread is still starting can
 * crash. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "sim/sim_state.h"

struct sim_periodic {
    int dev;
    uint32_t channels;
    std::chrono::milliseconds period;
    uint32_t generation;
    std::atomic<bool> stop;
    std::atomic<bool> running; /* set by the thread itself */
    std::thread thread;
};

struct periodic_registry {
    std::mutex control; /* serialises starts and stops; sources never take it */
    std::mutex mu;
    std::vector<sim_periodic *> list;
    ~periodic_registry();
};

static void periodic_stop(sim_periodic *p)
{
    p->stop.store(true);
    p->thread.join();
    delete p;
}

/* Polled: this toolchain's std::atomic::wait was seen to miss wake-ups. */
static void periodic_await_running(const sim_periodic *p)
{
    while (!p->running.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

static std::vector<sim_periodic *> take(periodic_registry *R, int dev)
{
    std::vector<sim_periodic *> taken;
    std::lock_guard<std::mutex> lk(R->mu);
    for (size_t i = R->list.size(); i-- > 0;)
        if (dev == PLXSIM_ANY_DEVICE || R->list[i]->dev == dev) {
            taken.push_back(R->list[i]);
            R->list.erase(R->list.begin() + (long)i);
        }
    return taken;
}

/* Sources must not outlive this library, nor keep the process alive. */
periodic_registry::~periodic_registry()
{
    if (sim_process_ending())
        return; /* the sources are dead, and a lock may have died held */
    std::lock_guard<std::mutex> lk(control);
    for (sim_periodic *p : take(this, PLXSIM_ANY_DEVICE))
        periodic_stop(p);
}

static periodic_registry g_periodic;

static void periodic_raise(const sim_periodic *p)
{
    sim_state *S = sim_get();
    sim_board_guard lk(S, p->dev);
    if (S->generation == p->generation)
        sim_channel_event_locked(S, lk.dev, p->channels);
}

static void periodic_run(sim_periodic *p)
{
    using clock = std::chrono::steady_clock;
    const clock::duration slice = std::chrono::milliseconds(2);
    clock::time_point next = clock::now() + p->period;
    p->running.store(true);
    while (!p->stop.load()) {
        clock::time_point now = clock::now();
        if (now < next) {
            std::this_thread::sleep_for(std::min(next - now, slice));
            continue;
        }
        periodic_raise(p);
        next += p->period;
        if (next < now)
            next = now + p->period; /* fell behind: no burst to catch up */
    }
}

int sim_periodic_start(int dev, uint32_t channels, int period_ms)
{
    std::lock_guard<std::mutex> ctl(g_periodic.control);
    for (sim_periodic *p : take(&g_periodic, dev))
        periodic_stop(p);
    sim_state *S = sim_get();
    uint32_t generation;
    {
        sim_guard lk(S->sync);
        if (!sim_dev_locked(S, dev))
            return -1;
        generation = S->generation;
    }
    if (period_ms <= 0 || (channels & EVENT_CHANNELS) == 0)
        return 0;
    sim_periodic *p = new sim_periodic();
    p->dev = dev;
    p->channels = channels;
    p->period = std::chrono::milliseconds(period_ms);
    p->generation = generation;
    p->stop.store(false);
    p->running.store(false);
    p->thread = std::thread(periodic_run, p);
    periodic_await_running(p);
    std::lock_guard<std::mutex> lk(g_periodic.mu);
    g_periodic.list.push_back(p);
    return 0;
}

void sim_periodic_stop_all()
{
    std::lock_guard<std::mutex> ctl(g_periodic.control);
    for (sim_periodic *p : take(&g_periodic, PLXSIM_ANY_DEVICE))
        periodic_stop(p);
}

void plxsim_periodic(int dev, uint32_t channels, int period_ms)
{
    sim_boot();
    sim_periodic_start(dev, channels, period_ms);
}
