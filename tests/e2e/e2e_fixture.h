// End-to-end fixture: a fresh simulated system, a log file of the test's own,
// and the library loaded through its exports; unloading it runs its unload.
#ifndef BRIZEL_E2E_FIXTURE_H
#define BRIZEL_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brizel_qor.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"

class LibTest : public ::testing::Test {
protected:
    ts_lib lib{};
    std::string dir;
    std::string log_path;

    void SetUp() override
    {
        plxsim_reset();
        dir = ts_make_temp_dir();
        ASSERT_FALSE(dir.empty());
        log_path = ts_join(dir, "brizel.log");
        ts_setenv("BRIZEL_QOR_LOG_FILE", log_path.c_str());
        ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
        ASSERT_TRUE(ts_lib_load(&lib)) << ts_lib_path();
    }

    void TearDown() override
    {
        unload();
        ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    }

    void unload()
    {
        if (lib.handle)
            ts_lib_unload(&lib);
    }

    // Loads the library with `boards` BRIZEL boards in the simulated system.
    void init_with_boards(int boards, int expect = 0)
    {
        for (int i = 0; i < boards; ++i)
            plxsim_add_preset(PLXSIM_BRIZEL_9056);
        ASSERT_EQ(expect, lib.init());
    }

    // The log file's lines, time stamps removed; read after unload().
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> out;
        for (const std::string &l : ts_lines(ts_read_file(log_path)))
            out.push_back(ts_strip_stamp(l));
        return out;
    }

    std::vector<std::string> stamped_log_lines()
    {
        std::vector<std::string> out;
        for (const std::string &l : ts_lines(ts_read_file(log_path)))
            if (ts_has_stamp(l))
                out.push_back(ts_strip_stamp(l));
        return out;
    }

    int ioctl(int handle, int request, void *arg) { return lib.ioctl(handle, request, arg); }

    int reg_read(int handle, uint32_t def, uint32_t *value)
    {
        reg_req r{def, 0, 0};
        int st = ioctl(handle, BRIZEL_IOCTL_REG_READ, &r);
        *value = r.value;
        return st;
    }
};

static inline bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

static inline size_t count_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// True when `seq` appears in `lines` in this order (not necessarily adjacent).
static inline bool in_order(const std::vector<std::string> &lines,
                            const std::vector<std::string> &seq)
{
    size_t at = 0;
    for (const std::string &l : lines)
        if (at < seq.size() && l == seq[at])
            ++at;
    return at == seq.size();
}

static inline bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

#define BOARD0 0xCF07

// A line "<source line><text>", as the messages that start with the reporting
// site's line number: has_site_line(lines, ". _reg_validate: ...").
static inline bool has_site_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &l : lines) {
        size_t digits = 0;
        while (digits < l.size() && l[digits] >= '0' && l[digits] <= '9')
            ++digits;
        if (digits > 0 && l.compare(digits, std::string::npos, text) == 0)
            return true;
    }
    return false;
}

#endif
