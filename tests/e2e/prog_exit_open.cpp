// Ends the process with a board open, its interrupt thread running and a wait
// pending on another thread: the library's unload at process exit must
// neither hang nor crash. Exit code 0 from a clean end, after the line of
// ts_exit_program_end; CTest's time-out catches a hang.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "brizel_qor.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"

static ts_lib lib;
static wait_req req;
static std::atomic<int> wait_status{1};

int main(int argc, char **argv)
{
    const char *how = argc > 1 ? argv[1] : "exit";
    std::string dir = ts_work_dir(std::string("exit_open_") + how);
    ts_setenv("BRIZEL_QOR_LOG_DIR", dir.c_str());
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    if (!ts_lib_load(&lib) || lib.init() != 0) {
        fprintf(stderr, "load failed\n");
        return 2;
    }
    int h = lib.open(0, 1, 1);
    if (h <= 0)
        return 3;
    req.main_mask = 0x40;
    std::thread waiter([h] { wait_status = lib.ioctl(h, BRIZEL_IOCTL_WAIT_EVENT, &req); });
    waiter.detach();
    for (int i = 0; i < 20000; ++i) {
        wait_req s{};
        s.main_mask = 0x40;
        if (lib.ioctl(h, BRIZEL_IOCTL_WAIT_STATUS, &s) == 0 && s.count == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    printf("board open, wait pending, ending the process by %s\n", how);
    fflush(stdout);
    if (strcmp(how, "unload") == 0) {
        ts_lib_unload(&lib); // the unload ends the wait before the library goes
        for (int i = 0; i < 20000 && wait_status == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        printf("wait returned %d with flags %u\n", wait_status.load(), req.flags);
        return ts_exit_program_end(wait_status == 0 && req.flags == BRIZEL_WAIT_CANCELLED ? 0 : 4);
    }
    if (strcmp(how, "return") == 0)
        return ts_exit_program_end(0);
    exit(ts_exit_program_end(0));
}
