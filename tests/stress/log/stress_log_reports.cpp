// Many threads writing every kind of framed report, single lines and calls
// of several lines into one log at once: every report must come out in one
// piece, every line whole and stamped, none lost, each thread's in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/os_error.h"
#include "os/os_log.h"
#include "tests/stress/log/log_check.h"
#include "tests/support/test_support.h"

namespace {

const std::string kRule(40, '=');

// KINDS is the count item_for uses as modulus, so it must stay last; TWO_LINES falls to the
// default branch of both switches.
enum Kind { PLAIN, PLAIN_BARE, PLX, WIN, WIN_NOTED, LINE, TWO_LINES, KINDS };

// A format with one conversion leaves b unused. Text past 127 characters is cut.
std::string fmt(const char *format, long a, long b = 0)
{
    char text[128];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

struct Item {
    int kind;
    std::string tag; // names the thread and the round in every text
    std::vector<std::string> lines;
};

// What thread t writes in round r, and the lines that leaves in the log.
Item item_for(int t, int r)
{
    Item it;
    // Neighbouring threads write different kinds in the same round: thread 3 in round 5 gives 8 %
    // 7 = 1, PLAIN_BARE.
    it.kind = (t + r) % KINDS;
    // Thread 3 in round 5 gives "t03 r000005"; no other pair has this tag, so no two items are
    // alike.
    it.tag = fmt("t%02ld r%06ld", t, r);
    const std::string &tag = it.tag;
    const std::string src = fmt("s%02ld", t);
    const std::string site = "Source: line " + std::to_string(r) + " in " + src;
    switch (it.kind) {
    case PLAIN:
        // Two characters of the tag name the function, f03 for thread 3; write_item cuts out the
        // same two, and the report has to add the parentheses.
        it.lines = {kRule, tag + " plain", "Function: f" + tag.substr(1, 2) + "()",
                    "Error Code: " + std::to_string(-r), site, kRule};
        break;
    case PLAIN_BARE:
        it.lines = {kRule, tag + " bare", "second line of " + tag, site, kRule};
        break;
    case PLX:
        it.lines = {kRule,
                    tag + " plx",
                    "Function: PlxPci_DeviceOpen()",
                    "Error Code: 516 (0x204, PLX_STATUS_NO_DRIVER)",
                    "PCI Bus: " + std::to_string(t),
                    "PCI Slot: " + std::to_string(r % 32),
                    "PCI Function: " + std::to_string(r % 8),
                    site,
                    kRule};
        break;
    case WIN:
        it.lines = {kRule, tag + " win", "Function: WaitForSingleObject()",
                    fmt("Error Code: 0x%lX", r), site, kRule};
        break;
    case WIN_NOTED:
        // The two notes stand after the closing rule but belong to the item, so a foreign line
        // between rule and notes counts as a break.
        it.lines = {kRule,         tag + " noted",  "Function: SetThreadPriority()",
                    "Error Code: 0x8", site,       kRule,
                    tag + " once", tag + " consequence"};
        break;
    case LINE:
        it.lines = {tag + " line"};
        break;
    default:
        it.lines = {tag + " first", tag + " second"};
        break;
    }
    return it;
}

// Makes the call whose output item_for foretells; a text changed in one must change in the other,
// or the line counts as unknown and its planned form as lost.
void write_item(int t, int r, const Item &it)
{
    // The expected Source line names s03 alone, so the report has to drop the folders.
    const std::string source = "..\\stress\\" + fmt("s%02ld", t);
    const std::string &tag = it.tag;
    switch (it.kind) {
    case PLAIN:
        os_error_report((tag + " plain").c_str(), ("f" + tag.substr(1, 2)).c_str(), -r, r,
                        source.c_str());
        break;
    case PLAIN_BARE:
        // With a null function the plan expects no Function or Error Code line, and the newline in
        // the text makes two log lines.
        os_error_report((tag + " bare\nsecond line of " + tag).c_str(), nullptr, 0, r,
                        source.c_str());
        break;
    case PLX: {
        PLX_DEVICE_KEY key = {};
        // The cast keeps the value because the test allows at most 256 threads, numbered 0 to 255.
        key.bus = static_cast<uint8_t>(t);
        key.slot = static_cast<uint8_t>(r % 32);
        key.function = static_cast<uint8_t>(r % 8);
        os_error_report_plx((tag + " plx").c_str(), "PlxPci_DeviceOpen", 516, &key, r,
                            source.c_str());
        break;
    }
    case WIN:
        os_error_report_win((tag + " win").c_str(), "WaitForSingleObject",
                            static_cast<uint32_t>(r), r, source.c_str());
        break;
    case WIN_NOTED: {
        const std::string once = tag + " once";
        const std::string consequence = tag + " consequence";
        const char *notes[] = {once.c_str(), consequence.c_str()};
        os_error_report_win_noted((tag + " noted").c_str(), "SetThreadPriority", 8, r,
                                  source.c_str(), notes, 2);
        break;
    }
    case LINE:
        os_printf("%s line\n", tag.c_str());
        break;
    default:
        // One call with two line ends: no other thread's line may come between them.
        os_printf("%s first\n%s second\n", tag.c_str(), tag.c_str());
        break;
    }
}

TEST(LogStress, ReportsAndLinesOfManyThreadsStayWhole)
{
    const int threads = log_knob("THREADS", 16);
    const int rounds = log_knob("ROUNDS", 1000);
    ASSERT_LE(threads, 256) << "the PLX key's bus number names the thread";
    log_plan plan(threads);
    std::vector<std::vector<Item>> items(threads);
    for (int t = 0; t < threads; ++t)
        for (int r = 0; r < rounds; ++r) {
            // Built before the threads start; they then only read it, so no lock is needed.
            items[t].push_back(item_for(t, r));
            plan[t].push_back(items[t].back().lines);
        }

    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = ts_join(dir, "stress.log");
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    ts_setenv("BRIZEL_QOR_LOG_FILE", path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
                write_item(t, r, items[t][r]);
        });
    for (std::thread &th : pool)
        th.join();
    // Stopped after the join and before the file is read, so no thread is still writing at either
    // step.
    ASSERT_EQ(os_log_stop(), 0);
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);

    // No normalizer: the source line numbers are the rounds the test passed in, so they are
    // compared as they are.
    log_verdict v = log_check(ts_log_after_header(ts_lines(ts_read_file(path))), plan);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    printf("%d threads, %d rounds: %s\n", threads, rounds, log_describe(v).c_str());
    EXPECT_TRUE(v.ok()) << log_describe(v);
}

} // namespace
