// A process killed in the middle of a captured session: a board worked from
// two threads while its events come, until the capture has a few thousand
// records, then the process ends as a kill from outside ends it, mid-record
// or not. The capture file is BRIZEL_QOR_CAPTURE's, set by the caller.
#include <atomic>
#include <cstdio>

#include "brizel_qor.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"

namespace {

std::atomic<bool> g_waiting{true};

void waiter(void *arg)
{
    ts_lib *lib = static_cast<ts_lib *>(arg);
    while (g_waiting.load()) {
        wait_req w{};
        w.board_mask = 0x1;
        w.timeout_ms = 5;
        lib->ioctl(0xCF07, BRIZEL_IOCTL_WAIT_EVENT, &w);
    }
}

} // namespace

int main()
{
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    ts_lib lib{};
    if (!ts_lib_load(&lib) || lib.init() != 0 || lib.open(0, 1, 1) != 0xCF07) {
        fprintf(stderr, "prog_capture_killed: the board did not open\n");
        return 1;
    }
    int32_t enable = 0x1;
    lib.ioctl(0xCF07, BRIZEL_IOCTL_EVENT_ENABLE, &enable);
    plxsim_periodic(0, 0x1, 1);
    ts_thread *t = ts_thread_start(waiter, &lib);
    for (int i = 0; i < 3000; i++) {
        reg_req r{BRIZEL_REG_14, 0, 0};
        lib.ioctl(0xCF07, BRIZEL_IOCTL_REG_READ, &r);
    }
    printf("prog_capture_killed: killing itself in the middle of the session\n");
    fflush(stdout);
    (void)t;
    ts_kill_self();
}
