// The cost of one register access on each path: the hardware path (the
// volatile access behind the hand-off's branch) against a bare volatile load,
// and the simulator's bus. Links the library's modules directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "driver/registry.h"
#include "os/os_bus.h"
#include "os/os_reg.h"
#include "os/os_regio.h"
#include "sim/plxsim.h"

namespace {

dev_data *g_dev;
volatile uint8_t *g_reg14; // BAR2 register 0x14, a plain value
const os_bus *g_bus;       // the simulator's bus, as attach bound it
alignas(4) uint32_t g_plain;

// Sets the hand-off for one benchmark: null is the hardware path.
struct bus_scope {
    explicit bus_scope(const os_bus *bus) { os_bus_handoff = bus; }
    ~bus_scope() { os_bus_handoff = g_bus; }
};

void BM_VolatileLoad32(benchmark::State &state)
{
    volatile uint32_t *p = &g_plain;
    for (auto _ : state) benchmark::DoNotOptimize(*p);
}
BENCHMARK(BM_VolatileLoad32);

// The primitive without the hand-off's branch: a call and the load.
__attribute__((noinline)) uint32_t call_load_32(const volatile void *addr)
{
    return *static_cast<const volatile uint32_t *>(addr);
}

void BM_CallVolatileLoad32(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(call_load_32(&g_plain));
}
BENCHMARK(BM_CallVolatileLoad32);

void BM_IoRead32Direct(benchmark::State &state)
{
    bus_scope hardware(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(os_io_read_32(&g_plain));
}
BENCHMARK(BM_IoRead32Direct);

void BM_IoWrite32Direct(benchmark::State &state)
{
    bus_scope hardware(nullptr);
    uint32_t n = 0;
    for (auto _ : state) os_io_write_32(&g_plain, n++);
}
BENCHMARK(BM_IoWrite32Direct);

// The accessor the register services use, with the board's register lock:
// on the simulator's memory without the hand-off (as on a board), and
// through the simulator's bus.
void BM_RegRead32Direct(benchmark::State &state)
{
    bus_scope hardware(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(os_reg_mem_read_32(g_dev, g_reg14));
}
BENCHMARK(BM_RegRead32Direct);

void BM_RegRead32Bus(benchmark::State &state)
{
    bus_scope simulator(g_bus);
    for (auto _ : state) benchmark::DoNotOptimize(os_reg_mem_read_32(g_dev, g_reg14));
}
BENCHMARK(BM_RegRead32Bus);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    if (PlxPci_DeviceFind(&key, 0) != PLX_STATUS_OK || zmr_dev_data_create(&g_dev) != 0) {
        fprintf(stderr, "regio_bench: no simulated board\n");
        return 1;
    }
    g_dev->key = key;
    if (zmr_init_dev_create(g_dev) <= 0 || !os_bus_handoff) {
        fprintf(stderr, "regio_bench: attach failed or no simulator's bus\n");
        return 1;
    }
    g_bus = os_bus_handoff;
    g_reg14 = static_cast<volatile uint8_t *>(g_dev->bar[2].user_addr) + 0x14;
    benchmark::RunSpecifiedBenchmarks();
    zmr_init_dev_destroy(g_dev);
    os_dev_close(g_dev);
    zmr_dev_data_destroy(&g_dev);
    benchmark::Shutdown();
    return 0;
}
