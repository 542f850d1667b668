/* Linux floors: the platform's own calls that the library's paths must
 * make, made directly (a futex word, a pthread mutex, the clock), so that
 * what the library's POSIX backend adds to them shows in the ratio. Linux
 * has no call for the boost: priorities and the timer resolution are
 * Windows's, recorded but not applied here, so no floor makes them. */
#include "bench/bench_floor.h"

#include <atomic>
#include <condition_variable>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "sim/plxsim.h"

int64_t floor_now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

const char *floor_platform() { return "native (Linux)"; }

namespace {

/* A binary semaphore as one futex word: a take that finds it free is one
 * compare-and-swap, a give one exchange; the futex calls come only when a
 * taker has to sleep. */
struct futex_sem {
    std::atomic<int32_t> word{1}; // 1 free, 0 taken, -1 taken with sleepers
    void take()
    {
        int32_t free = 1;
        if (word.compare_exchange_strong(free, 0, std::memory_order_acquire))
            return;
        while (word.exchange(-1, std::memory_order_acquire) != 1)
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, -1, nullptr, nullptr, 0);
    }
    void give()
    {
        if (word.exchange(1, std::memory_order_release) == -1)
            syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
};

/* The register lock is a Windows mutex: recursive, and robust so that one
 * whose holder ended is seen as abandoned. */
void recursive_mutex_init(pthread_mutex_t *m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

} // namespace

struct alignas(64) floor_reg { // one cache line per board
    futex_sem sem;
    pthread_mutex_t mutex;
    const volatile void *reg;
};

floor_reg *floor_reg_create(const volatile void *reg)
{
    floor_reg *f = new floor_reg;
    recursive_mutex_init(&f->mutex);
    f->reg = reg;
    return f;
}

uint32_t floor_reg_read(floor_reg *f, bool)
{
    f->sem.take();
    pthread_mutex_lock(&f->mutex);
    uint32_t v = plxsim_bus_read_32(f->reg);
    pthread_mutex_unlock(&f->mutex);
    f->sem.give();
    return v;
}

struct floor_log_lock {
    futex_sem sem;
};

floor_log_lock *floor_log_lock_create() { return new floor_log_lock; }
void floor_log_lock_take(floor_log_lock *l) { l->sem.take(); }
void floor_log_lock_give(floor_log_lock *l) { l->sem.give(); }

void floor_local_time(int *h, int *m, int *s, int *ms)
{
    struct timespec now;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &tm);
    *h = tm.tm_hour;
    *m = tm.tm_min;
    *s = tm.tm_sec;
    *ms = (int)(now.tv_nsec / 1000000L);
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

int floor_wake_call_kinds() { return 0; }
const char *floor_wake_call_name(int) { return ""; }
int floor_wake_call_count(int) { return 0; }
void floor_wake_call_make(int, int) {}
