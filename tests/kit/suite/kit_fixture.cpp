/*
 * Loads the library under test for each test, binds the control functions of the kit that came
 * with it, and checks on the way out what the library left behind. SetUp points the log at a file
 * of its own, loads the library, then resolves and resets the kit; TearDown unloads first and only
 * then reads the kit's counts. In between, tests reach board memory as byte images: read a BAR,
 * edit words little-endian, write it back and compare.
 */
#include "tests/kit/suite/kit_fixture.h"

#include <chrono>
#include <cstdio>
#include <sstream>

namespace {

// One directory for the logs of the whole run; a passed test's log goes.
std::string log_dir()
{
    // Made once, on the first call; an empty result would stay for the whole run and fail each
    // later SetUp.
    static const std::string dir = ts_make_temp_dir();
    return dir;
}

template <typename F> bool resolve(void *module, const char *name, F *out)
{
    *out = reinterpret_cast<F>(ts_module_symbol(module, name));
    return *out != nullptr;
}

bool resolve_kit(void *module, kit_api *kit)
{
    // Stops at the first name that is missing, which leaves the later pointers null.
    return resolve(module, "barekit_reset", &kit->reset) &&
           resolve(module, "barekit_calls", &kit->calls) &&
           resolve(module, "barekit_count", &kit->count) &&
           resolve(module, "barekit_wait_count", &kit->wait_count) &&
           resolve(module, "barekit_wait_calls", &kit->wait_calls) &&
           resolve(module, "barekit_enables", &kit->enables) &&
           resolve(module, "barekit_deliver", &kit->deliver) &&
           resolve(module, "barekit_bar_read", &kit->bar_read) &&
           resolve(module, "barekit_bar_write", &kit->bar_write) &&
           resolve(module, "barekit_bar_page", &kit->bar_page);
}

} // namespace

std::string image_diff(const bytes &expected, const bytes &actual, uint32_t base)
{
    std::ostringstream out;
    if (expected.size() != actual.size())
        out << "size " << actual.size() << ", expected " << expected.size() << "; ";
    // Images of unequal size are compared over their common length only.
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (expected[i] == actual[i])
            continue;
        // Signed, so bytes before the base print as negative: index 0x10 with base 0x20 gives
        // -0x10.
        long at = (long)i - (long)base;
        char item[64];
        snprintf(item, sizeof item, "byte %s0x%02lX: 0x%02X, expected 0x%02X; ", at < 0 ? "-" : "",
                 at < 0 ? -at : at, actual[i], expected[i]);
        out << item;
    }
    return out.str();
}

// Size is at most 4, since a shift by 32 is undefined; an offset past the image throws from at().
// Size 2 of 0xC3A5F00D stores 0D F0.
void put_le(bytes &image, uint32_t offset, unsigned size, uint32_t value)
{
    for (unsigned i = 0; i < size; ++i)
        image.at(offset + i) = (uint8_t)(value >> (8 * i));
}

uint32_t get_le(const bytes &image, uint32_t offset, unsigned size)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= (uint32_t)image.at(offset + i) << (8 * i);
    return value;
}

bytes pattern(size_t size, uint8_t seed)
{
    bytes b(size);
    // The step is odd, so 256 bytes in a row differ before the sequence repeats; seed 0 gives 00
    // 3B 76 B1 EC 27.
    for (size_t i = 0; i < size; ++i)
        b[i] = (uint8_t)(seed + 0x3B * i);
    return b;
}

void apply(bytes &image, const std::vector<field> &fields)
{
    // Fields apply in order, each on the result of the one before. Word 0x124F with mask 0xFF and
    // value 0x48 becomes 0x1248; value bits outside the mask are set too.
    for (const field &f : fields)
        put_le(image, f.offset, 4, (get_le(image, f.offset, 4) & ~f.mask) | f.value);
}

wait_req make_wait(uint32_t main_mask, uint32_t board_mask, uint32_t timeout_ms)
{
    wait_req w{};
    w.main_mask = main_mask;
    w.board_mask = board_mask;
    w.timeout_ms = timeout_ms;
    return w;
}

void KitTest::SetUp()
{
    std::string path = ts_getenv("BAREKIT_LIBRARY");
    ASSERT_FALSE(path.empty()) << "BAREKIT_LIBRARY names the packaged library to load";
    ASSERT_FALSE(log_dir().empty());
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    log_path = ts_join(log_dir(), std::string(test->test_suite_name()) + "." + test->name() +
                                      ".log");
    // Set before the load, so that it is in place whenever the library first looks.
    ts_setenv("BRIZEL_QOR_LOG_FILE", log_path.c_str());
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    std::string why;
    ASSERT_TRUE(ts_lib_load_from(&lib, path, &why)) << path << ": " << why;
    // The fixture's own reference keeps the kit loaded after the library goes, so TearDown can
    // still call it.
    kit_module = ts_module_ref(BAREKIT_FILE);
    ASSERT_NE(nullptr, kit_module) << path << " did not load " << BAREKIT_FILE;
    ASSERT_TRUE(resolve_kit(kit_module, &kit)) << BAREKIT_FILE << " lacks its control API";
    ASSERT_EQ(0, kit.reset()) << "a device object of the kit is open before the test";
}

void KitTest::unload()
{
    // The handle is null when SetUp stopped before the load; TearDown runs even then.
    if (lib.handle)
        ts_lib_unload(&lib);
}

void KitTest::TearDown()
{
    unload();
    if (kit_module) {
        EXPECT_EQ(0, kit.count(BAREKIT_OBJECTS)) << "device objects left open";
        EXPECT_EQ(0, kit.count(BAREKIT_MAPPED)) << "BARs left mapped";
        EXPECT_EQ(0, kit.count(BAREKIT_ARMED)) << "notifications left armed";
        EXPECT_EQ(0, kit.count(BAREKIT_WAITERS)) << "threads left in the notification wait";
        EXPECT_EQ(0, kit.count(BAREKIT_REFUSED)) << "calls the kit refused for what they passed";
        EXPECT_EQ(0, kit.count(BAREKIT_BUS_CALLS)) << "register accesses through bus names";
        ts_module_unref(kit_module);
        kit_module = nullptr;
    }
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    // Failures of the checks above count as well, so a leak also prints the log.
    if (HasFailure())
        printf("The library's log (%s):\n%s\n", log_path.c_str(), ts_read_file(log_path).c_str());
    else
        std::remove(log_path.c_str());
}

bool KitTest::until_pending(uint32_t n)
{
    // Each pass sleeps at least 1 ms, so the bound is a minimum; a failed query gives up at once.
    for (int i = 0; i < KIT_BOUND_MS; ++i) {
        wait_req s = make_wait(0xFFFFFFFF, 0xFFFFFFFF, 0);
        if (ioctl(BRIZEL_IOCTL_WAIT_STATUS, &s) != 0)
            return false;
        if (s.count >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bytes KitTest::bar(int n)
{
    bytes image(n == 0 ? BAREKIT_BAR0_SIZE : BAREKIT_BAR2_SIZE);
    EXPECT_EQ(0, kit.bar_read(n, 0, image.data(), (uint32_t)image.size()));
    return image;
}

// Replaces the whole BAR: anything the library wrote since the image was read is lost.
void KitTest::set_bar(int n, const bytes &image)
{
    EXPECT_EQ(0, kit.bar_write(n, 0, image.data(), (uint32_t)image.size()));
}

bytes KitTest::page(int n)
{
    // The first call only asks for the size; an unmapped BAR fails the test but still returns an
    // empty image.
    uint32_t size = kit.bar_page(n, nullptr, 0);
    EXPECT_NE(0u, size) << "BAR" << n << " is not mapped";
    bytes image(size);
    kit.bar_page(n, image.data(), size);
    return image;
}
