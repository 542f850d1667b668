// Ctrl-C: the handler only sets a flag, since library calls are not safe in
// a signal handler; a helper thread turns the flag into a wait cancel.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "brizel_qor.h"
#include "brizelctl.h"

static std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

static void on_signal(int sig)
{
    g_interrupted.store(1);
    // A second Ctrl-C ends the process the ordinary way.
    std::signal(sig, SIG_DFL);
}

void interrupt_install()
{
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
}

bool interrupted()
{
    return g_interrupted.load() != 0;
}

void interrupt_clear()
{
    // The handler first: a Ctrl-C in between is lost rather than fatal.
    interrupt_install();
    g_interrupted.store(0);
}

struct canceller {
    int handle;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false}; // set by the thread itself
    std::thread thread;
};

static void canceller_run(canceller *c)
{
    c->running.store(true);
    while (!c->stop.load()) {
        // Repeated while the flag is set: a wait queued just after a cancel
        // would otherwise sleep through it.
        if (interrupted()) {
            wait_req r = {};
            r.main_mask = 0xFFFFFFFFu;
            r.board_mask = 0xFFFFFFFFu;
            brizel_qor_ioctl(c->handle, BRIZEL_IOCTL_WAIT_CANCEL, &r);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

canceller *canceller_start(int handle)
{
    canceller *c = new canceller();
    c->handle = handle;
    c->thread = std::thread(canceller_run, c);
    // Running before the start returns: under Wine a process that ends while
    // a thread is still starting can crash. Polled, as this toolchain's
    // std::atomic::wait was seen to miss wake-ups.
    while (!c->running.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return c;
}

void canceller_stop(canceller *c)
{
    c->stop.store(true);
    c->thread.join();
    delete c;
}
