// Boards used from many threads at once: register accesses racing the
// mappings' changes, a board's removal and return; a fault for any device
// and the trace shared by every board.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim_helpers.h"

namespace {

constexpr int kBoards = 8;
constexpr int kBars = 6;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

uint32_t pattern(int board) { return 0x5A5A0000u | (uint32_t)board; }

class Concurrency : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        for (int i = 0; i < kBoards; i++) {
            ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), i);
            plxsim_set_reg04(i, pattern(i)); // the board's own: it survives a return
        }
    }
};

// A mapping opened on a board: what it reads while the board stays, and all
// ones for good once the board went, even after it came back.
struct held_mapping {
    PLX_DEVICE_OBJECT dev;
    uint8_t *bar0 = nullptr;
    uint8_t *bar2 = nullptr;
    bool stale = false;

    // By its place: a find's index skips the boards that are out.
    bool open(int board)
    {
        stale = false;
        PLX_DEVICE_KEY key = any_key();
        key.bus = (uint8_t)(1 + board);
        memset(&dev, 0, sizeof dev);
        if (PlxPci_DeviceFind(&key, 0) != PLX_STATUS_OK ||
            PlxPci_DeviceOpen(&key, &dev) != PLX_STATUS_OK)
            return false;
        bar0 = map_bar(&dev, 0);
        bar2 = map_bar(&dev, 2);
        if (bar0 && bar2)
            return true;
        close();
        return false;
    }
    void close()
    {
        for (uint8_t **bar : {&bar0, &bar2})
            if (*bar) {
                void *va = *bar;
                PlxPci_PciBarUnmap(&dev, &va);
                *bar = nullptr;
            }
        PlxPci_DeviceClose(&dev);
    }
};

struct read_check {
    std::atomic<int> wrong{0};
    std::atomic<int> revived{0};
    std::atomic<long> reads{0};
};

// One access of each kind through the mapping; false once it reads as gone.
// The board's read-only register reads its pattern, the bridge's descriptor 0x55,
// and the stored register what this thread alone wrote there.
bool touch(held_mapping &m, int board, uint32_t token, read_check *c)
{
    plxsim_bus_write_32(m.bar2 + 0x0C, token);
    uint32_t own = plxsim_bus_read_32(m.bar2 + 0x04);
    uint32_t stored = plxsim_bus_read_32(m.bar2 + 0x0C);
    uint8_t endian = plxsim_bus_read_8(m.bar0 + 0x0C);
    c->reads++;
    bool gone = own == kAllOnes;
    if (m.stale && (!gone || stored != kAllOnes || endian != 0xFF))
        c->revived++;
    bool whole = gone ? stored == kAllOnes && endian == 0xFF
                      : own == pattern(board) && (stored == token || stored == kAllOnes) &&
                            (endian == 0x55 || endian == 0xFF);
    if (!whole)
        c->wrong++;
    m.stale = m.stale || gone;
    return !gone;
}

} // namespace

// Readers keep a mapping on each of the first boards; on the others, threads
// map, read and unmap without pause, so the bus's table of windows changes all
// the time; meanwhile boards of both kinds are pulled and put back. A read
// never sees another board's value or a torn one, and a mapping that read as
// gone never answers again.
TEST_F(Concurrency, RegisterReadsRaceMappingsRemovalsAndReturns)
{
    const int held = kBoards / 2;
    const int cycles = 300;
    std::atomic<bool> done{false};
    read_check check;
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; b++) {
        bool holds = b < held;
        threads.emplace_back([&, b, holds] {
            held_mapping m;
            uint32_t token = 0;
            while (!done.load()) {
                if (!m.open(b)) {
                    std::this_thread::yield();
                    continue;
                }
                do {
                    token = (token + 1) & 0x00FFFFFFu;
                } while (touch(m, b, token | (uint32_t)b << 24, &check) && holds &&
                         !done.load());
                m.close();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < cycles; i++) {
            int b = (i * 3) % kBoards;
            plxsim_board_remove(b);
            std::this_thread::yield();
            plxsim_board_return(b);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true);
    });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(check.wrong.load(), 0);
    EXPECT_EQ(check.revived.load(), 0);
    EXPECT_GT(check.reads.load(), 0);
    EXPECT_EQ(plxsim_mapped_bars(PLXSIM_ANY_DEVICE), 0);
    EXPECT_EQ(plxsim_open_objects(PLXSIM_ANY_DEVICE), 0);
    // Every board answers a fresh mapping as at power-on.
    for (int b = 0; b < kBoards; b++) {
        held_mapping m;
        ASSERT_TRUE(m.open(b)) << "board " << b;
        EXPECT_EQ(plxsim_bus_read_32(m.bar2 + 0x04), pattern(b)) << "board " << b;
        EXPECT_EQ(plxsim_bus_read_8(m.bar0 + 0x0C), 0x55) << "board " << b;
        m.close();
    }
}

// A fault for any device counts its calls over every board together.
TEST_F(Concurrency, AFaultForAnyDeviceFiresExactlyItsCountAcrossBoards)
{
    const int count = 500, calls = 400;
    plxsim_fault(PLXSIM_PCI_BAR_PROPERTIES, PLXSIM_ANY_DEVICE, PLX_STATUS_FAILED, count);
    std::atomic<int> failed{0}, passed{0};
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; b++)
        threads.emplace_back([&, b] {
            PLX_DEVICE_OBJECT dev;
            ASSERT_TRUE(open_device((uint16_t)b, &dev));
            for (int i = 0; i < calls; i++) {
                PLX_PCI_BAR_PROP prop;
                PLX_STATUS st = PlxPci_PciBarProperties(&dev, 2, &prop);
                (st == PLX_STATUS_FAILED ? failed : passed)++;
            }
            PlxPci_DeviceClose(&dev);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failed.load(), count);
    EXPECT_EQ(passed.load(), kBoards * calls - count);
}

// Calls on every board at once: the trace keeps each of them, and each
// board's calls in the order its thread made them.
TEST_F(Concurrency, TheTraceKeepsEveryBoardsCallsInTheirOrder)
{
    const int calls = 300;
    PLX_DEVICE_OBJECT devs[kBoards];
    for (int b = 0; b < kBoards; b++)
        ASSERT_TRUE(open_device((uint16_t)b, &devs[b]));
    plxsim_trace_clear();
    plxsim_trace_registers(1);
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; b++)
        threads.emplace_back([&, b] {
            uint8_t *bar2 = map_bar(&devs[b], 2);
            for (int i = 0; i < calls && bar2; i++) {
                PLX_PCI_BAR_PROP prop;
                PlxPci_PciBarProperties(&devs[b], (uint8_t)(i % kBars), &prop);
                plxsim_bus_write_32(bar2 + 0x1C, (uint32_t)i);
            }
        });
    for (std::thread &t : threads)
        t.join();

    int next[kBoards] = {}, writes[kBoards] = {}, maps = 0;
    plxsim_trace_entry e;
    for (int i = 0; plxsim_trace_get(i, &e); i++) {
        ASSERT_TRUE(e.dev >= 0 && e.dev < kBoards) << trace_text(i);
        if (e.call == PLXSIM_PCI_BAR_MAP) {
            maps++;
        } else if (e.call == PLXSIM_PCI_BAR_PROPERTIES) {
            EXPECT_EQ(e.arg0, (uint32_t)(next[e.dev] % kBars)) << trace_text(i);
            next[e.dev]++;
        } else if (e.call == PLXSIM_BOARD_WRITE) {
            // Each write follows its own call, before the next.
            EXPECT_EQ(e.arg1, (uint32_t)writes[e.dev]) << trace_text(i);
            EXPECT_EQ(next[e.dev], writes[e.dev] + 1) << trace_text(i);
            writes[e.dev]++;
        } else {
            ADD_FAILURE() << trace_text(i);
        }
    }
    EXPECT_EQ(maps, kBoards);
    for (int b = 0; b < kBoards; b++) {
        EXPECT_EQ(next[b], calls) << "board " << b;
        EXPECT_EQ(writes[b], calls) << "board " << b;
    }
}
