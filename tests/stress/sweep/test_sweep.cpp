// The fault sweep: the scenario once without failures to learn every call it
// makes, then again with each of them failed in turn. Each failure must give
// the status and the report of the failure tables, leave nothing open,
// mapped, running or leaked, and let the next clean run succeed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "driver/registry.h"
#include "os/os_class.h"
#include "os/os_init.h"
#include "tests/stress/sweep/sweep_expect.h"
#include "tests/stress/sweep/sweep_os.h"
#include "tests/support/test_support.h"

namespace {

const char RULE[] = "========================================";

// Polls for up to 30 seconds of the clock: long enough for any machine.
bool eventually(const std::function<bool()> &cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// `pattern` with '#' standing for a run of digits.
bool matches(const std::string &text, const std::string &pattern)
{
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '#') {
            size_t start = t;
            while (t < text.size() && isdigit(static_cast<unsigned char>(text[t])))
                ++t;
            if (t == start)
                return false;
        } else if (t >= text.size() || text[t++] != pattern[p]) {
            return false;
        }
    }
    return t == text.size();
}

std::vector<std::string> plain_lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (const std::string &l : ts_lines(text))
        lines.push_back(ts_strip_stamp(l));
    return lines;
}

// A whole frame: rule, message, the function and code lines, rule.
bool has_report(const std::vector<std::string> &lines, const sw_text &t)
{
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != RULE || !matches(lines[i + 1], t.first))
            continue;
        bool function = false, code = t.code.empty();
        for (size_t j = i + 2; j < lines.size(); ++j) {
            if (lines[j] == RULE) {
                if (function && code)
                    return true;
                break;
            }
            function = function || lines[j] == "Function: " + t.function + "()";
            code = code || lines[j] == t.code;
        }
    }
    return false;
}

bool has_line(const std::vector<std::string> &lines, const std::string &pattern)
{
    for (const std::string &l : lines)
        if (matches(l, pattern))
            return true;
    return false;
}

int rules(const std::vector<std::string> &lines)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l == RULE;
    return n;
}

void check_run(const sw_expect &e, const sw_result &r)
{
    SCOPED_TRACE(e.site);
    for (int s = 0; s < SW_STEPS; ++s) {
        SCOPED_TRACE(sw_step_name(s));
        ASSERT_EQ(r.ran[s], sw_step_runs(e, s));
        if (r.ran[s] && s != SW_UNLOAD) {
            EXPECT_EQ(r.status[s], e.status[s]);
        }
    }
    if (r.ran[SW_READ] && r.status[SW_READ] == 0) {
        EXPECT_EQ(r.read_value, e.read_value);
    }
    if (r.ran[SW_QUERY] && r.status[SW_QUERY] == 0) {
        EXPECT_EQ(r.query_value, 26);
    }
    if (r.ran[SW_WAIT] && r.status[SW_WAIT] == 0) {
        EXPECT_EQ(r.wait.flags, e.wait_flags);
        EXPECT_EQ(r.wait.board_mask,
                  e.wait_flags == BRIZEL_WAIT_DONE ? BRIZEL_WAIT_BOARD_CHANNEL(0) : 0u);
    }

    std::vector<std::string> log = plain_lines(r.log), out = plain_lines(r.out);
    int frames = 0;
    for (const sw_text &t : e.texts) {
        const std::vector<std::string> &where = t.console ? out : log;
        if (t.function.empty()) {
            EXPECT_TRUE(has_line(where, t.first)) << t.first << "\nlog:\n"
                                                  << r.log << "\nout:\n"
                                                  << r.out;
        } else {
            ++frames;
            EXPECT_TRUE(has_report(where, t)) << t.first << "\nlog:\n"
                                              << r.log << "\nout:\n"
                                              << r.out;
        }
    }
    // No report beyond those of the failure itself.
    EXPECT_EQ(rules(log) + rules(out), 2 * frames) << "log:\n" << r.log << "\nout:\n" << r.out;
    for (const std::string &text : e.not_logged)
        EXPECT_FALSE(has_line(log, text)) << text;

    EXPECT_EQ(zmr_registry_count, 0);
    EXPECT_EQ(os_init_loaded(), 0);
    EXPECT_EQ(plxsim_open_objects(PLXSIM_ANY_DEVICE), e.open_objects);
    EXPECT_EQ(plxsim_mapped_bars(PLXSIM_ANY_DEVICE), e.mapped_bars);
    EXPECT_EQ(plxsim_notifications_armed(PLXSIM_ANY_DEVICE), 0);
}

// What the process holds before a run must be what it holds after it.
struct footprint {
    int threads, descriptors;
};
footprint footprint_now() { return footprint{sw_threads(), sw_descriptors()}; }

void check_footprint(const footprint &before)
{
    EXPECT_TRUE(eventually([&] { return sw_threads() == before.threads; }))
        << sw_threads() << " threads, " << before.threads << " before";
    // A handle still being closed by a thread that has just ended is waited
    // for like the thread; a leak stays and fails.
    EXPECT_TRUE(eventually([&] { return sw_descriptors() == before.descriptors; }))
        << sw_descriptors() << " descriptors, " << before.descriptors << " before";
    // Fatal: every later check would report the same leak again.
    ASSERT_EQ(sw_leak_check(), 0) << "a leak";
}

class Sweep : public testing::Test {
  protected:
    std::string dir = ts_make_temp_dir();
    sw_result clean{};

    // The first run and its checks start what the process then keeps for
    // its life (a sanitizer's thread, the system timer's, the test
    // framework's watcher of its per-thread traces): before any footprint.
    static void SetUpTestSuite()
    {
        std::string warm = ts_make_temp_dir();
        sw_result r;
        sw_run(sw_fault{0, 0}, sw_expect_clean().plan, warm, &r);
        check_run(sw_expect_clean(), r);
        footprint_now();
    }

    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        run(sw_fault{0, 0}, sw_expect_clean(), &clean);
    }
    // Each run starts as a freshly loaded library does.
    void run(const sw_fault &f, const sw_expect &e, sw_result *r)
    {
        SCOPED_TRACE(e.site);
        os_thread_boost_reports_reset();
        os_class_reset();
        footprint before = footprint_now();
        sw_run(f, e.plan, dir, r);
        check_run(e, *r);
        check_footprint(before);
    }
};

// Every call of the clean run counted, the same way on every run.
TEST_F(Sweep, TheCleanRunMakesTheSameCallsEachTime)
{
    EXPECT_GT(sw_threads(), 0);
    EXPECT_GT(sw_descriptors(), 0);
    sw_result again;
    run(sw_fault{0, 0}, sw_expect_clean(), &again);
    for (int k = 0; k < SW_KINDS; ++k)
        for (int s = 0; s <= SW_STEPS; ++s)
            EXPECT_EQ(again.calls[s][k], clean.calls[s][k]) << sw_kind_name(k) << " " << s;
}

// BRIZEL_SWEEP_STRIDE=k fails every k-th call of each kind, always with its
// first and last: a shorter sweep on a slow machine. 1 (the default) fails
// every call.
int stride()
{
    const char *v = getenv("BRIZEL_SWEEP_STRIDE");
    int k = v ? atoi(v) : 1;
    return k > 0 ? k : 1;
}

TEST_F(Sweep, EveryCallOfEveryKindFailedInTurn)
{
    int points = 0, swept = 0, k = stride();
    for (int kind = 0; kind < SW_KINDS; ++kind) {
        int calls = clean.calls[SW_STEPS][kind];
        for (int n = 1; n <= calls; ++n) {
            ++points;
            if (n != 1 && n != calls && (n - 1) % k != 0)
                continue;
            sw_expect e;
            ASSERT_TRUE(sw_expect_failure(kind, n, clean, &e))
                << "no expectation for " << sw_kind_name(kind) << " call " << n;
            sw_result r;
            run(sw_fault{kind, n}, e, &r);
            EXPECT_GE(r.calls[SW_STEPS][kind], n) << e.site << ": never reached";
            // And the library works again.
            sw_result after;
            run(sw_fault{0, 0}, sw_expect_clean(), &after);
            ++swept;
            if (HasFatalFailure())
                return;
        }
    }
    printf("fault sweep: %d points, %d failed in turn\n", points, swept);
    // Every kind the library has is reached by the scenario.
    for (int kind = 0; kind < SW_KINDS; ++kind)
        EXPECT_GT(clean.calls[SW_STEPS][kind], 0) << sw_kind_name(kind);
}

} // namespace
