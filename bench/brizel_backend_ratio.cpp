/* The native register read against the calls of the library's own backend:
 * the register-read IOCTL, the same calls made through the backend's
 * functions (the boost without the priority class, the device semaphore
 * with its timer request, the register lock around one simulated bus read),
 * and the bare platform calls of brizel_ratio's floor, interleaved round by
 * round. Usage: brizel_backend_ratio [--rounds N] */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_floor.h"
#include "bench/ratio_stats.h"
#include "brizel_qor.h"
#include "os/os_sys.h"
#include "plx/plx_api.h"
#include "sim/plxsim.h"

namespace {

// What backend_reads works with: the two locks stand in for the device semaphore and the register
// lock, and reg points into the mapped BAR. Created once in main, before the first read.
struct backend_reg {
    os_handle_t sem;
    os_handle_t mutex;
    const volatile void *reg;
};

int g_handle;
backend_reg g_backend;
floor_reg *g_floor;

// A key of all ones matches any device, so index 0 finds the first simulated board. The result is
// BAR 2 plus 0x14, or null if a step fails; the board must have been added to the simulator before
// this runs.
const volatile void *map_reg()
{
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    PLX_DEVICE_OBJECT dev;
    void *va = nullptr;
    if (PlxPci_DeviceFind(&key, 0) != PLX_STATUS_OK ||
        PlxPci_DeviceOpen(&key, &dev) != PLX_STATUS_OK ||
        PlxPci_PciBarMap(&dev, 2, &va) != PLX_STATUS_OK || !va)
        return nullptr;
    return static_cast<char *>(va) + 0x14;
}

// A failed IOCTL ends the program, since a call that gives up early would otherwise be timed as a
// fast one.
void lib_reads(int n)
{
    reg_req r{BRIZEL_REG_14, 0, 0};
    for (int i = 0; i < n; i++)
        if (brizel_qor_ioctl(g_handle, BRIZEL_IOCTL_REG_READ, &r) != BRIZEL_OK) {
            fprintf(stderr, "REG_READ failed\n");
            exit(1);
        }
}

void backend_reads(int n)
{
    // Volatile, so that the compiler keeps the store of each value read although nothing uses it.
    volatile uint32_t sink = 0;
    for (int i = 0; i < n; i++) {
        // The calls nest: the boost is outermost, then the semaphore, then the mutex around the
        // bus read, and they are undone in reverse. The priority is therefore still raised while
        // both locks are taken and released.
        os_sys_time_begin_period(1);
        os_handle_t thread = os_sys_current_thread();
        int32_t saved = os_sys_thread_get_priority(thread);
        os_sys_thread_set_priority(thread, OS_THREAD_PRIORITY_TIME_CRITICAL);
        // This second timer request covers the semaphore wait alone and is ended right after it;
        // the outer one lasts until the priority is restored. Each begin needs its matching end.
        os_sys_time_begin_period(1);
        os_sys_wait(g_backend.sem, OS_INFINITE);
        os_sys_time_end_period(1);
        os_sys_wait(g_backend.mutex, OS_INFINITE);
        sink = plxsim_bus_read_32(g_backend.reg);
        os_sys_mutex_release(g_backend.mutex);
        os_sys_sem_release(g_backend.sem);
        os_sys_thread_set_priority(thread, saved);
        os_sys_time_end_period(1);
    }
    (void)sink;
}

void bare_reads(int n)
{
    volatile uint32_t sink = 0;
    for (int i = 0; i < n; i++)
        sink = floor_reg_read(g_floor, false);
    (void)sink;
}

// One pair of clock readings spans n calls, so the clock's own cost is spread thin: 2000 calls in
// 3 ms give 1500 ns a call.
double per_call_ns(void (*fn)(int), int n)
{
    int64_t t0 = floor_now_ns();
    fn(n);
    return (double)(floor_now_ns() - t0) / n;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 101;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    // atoi turns text that is no number into 0, which also ends here.
    if (rounds < 1)
        return 2;
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    int st = brizel_qor_init();
    g_handle = st == BRIZEL_OK ? brizel_qor_open(0, 1, 1) : -1;
    const volatile void *reg = map_reg();
    // The semaphore starts with its single count free, and one thread makes all these reads, so
    // neither wait has to block.
    g_backend = backend_reg{os_sys_sem_create(1, 1), os_sys_mutex_create(), reg};
    g_floor = reg ? floor_reg_create(reg) : nullptr;
    if (g_handle < 0 || !reg || !g_backend.sem || !g_backend.mutex) {
        fprintf(stderr, "set-up failed: init %d, open %d\n", st, g_handle);
        return 1;
    }
    printf("%s\n", floor_platform());

    const int batch = 2000;
    std::vector<double> lib, back, bare, r_back, r_bare;
    lib_reads(batch); // warm
    backend_reads(batch);
    bare_reads(batch);
    for (int round = 0; round < rounds; round++) {
        double a, b, c;
        // The order is turned round each round, so that a steady drift in clock speed or load does
        // not favour the same side.
        if (round % 2) {
            a = per_call_ns(lib_reads, batch);
            b = per_call_ns(backend_reads, batch);
            c = per_call_ns(bare_reads, batch);
        } else {
            c = per_call_ns(bare_reads, batch);
            b = per_call_ns(backend_reads, batch);
            a = per_call_ns(lib_reads, batch);
        }
        lib.push_back(a);
        back.push_back(b);
        bare.push_back(c);
        // Each ratio compares batches timed close together, so a slow spell that covers a whole
        // round largely cancels out: 1500 ns over 1000 ns gives 1.5, and 3000 over 2000 gives the
        // same.
        r_back.push_back(a / b);
        r_bare.push_back(a / c);
    }
    printf("register-read IOCTL vs the backend's calls and the bare calls, %d rounds of %d\n",
           rounds, batch);
    ratio_print("library REG_READ", lib, "ns");
    ratio_print("floor of the backend's calls", back, "ns");
    ratio_print("floor of the bare calls", bare, "ns");
    printf("  vs the backend's calls: ratio of medians %.2fx; median of round ratios %.2fx "
           "(p10 %.2f .. p90 %.2f)\n",
           ratio_quantile(lib, 0.5) / ratio_quantile(back, 0.5), ratio_quantile(r_back, 0.5),
           ratio_quantile(r_back, 0.1), ratio_quantile(r_back, 0.9));
    printf("  vs the bare calls: ratio of medians %.2fx; median of round ratios %.2fx "
           "(p10 %.2f .. p90 %.2f)\n",
           ratio_quantile(lib, 0.5) / ratio_quantile(bare, 0.5), ratio_quantile(r_bare, 0.5),
           ratio_quantile(r_bare, 0.1), ratio_quantile(r_bare, 0.9));
    brizel_qor_close(g_handle);
    return 0;
}
