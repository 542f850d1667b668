/* A second thread and a sleep for the examples, on Win32 threads or pthreads:
 * C11 threads are missing from the MinGW-w64 runtime. Include it before any
 * other header, so that the POSIX feature level is set first. */
#ifndef EXAMPLE_THREAD_H
#define EXAMPLE_THREAD_H

typedef void (*example_thread_fn)(void *arg);

#ifdef _WIN32
#include <windows.h>
#include <process.h>

typedef struct example_thread {
    example_thread_fn fn;
    void *arg;
    HANDLE handle;
} example_thread;

static inline unsigned __stdcall example_thread_main(void *self)
{
    example_thread *t = (example_thread *)self;
    t->fn(t->arg);
    return 0;
}

/* 0 on success. */
static inline int example_thread_start(example_thread *t, example_thread_fn fn, void *arg)
{
    t->fn = fn;
    t->arg = arg;
    t->handle = (HANDLE)_beginthreadex(NULL, 0, example_thread_main, t, 0, NULL);
    return t->handle ? 0 : -1;
}

static inline int example_thread_join(example_thread *t)
{
    DWORD r = WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    return r == WAIT_OBJECT_0 ? 0 : -1;
}

static inline void example_sleep_ms(unsigned ms) { Sleep(ms); }

#else
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L
#endif
#include <pthread.h>
#include <time.h>

typedef struct example_thread {
    example_thread_fn fn;
    void *arg;
    pthread_t id;
} example_thread;

static inline void *example_thread_main(void *self)
{
    example_thread *t = (example_thread *)self;
    t->fn(t->arg);
    return NULL;
}

static inline int example_thread_start(example_thread *t, example_thread_fn fn, void *arg)
{
    t->fn = fn;
    t->arg = arg;
    return pthread_create(&t->id, NULL, example_thread_main, t) == 0 ? 0 : -1;
}

static inline int example_thread_join(example_thread *t)
{
    return pthread_join(t->id, NULL) == 0 ? 0 : -1;
}

static inline void example_sleep_ms(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000u);
    ts.tv_nsec = (long)(ms % 1000u) * 1000000L;
    (void)nanosleep(&ts, NULL); /* a pause for polling: an early wake-up is harmless */
}
#endif

#endif
