/*
 * Builds the kit's lock, blocking wait, clock and guarded pages on POSIX threads and mmap. One
 * mutex and one condition variable serve the whole process, so a wake reaches every blocked thread
 * and each must check its own condition again. A thread has to take the lock before it blocks,
 * which also guarantees that the condition variable has been set up.
 */
#include "tests/kit/kit_os.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond;
static pthread_once_t cond_once = PTHREAD_ONCE_INIT;

/* Waits are timed on the monotonic clock, which no clock change moves. */
static void cond_init(void)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
}

void kit_lock(void)
{
    pthread_once(&cond_once, cond_init);
    pthread_mutex_lock(&lock);
}

void kit_unlock(void) { pthread_mutex_unlock(&lock); }

// Returns with the lock held again and does not say whether a wake, the timeout or a spurious
// wakeup ended the wait.
void kit_block(int64_t timeout_ms)
{
    if (timeout_ms < 0) {
        pthread_cond_wait(&cond, &lock);
        return;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    // 1500 ms added at 0.7 s past a second gives 1200000000 ns, which a timespec may not hold; the
    // carry leaves 200000000 ns and one more second.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&cond, &lock, &until);
}

void kit_wake_all(void) { pthread_cond_broadcast(&cond); }

int64_t kit_now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000L;
}

uint32_t kit_page_size(void) { return (uint32_t)sysconf(_SC_PAGESIZE); }

uint8_t *kit_guarded_page(void)
{
    size_t page = kit_page_size();
    void *base = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    uint8_t *middle = static_cast<uint8_t *>(base) + page;
    if (mprotect(middle, page, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, 3 * page);
        return nullptr;
    }
    return middle;
}

void kit_guarded_free(uint8_t *page)
{
    size_t size = kit_page_size();
    // The caller holds the middle page, so the mapping starts one page earlier.
    munmap(page - size, 3 * size);
}
