// The same through the library's exports: one thread per board, each making
// configuration reads that the PLX library refuses once (a framed PLX report
// each, the read after it working)
// and register reads that the library refuses (a single line each), all at
// once; the log between two marker lines must hold them whole and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brizel_qor.h"
#include "sim/plxsim.h"
#include "tests/stress/log/log_check.h"
#include "tests/support/test_support.h"

namespace {

const std::string kRule(40, '=');
const int32_t kPlxFailed = 513;

// Offsets run from 0 to 252 and repeat: round 65 reads offset 4, the same value cfg_report prints.
uint32_t cfg_def(int r) { return BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 4, (r % 64) * 4); }

// Refused at its first check, which logs the whole definition: the thread in
// bits 26..30, the round in the offset.
uint32_t bad_def(int t, int r)
{
    // Thread 3 gives 0x8C000000 before the register part. Five bits hold threads 0 to 31, and the
    // offset keeps up to 65536 rounds apart.
    return 0x80000000u | static_cast<uint32_t>(t) << 26 |
           BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(2), 4, r & 0xFFFF);
}

// The leading N is what log_mask_site_lines puts in place of the site's number, so a line read
// must be masked before it is compared with this.
std::string bad_line(uint32_t def)
{
    char text[96];
    snprintf(text, sizeof text, "N. _reg_validate: invalid register definition bits are set: 0x%lX",
             static_cast<unsigned long>(def));
    return text;
}

// The simulator puts board t on bus t + 1, slot 0, function 0.
log_item cfg_report(int t, int r)
{
    char offset[64];
    snprintf(offset, sizeof offset, "PCI register read failure at offset 0x%X.", (r % 64) * 4);
    return {kRule,
            offset,
            "Function: PlxPci_PciRegisterRead()",
            "Error Code: 513 (0x201, PLX_STATUS_FAILED)",
            "PCI Bus: " + std::to_string(t + 1),
            "PCI Slot: 0",
            "PCI Function: 0",
            "Source: line N in os_reg",
            kRule};
}

TEST(LogStress, ReportsThroughTheExportsStayWhole)
{
    const int boards = log_knob("THREADS", 16);
    const int rounds = log_knob("EXPORT_ROUNDS", 300);
    ASSERT_LE(boards, 32) << "the registry holds 32 boards";
    plxsim_reset();
    for (int t = 0; t < boards; ++t)
        ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), t);
    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = ts_join(dir, "exports.log");
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    ts_setenv("BRIZEL_QOR_LOG_FILE", path.c_str());
    ts_lib lib{};
    ASSERT_TRUE(ts_lib_load(&lib)) << ts_lib_path();
    ASSERT_EQ(lib.init(), 0);
    std::vector<int> handles;
    for (int t = 0; t < boards; ++t) {
        handles.push_back(lib.open(t, 1, 1));
        ASSERT_GT(handles.back(), 0) << "board " << t;
    }

    log_plan plan(boards);
    for (int t = 0; t < boards; ++t)
        for (int r = 0; r < rounds; ++r) {
            plan[t].push_back(cfg_report(t, r));
            plan[t].push_back({bad_line(bad_def(t, r))});
        }
    const uint32_t begin_def = 0xFFFFFFE0u | 0x1Au;
    const uint32_t end_def = 0xFFFFFFC0u | 0x1Au;
    reg_req marker{begin_def, 0, 0};
    ASSERT_EQ(lib.ioctl(handles[0], BRIZEL_IOCTL_REG_READ, &marker), -22);

    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < boards; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < boards)
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                reg_req cfg{cfg_def(r), 0, 0};
                reg_req bad{bad_def(t, r), 0, 0};
                // Each failure a run of its own, which a read that works
                // ends without a line, so that each one is reported.
                plxsim_fault(PLXSIM_PCI_REGISTER_READ, t, kPlxFailed, 1);
                wrong += lib.ioctl(handles[t], BRIZEL_IOCTL_REG_READ, &cfg) != 0;
                wrong += lib.ioctl(handles[t], BRIZEL_IOCTL_REG_READ, &cfg) != 0;
                wrong += lib.ioctl(handles[t], BRIZEL_IOCTL_REG_READ, &bad) != -22;
            }
        });
    for (std::thread &th : pool)
        th.join();
    marker.reg_def = end_def;
    ASSERT_EQ(lib.ioctl(handles[0], BRIZEL_IOCTL_REG_READ, &marker), -22);
    plxsim_fault_clear();
    for (int h : handles)
        EXPECT_EQ(lib.close(h), 0);
    ts_lib_unload(&lib);
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    EXPECT_EQ(wrong.load(), 0) << "IOCTL results other than the refusals planned";

    std::vector<std::string> lines = ts_lines(ts_read_file(path));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    auto marker_at = [&](uint32_t def) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (log_mask_site_lines(ts_strip_stamp(lines[i])) == bad_line(def))
                return i;
        return lines.size();
    };
    size_t begin = marker_at(begin_def);
    size_t end = marker_at(end_def);
    ASSERT_LT(begin, end) << "marker lines missing";
    std::vector<std::string> body(lines.begin() + static_cast<long>(begin) + 1,
                                  lines.begin() + static_cast<long>(end));
    log_verdict v = log_check(body, plan, log_mask_site_lines);
    printf("%d boards, %d rounds: %s\n", boards, rounds, log_describe(v).c_str());
    EXPECT_TRUE(v.ok()) << log_describe(v);
}

} // namespace
