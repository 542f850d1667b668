/* Linux floors. Here the library's kernel calls are its POSIX backend's
 * (os/posix), which map each Windows call the library makes; the floor makes
 * those same calls directly, from its own copy of the backend, in the order
 * the Windows floor makes the Windows calls. */
#include "bench/bench_floor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <stdlib.h>
#include <time.h>

#include "os/os_sys.h"
#include "sim/plxsim.h"

int64_t floor_now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

const char *floor_platform() { return "native (Linux)"; }

namespace {

/* The scheduling boost around every open, IOCTL and close. */
struct boost {
    os_handle_t thread = nullptr, process = nullptr;
    int32_t saved_priority = 0;
    uint32_t saved_class = 0;
    bool with_class = true;
    void raise()
    {
        os_sys_time_begin_period(1);
        thread = os_sys_current_thread();
        saved_priority = os_sys_thread_get_priority(thread);
        os_sys_thread_set_priority(thread, OS_THREAD_PRIORITY_TIME_CRITICAL);
        if (!with_class)
            return;
        process = os_sys_current_process();
        saved_class = os_sys_priority_class_get(process);
        os_sys_priority_class_set(process, OS_HIGH_PRIORITY_CLASS);
    }
    void restore()
    {
        if (with_class)
            os_sys_priority_class_set(process, saved_class);
        os_sys_thread_set_priority(thread, saved_priority);
        os_sys_time_end_period(1);
    }
};

void sem_take(os_handle_t sem)
{
    os_sys_time_begin_period(1);
    os_sys_wait(sem, OS_INFINITE);
    os_sys_time_end_period(1);
}

} // namespace

struct alignas(64) floor_reg { // one cache line per board
    os_handle_t sem, mutex;
    const volatile void *reg;
};

floor_reg *floor_reg_create(const volatile void *reg)
{
    floor_reg *f = new floor_reg;
    f->sem = os_sys_sem_create(1, 1);
    f->mutex = os_sys_mutex_create();
    f->reg = reg;
    return f;
}

uint32_t floor_reg_read(floor_reg *f, bool with_class)
{
    boost b;
    b.with_class = with_class;
    b.raise();
    sem_take(f->sem);
    os_sys_wait(f->mutex, OS_INFINITE);
    uint32_t v = plxsim_bus_read_32(f->reg);
    os_sys_mutex_release(f->mutex);
    os_sys_sem_release(f->sem);
    b.restore();
    return v;
}

struct floor_log_lock {
    os_handle_t sem;
};

floor_log_lock *floor_log_lock_create()
{
    floor_log_lock *l = new floor_log_lock;
    l->sem = os_sys_sem_create(1, 1);
    return l;
}
void floor_log_lock_take(floor_log_lock *l) { sem_take(l->sem); }
void floor_log_lock_give(floor_log_lock *l) { os_sys_sem_release(l->sem); }

void floor_local_time(int *h, int *m, int *s, int *ms)
{
    os_systime t;
    os_sys_local_time(&t);
    *h = t.hour;
    *m = t.minute;
    *s = t.second;
    *ms = t.milliseconds;
}

/* Hop one: the simulator's lock and condition; hop two: a futex word, as
 * the backend's event is. The relay with the wait path's calls is the same
 * here: the figure that asks for it is the Windows one. */
struct floor_relay {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t raised = 0;
    bool stop = false;
    std::atomic<uint32_t> event{0};
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> done{0};
    std::atomic<int64_t> back{0};
    std::thread relay, waiter;
};

floor_relay *floor_relay_create(bool)
{
    floor_relay *r = new floor_relay;
    r->relay = std::thread([r] {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lk(r->mu);
        for (;;) {
            r->cv.wait(lk, [&] { return r->stop || r->raised != seen; });
            if (r->stop)
                return;
            seen = r->raised;
            r->event.store(1, std::memory_order_release);
            r->event.notify_all();
        }
    });
    r->waiter = std::thread([r] {
        for (;;) {
            r->ready.store(1, std::memory_order_release);
            r->event.wait(0, std::memory_order_acquire);
            int64_t t = floor_now_ns();
            if (r->event.load() == 2)
                return;
            r->event.store(0, std::memory_order_relaxed);
            r->ready.store(0, std::memory_order_relaxed);
            r->back.store(t, std::memory_order_relaxed);
            r->done.fetch_add(1, std::memory_order_release);
            r->done.notify_one();
        }
    });
    return r;
}

int64_t floor_relay_round(floor_relay *r, int64_t *raised)
{
    while (!r->ready.load(std::memory_order_acquire))
        std::this_thread::yield();
    // Let the waiter reach its futex wait, as the library's waiter must.
    int64_t settle = floor_now_ns() + 200000;
    while (floor_now_ns() < settle)
        std::this_thread::yield();
    uint32_t before = r->done.load();
    *raised = floor_now_ns();
    {
        std::lock_guard<std::mutex> lk(r->mu);
        r->raised++;
    }
    r->cv.notify_all();
    uint32_t now;
    while ((now = r->done.load(std::memory_order_acquire)) == before)
        r->done.wait(now);
    return r->back.load(std::memory_order_relaxed);
}

void floor_relay_destroy(floor_relay *r)
{
    {
        std::lock_guard<std::mutex> lk(r->mu);
        r->stop = true;
    }
    r->cv.notify_all();
    r->relay.join();
    r->event.store(2);
    r->event.notify_all();
    r->waiter.join();
    delete r;
}

void floor_setenv(const char *name, const char *value) { setenv(name, value, 1); }
