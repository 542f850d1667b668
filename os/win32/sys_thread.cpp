/*
 * Wraps Win32 thread, priority and timer-resolution calls behind the os_sys interface. Results and
 * constants pass through untranslated, which the assertions below make valid. A new thread gets
 * its routine and argument in a heap record that passes from starter to thread.
 */
#include <windows.h>
#include <mmsystem.h>
#include <process.h>

#include <errno.h>
#include <stdlib.h>

#include "os/os_sys.h"

static_assert(OS_THREAD_PRIORITY_IDLE == THREAD_PRIORITY_IDLE &&
                  OS_THREAD_PRIORITY_LOWEST == THREAD_PRIORITY_LOWEST &&
                  OS_THREAD_PRIORITY_HIGHEST == THREAD_PRIORITY_HIGHEST &&
                  OS_THREAD_PRIORITY_TIME_CRITICAL == THREAD_PRIORITY_TIME_CRITICAL &&
                  OS_THREAD_PRIORITY_ERROR_RETURN == THREAD_PRIORITY_ERROR_RETURN,
              "thread priorities as the system numbers them");
static_assert(OS_IDLE_PRIORITY_CLASS == IDLE_PRIORITY_CLASS &&
                  OS_BELOW_NORMAL_PRIORITY_CLASS == BELOW_NORMAL_PRIORITY_CLASS &&
                  OS_NORMAL_PRIORITY_CLASS == NORMAL_PRIORITY_CLASS &&
                  OS_ABOVE_NORMAL_PRIORITY_CLASS == ABOVE_NORMAL_PRIORITY_CLASS &&
                  OS_HIGH_PRIORITY_CLASS == HIGH_PRIORITY_CLASS &&
                  OS_REALTIME_PRIORITY_CLASS == REALTIME_PRIORITY_CLASS,
              "priority classes as the system numbers them");
static_assert(OS_TIMERR_NOERROR == TIMERR_NOERROR && OS_TIMERR_NOCANDO == TIMERR_NOCANDO,
              "timer resolution results as the system numbers them");

// _beginthreadex wants a __stdcall routine; the common entry is plain C++.
struct thread_call {
    os_sys_thread_fn fn;
    void *arg;
};

static unsigned __stdcall thread_main(void *arg)
{
    // Copied and freed before the routine runs, because the routine may end in os_sys_thread_exit
    // and never return here.
    thread_call call = *static_cast<thread_call *>(arg);
    free(arg);
    return call.fn(call.arg);
}

// Returns a handle the caller must close, since _endthreadex does not; on failure returns null and
// sets *err, which success leaves untouched.
os_handle_t os_sys_thread_start(os_sys_thread_fn fn, void *arg, int *err)
{
    thread_call *call = static_cast<thread_call *>(malloc(sizeof *call));
    if (!call) {
        *err = ENOMEM;
        return nullptr;
    }
    *call = thread_call{fn, arg};
    uintptr_t handle = _beginthreadex(nullptr, 0, thread_main, call, 0, nullptr);
    if (!handle) {
        *err = errno;
        // The thread never started, so the record is still ours; errno is read first because free
        // may change it.
        free(call);
        return nullptr;
    }
    return reinterpret_cast<os_handle_t>(handle);
}

void os_sys_thread_exit(unsigned code) { _endthreadex(code); }

// The thread gets no chance to clean up: locks it holds stay held.
int os_sys_thread_terminate(os_handle_t thread) { return TerminateThread(thread, 0) != 0; }

// A pseudo handle, meaning whichever thread uses it, so it cannot identify this thread to another.
os_handle_t os_sys_current_thread(void) { return GetCurrentThread(); }

// Failure shows as OS_THREAD_PRIORITY_ERROR_RETURN.
int32_t os_sys_thread_get_priority(os_handle_t thread) { return GetThreadPriority(thread); }

int os_sys_thread_set_priority(os_handle_t thread, int32_t priority)
{
    return SetThreadPriority(thread, priority) != 0;
}

os_handle_t os_sys_current_process(void) { return GetCurrentProcess(); }

uint32_t os_sys_priority_class_get(os_handle_t process) { return GetPriorityClass(process); }

int os_sys_priority_class_set(os_handle_t process, uint32_t cls)
{
    return SetPriorityClass(process, cls) != 0;
}

uint32_t os_sys_time_begin_period(uint32_t ms) { return timeBeginPeriod(ms); }

// Must be given the same ms as the matching begin call.
uint32_t os_sys_time_end_period(uint32_t ms) { return timeEndPeriod(ms); }
