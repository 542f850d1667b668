// The packaged library, loaded by path from BAREKIT_LIBRARY, on the bare
// kit it loads beside it. The test plays the board through the kit's control
// API, resolved from the module the library loaded. After every test the
// library is unloaded and the kit must be left with nothing open, mapped,
// armed or waiting, no call it refused and no call of a bus name.
#ifndef BAREKIT_SUITE_KIT_FIXTURE_H
#define BAREKIT_SUITE_KIT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "brizel_qor.h"
#include "tests/kit/barekit.h"
#include "tests/support/test_support.h"

#define BOARD0 0xCF07
// Generous bounds: the machine may be a loaded two-core box under Wine.
#define KIT_BOUND_MS 60000

struct kit_api {
    decltype(&barekit_reset) reset;
    decltype(&barekit_calls) calls;
    decltype(&barekit_count) count;
    decltype(&barekit_wait_count) wait_count;
    decltype(&barekit_wait_calls) wait_calls;
    decltype(&barekit_enables) enables;
    decltype(&barekit_deliver) deliver;
    decltype(&barekit_bar_read) bar_read;
    decltype(&barekit_bar_write) bar_write;
    decltype(&barekit_bar_page) bar_page;
};

using bytes = std::vector<uint8_t>;

// The bytes where two images differ, by offset from `base`; empty when none.
std::string image_diff(const bytes &expected, const bytes &actual, uint32_t base = 0);
// Stores the low `size` bytes of `value` at `offset`, little-endian.
void put_le(bytes &image, uint32_t offset, unsigned size, uint32_t value);
uint32_t get_le(const bytes &image, uint32_t offset, unsigned size);
// Distinct bytes, so that a byte that moves or spreads shows.
bytes pattern(size_t size, uint8_t seed);

// A 32-bit register word after a write: (previous AND NOT mask) OR value.
struct field {
    uint32_t offset;
    uint32_t mask;
    uint32_t value;
};
void apply(bytes &image, const std::vector<field> &fields);

class KitTest : public ::testing::Test {
protected:
    ts_lib lib{};
    kit_api kit{};
    void *kit_module = nullptr;
    std::string log_path;

    void SetUp() override;
    void TearDown() override;
    void unload();

    void init() { ASSERT_EQ(0, lib.init()) << ts_read_file(log_path); }
    // Opens board 0 and waits for its interrupt thread in the kit's wait.
    void open_board()
    {
        ASSERT_EQ(BOARD0, lib.open(0, 1, 1));
        ASSERT_EQ(1, kit.wait_count(BAREKIT_WAITERS, 1, KIT_BOUND_MS));
    }
    int ioctl(int request, void *arg) { return lib.ioctl(BOARD0, request, arg); }
    // Until n waits are pending on board 0 in the library; generous bound.
    bool until_pending(uint32_t n);

    bytes bar(int n);
    void set_bar(int n, const bytes &image);
    // The whole accessible page around the mapped BAR.
    bytes page(int n);
};

// The library loaded with board 0 open.
class BoardTest : public KitTest {
protected:
    bool opened = false;
    void SetUp() override
    {
        KitTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(init());
        ASSERT_NO_FATAL_FAILURE(open_board());
        opened = true;
    }
    void TearDown() override
    {
        if (opened && lib.handle) {
            EXPECT_EQ(0, lib.close(BOARD0));
        }
        KitTest::TearDown();
    }
};

// A wait on a thread of its own through the exports.
struct pending_wait {
    wait_req req{};
    int status = 1;
    std::thread thread;
    void start(ts_lib *lib, wait_req w)
    {
        req = w;
        thread = std::thread(
            [this, lib] { status = lib->ioctl(BOARD0, BRIZEL_IOCTL_WAIT_EVENT, &req); });
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~pending_wait() { join(); }
};

wait_req make_wait(uint32_t main_mask, uint32_t board_mask, uint32_t timeout_ms);

#endif
