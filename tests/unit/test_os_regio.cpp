// Register primitives (os/os_regio.cpp), which every register access of the
// library goes through, and the hand-off to the simulator's bus found in the
// PLX library (os/os_bus.cpp, os/<backend>/sys_plx.cpp).
#include "os/os_regio.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/os_bus.h"
#include "os/os_sys.h"
#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "tests/unit/fixture/board_fixture.h"

namespace {

// Sets the hand-off for one scope: null is the hardware path.
struct bus_scope {
    const os_bus *saved;
    explicit bus_scope(const os_bus *bus) : saved(os_bus_handoff) { os_bus_handoff = bus; }
    ~bus_scope() { os_bus_handoff = saved; }
};

TEST(PlxModule, IsTheSimulatorThatHoldsPlxPciDeviceOpen)
{
    char path[1024];
    uint32_t n = os_sys_plx_file(path, sizeof path);
    ASSERT_GT(n, 0u);
    std::string file(path, n);
    const std::string want = BRIZEL_SIM_FILE;
    ASSERT_GE(file.size(), want.size()) << file;
    EXPECT_EQ(file.substr(file.size() - want.size()), want) << file;
    // The import's address, not a stub in this executable.
    EXPECT_EQ(os_sys_plx_symbol("PlxPci_DeviceOpen"),
              reinterpret_cast<void *>(&PlxPci_DeviceOpen));
    EXPECT_NE(os_sys_plx_symbol("plxsim_bus_write_32"), nullptr);
    EXPECT_EQ(os_sys_plx_symbol("plxsim_bus_read_64"), nullptr);
    EXPECT_EQ(os_sys_plx_symbol(nullptr), nullptr);
    // The C library's, which the PLX library only imports: not its own.
    EXPECT_EQ(os_sys_plx_symbol("malloc"), nullptr);
}

TEST(PlxModule, FileNameThatDoesNotFitIsEmpty)
{
    char small[4] = "xyz";
    EXPECT_EQ(os_sys_plx_file(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(os_sys_plx_file(nullptr, 16), 0u);
}

// Plain memory with the hand-off absent: each access touches exactly its
// width at its address, as on a board.
TEST(RegioDirect, AccessesAreWidthExact)
{
    bus_scope hardware(nullptr);
    struct write_case {
        int width;
        uint32_t value;
        uint8_t after[8];
    } cases[] = {
        {1, 0x11, {0xAA, 0xAA, 0xAA, 0xAA, 0x11, 0xAA, 0xAA, 0xAA}},
        {2, 0x2211, {0xAA, 0xAA, 0xAA, 0xAA, 0x11, 0x22, 0xAA, 0xAA}},
        {4, 0x44332211, {0xAA, 0xAA, 0xAA, 0xAA, 0x11, 0x22, 0x33, 0x44}},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.width);
        alignas(8) uint8_t mem[8];
        memset(mem, 0xAA, sizeof mem);
        volatile void *at = mem + 4; // registers are aligned to their width
        if (c.width == 1) os_io_write_8(at, (uint8_t)c.value);
        if (c.width == 2) os_io_write_16(at, (uint16_t)c.value);
        if (c.width == 4) os_io_write_32(at, c.value);
        EXPECT_EQ(memcmp(mem, c.after, sizeof mem), 0);
    }
    alignas(8) uint8_t mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(os_io_read_8(mem + 1), 0x02u);
    EXPECT_EQ(os_io_read_16(mem + 2), 0x0403u);
    EXPECT_EQ(os_io_read_32(mem + 4), 0x08070605u);
}

// A bus that records what reaches it.
struct bus_call {
    bool write;
    int width;
    const volatile void *addr;
    uint32_t value;
};
std::vector<bus_call> g_calls;

uint8_t rec_read_8(const volatile void *a) { g_calls.push_back({false, 1, a, 0}); return 0x81; }
uint16_t rec_read_16(const volatile void *a) { g_calls.push_back({false, 2, a, 0}); return 0x8216; }
uint32_t rec_read_32(const volatile void *a) { g_calls.push_back({false, 4, a, 0}); return 0x84323232; }
void rec_write_8(volatile void *a, uint8_t v) { g_calls.push_back({true, 1, a, v}); }
void rec_write_16(volatile void *a, uint16_t v) { g_calls.push_back({true, 2, a, v}); }
void rec_write_32(volatile void *a, uint32_t v) { g_calls.push_back({true, 4, a, v}); }

TEST(RegioHandoff, EveryAccessGoesThroughTheBusAndNotToMemory)
{
    static const os_bus recorder = {rec_read_8,  rec_read_16,  rec_read_32,
                                    rec_write_8, rec_write_16, rec_write_32};
    bus_scope on_bus(&recorder);
    g_calls.clear();
    alignas(4) uint8_t mem[4] = {0, 0, 0, 0};
    EXPECT_EQ(os_io_read_8(mem), 0x81u);
    EXPECT_EQ(os_io_read_16(mem), 0x8216u);
    EXPECT_EQ(os_io_read_32(mem), 0x84323232u);
    os_io_write_8(mem, 0x18);
    os_io_write_16(mem, 0x1616);
    os_io_write_32(mem, 0x32323232);
    const uint8_t untouched[4] = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(mem, untouched, sizeof mem), 0);
    ASSERT_EQ(g_calls.size(), 6u);
    const bus_call want[6] = {{false, 1, mem, 0},   {false, 2, mem, 0},
                              {false, 4, mem, 0},   {true, 1, mem, 0x18},
                              {true, 2, mem, 0x1616}, {true, 4, mem, 0x32323232}};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_calls[i].write, want[i].write);
        EXPECT_EQ(g_calls[i].width, want[i].width);
        EXPECT_EQ(g_calls[i].addr, want[i].addr);
        EXPECT_EQ(g_calls[i].value, want[i].value);
    }
}

// Attach binds the simulator's bus: the board sees the library's writes.
// Without it the same write lands in the mapped memory unseen.
TEST(RegioHandoff, AttachBindsTheSimulatorsBus)
{
    plxsim_reset();
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    dev_data *dev = tf_attach(0);
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(os_bus_handoff, nullptr);
    EXPECT_EQ(os_bus_bind(), 1);
    volatile uint8_t *reg14 = static_cast<volatile uint8_t *>(dev->bar[2].user_addr) + 0x14;
    plxsim_board_write_count(0, 1);
    os_io_write_32(reg14, 0x11223344);
    EXPECT_EQ(plxsim_board_write_count(0, 1), 1);
    EXPECT_EQ(plxsim_board_reg(0, 0x14), 0x11223344u);
    {
        bus_scope hardware(nullptr);
        os_io_write_32(reg14, 0x55667788);
        os_io_write_16(reg14, 0xBEEF);
        EXPECT_EQ(os_io_read_32(reg14), 0x5566BEEFu);
    }
    EXPECT_EQ(plxsim_board_write_count(0, 1), 0);
    tf_detach(dev);
    plxsim_reset();
}

} // namespace
