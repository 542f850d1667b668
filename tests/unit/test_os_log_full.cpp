// The log on a disk that is full at start or fills while it runs: every line
// reaches the file or the standard output, and the standard output says so.
#include <gtest/gtest.h>

#include "tests/unit/os_capture.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "os/os_log.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_support.h"

namespace {

const char kFileVar[] = "BRIZEL_QOR_LOG_FILE";
const char kDirVar[] = "BRIZEL_QOR_LOG_DIR";
const char kNoticeHead[] = "brizel: Cannot write the log file ";

class FullDiskLog : public testing::Test {
protected:
    void SetUp() override
    {
        std::string skip;
        tmpfs_ = fd_tmpfs(&skip);
        if (tmpfs_.empty())
            GTEST_SKIP() << skip;
        fd_empty(tmpfs_);
        ts_setenv(kDirVar, nullptr);
        saved_cwd_ = ts_getcwd();
        cwd_ = ts_make_temp_dir();
        ASSERT_FALSE(cwd_.empty());
        ASSERT_TRUE(ts_chdir(cwd_));
    }

    void TearDown() override
    {
        if (tmpfs_.empty())
            return;
        os_log_stop();
        ts_setenv(kFileVar, nullptr);
        ts_chdir(saved_cwd_);
        fd_empty(tmpfs_);
    }

    std::string tmpfs_;
    std::string cwd_;
    std::string saved_cwd_;
};

// A line of call n, about 100 characters.
std::string call_line(int n, const char *which)
{
    char text[128];
    snprintf(text, sizeof text, "call %04d %s %s", n, which, std::string(80, 'x').c_str());
    return text;
}

// Call n in one of the ways a call writes: one line, two lines in one text,
// two texts, and with `long_calls` also three texts of 1500 characters,
// more than the stream's buffer holds, so that on a full disk the writes
// of the call fall short before its flush fails.
void write_call(int n, bool long_calls, std::vector<std::string> *expected)
{
    const std::string first = call_line(n, "first");
    const std::string second = call_line(n, "second");
    switch (n % (long_calls ? 4 : 3)) {
    case 0:
        os_printf("%s\n", first.c_str());
        expected->push_back(first);
        return;
    case 1:
        os_printf("%s\r\n%s\n", first.c_str(), second.c_str());
        break;
    case 2: {
        const std::string a = first + "\n";
        const char *texts[] = {a.c_str(), second.c_str()};
        os_printf_texts(texts, 2);
        break;
    }
    default: {
        std::string texts[3];
        const char *parts[3];
        for (int i = 0; i < 3; ++i) {
            texts[i] = call_line(n, "long") + std::to_string(i) + std::string(1400, 'y');
            parts[i] = texts[i].c_str();
            expected->push_back(texts[i]);
        }
        os_printf_texts(parts, 3);
        return;
    }
    }
    expected->push_back(first);
    expected->push_back(second);
}

bool is_prefix(const std::string &part, const std::string &whole)
{
    return whole.compare(0, part.size(), part) == 0;
}

TEST_F(FullDiskLog, RefusedCallsGoToStdoutOnceAndLaterCallsReachTheFileAgain)
{
    // Ballast takes half the disk; once the log has filled the rest, the
    // ballast goes and the log takes lines again.
    const std::string ballast = ts_join(tmpfs_, "ballast");
    ASSERT_EQ(fd_write_file(ballast, 32 * 1024), 32u * 1024);
    const std::string path = ts_join(tmpfs_, "brizel.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    ASSERT_NE(os_log_file(), nullptr) << "the header did not fit";

    std::vector<std::string> expected;
    capture_begin();
    const int filling = 200;
    for (int n = 0; n < filling; ++n)
        write_call(n, true, &expected);
    const size_t after_space_came_back = expected.size();
    std::remove(ballast.c_str());
    for (int n = filling; n < filling + 60; ++n)
        write_call(n, false, &expected);
    std::string out = capture_end();
    ASSERT_EQ(os_log_stop(), 0);

    std::vector<std::string> shown = ts_lines(out);
    ASSERT_FALSE(shown.empty()) << "the disk never filled";
    EXPECT_TRUE(fd_is_filling_notice(shown[0], path, fd_lines_refused())) << shown[0];
    EXPECT_EQ(count_of(out, kNoticeHead), 1) << out;
    shown.erase(shown.begin());
    ASSERT_FALSE(shown.empty());

    std::map<std::string, int> on_stdout;
    for (const std::string &line : shown)
        ++on_stdout[line];
    for (const auto &[line, times] : on_stdout)
        EXPECT_EQ(times, 1) << "shown " << times << " times: " << line;

    std::vector<std::string> in_file = ts_log_after_header(ts_lines(ts_read_file(path)));
    std::map<std::string, int> whole_in_file;
    int torn = 0;
    for (const std::string &line : in_file) {
        std::string text = ts_strip_stamp(line);
        if (ts_has_stamp(line) &&
            std::find(expected.begin(), expected.end(), text) != expected.end()) {
            ++whole_in_file[text];
            continue;
        }
        // The call that fit in part: its last line is cut (perhaps inside
        // the stamp or between CR and LF), ended by the next call that
        // reached the file, and shown whole.
        ++torn;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        bool part_of_shown = line.size() < 14;
        for (const std::string &s : shown)
            part_of_shown |= is_prefix(text, s);
        EXPECT_TRUE(part_of_shown) << "neither a whole line nor part of a shown one: " << line;
    }
    EXPECT_LE(torn, 1);

    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string &line = expected[i];
        bool filed = whole_in_file.count(line) > 0;
        EXPECT_TRUE(filed || on_stdout.count(line)) << "lost: " << line;
        if (i >= after_space_came_back) {
            EXPECT_TRUE(filed) << "not in the file after space came back: " << line;
            EXPECT_EQ(on_stdout.count(line), 0u) << "filed, yet shown as refused: " << line;
        }
    }
    for (const std::string &line : shown)
        EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end())
            << "shown, never written: " << line;
}

TEST_F(FullDiskLog, AppendedTextRefusedIsShownWithTheNoticeSaidOnce)
{
    const std::string path = ts_join(tmpfs_, "brizel.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    ASSERT_NE(os_log_file(), nullptr);
    // Filled through the log file itself, so that not even its last page
    // has room left.
    ASSERT_GT(fd_write_file(path, 0, "ab"), 0u);

    capture_begin();
    os_log_append("\n%s\n", "information: line");
    os_printf("after it\n");
    std::string out = capture_end();
    ASSERT_EQ(os_log_stop(), 0);

    EXPECT_EQ(out, fd_notice(path, fd_lines_refused()) + "\n\ninformation: line\nafter it\n");
}

struct StartCase {
    const char *what;
    bool existed;
};

// A disk full before the start: the header goes to the next place, the
// file variable's directory (the same disk) and then the current
// directory; of the files tried, only those the start made are removed.
TEST_F(FullDiskLog, HeaderRefusedAtStartGoesToTheNextPlace)
{
    const StartCase cases[] = {{"a new file", false}, {"a file that was there", true}};
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.what);
        fd_empty(tmpfs_);
        std::string cwd = ts_make_temp_dir();
        ASSERT_TRUE(ts_chdir(cwd));
        const std::string path = ts_join(tmpfs_, "brizel.log");
        // A whole page, so that no appended byte finds room in its last one.
        if (c.existed) {
            ASSERT_EQ(fd_write_file(path, 4096), 4096u);
        }
        const std::string ballast = ts_join(tmpfs_, "ballast");
        ASSERT_GT(fd_write_file(ballast, 0), 0u);
        ts_setenv(kFileVar, path.c_str());

        capture_begin();
        ASSERT_EQ(os_log_start(), 0);
        os_printf("marker\n");
        ASSERT_EQ(os_log_stop(), 0);
        std::vector<std::string> shown = ts_lines(capture_end());

        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], fd_notice(path, fd_header_refused()));
        const std::string in_dir = kNoticeHead + ts_join(tmpfs_, "brizel_qor_log_");
        EXPECT_TRUE(is_prefix(in_dir, shown[1])) << shown[1];
        const std::string tail = std::string(": ") + strerror(ENOSPC) + ". " + fd_header_refused();
        EXPECT_EQ(shown[1].substr(shown[1].size() - std::min(shown[1].size(), tail.size())), tail);

        std::vector<std::string> left = {"ballast"};
        if (c.existed)
            left.push_back("brizel.log");
        EXPECT_EQ(ts_list_dir(tmpfs_), left);
        if (c.existed) {
            EXPECT_EQ(ts_read_file(path), std::string(4096, 'b'));
        }
        std::vector<std::string> logs = ts_list_dir(cwd);
        ASSERT_EQ(logs.size(), 1u);
        std::vector<std::string> lines = ts_lines(ts_read_file(ts_join(cwd, logs[0])));
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("Env. Var.: BRIZEL_QOR_LOG_FILE: ") + path),
                  lines.end());
        EXPECT_EQ(ts_log_body(lines, nullptr), std::vector<std::string>{"marker"});
    }
}

} // namespace
