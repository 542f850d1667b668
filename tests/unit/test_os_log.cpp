// The log: destination choice, header, line handling and start/stop.
#include <gtest/gtest.h>

#include "tests/unit/os_capture.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/os_fault.h"
#include "os/os_log.h"
#include "os/os_log_show.h"
#include "os/os_log_stamp.h"
#include "os/os_sys.h"
#include "tests/support/test_support.h"

namespace {

const char kFileVar[] = "BRIZEL_QOR_LOG_FILE";
const char kDirVar[] = "BRIZEL_QOR_LOG_DIR";
// log_body looks for this text as a whole line, so the title must match exactly and stand alone on
// its line.
const char kTitle[] = "BRIZEL Driver Interface Library";


// '#' in the shape stands for one digit.
bool is_generated_name(const std::string &name)
{
    // Eight digits, an underscore, then fields of 2, 2, 2 and 3 digits. The comparison of sizes
    // comes first, so the loop can index name with positions taken from shape.
    const std::string shape = "brizel_qor_log_########_##.##.##.###.txt";
    if (name.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // isdigit takes an int that must be a valid unsigned char value or EOF. A plain char from
        // 0x80 up may be negative, hence the cast.
        bool ok = shape[i] == '#' ? isdigit(static_cast<unsigned char>(name[i])) != 0
                                  : name[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

std::string sep_str() { return std::string(1, ts_path_sep()); }

// Returns the index of the first exact match, or lines.size() when there is none. Callers
// therefore test the result with "less than lines.size()".
size_t find_line(const std::vector<std::string> &lines, const std::string &line)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    return lines.size();
}

// The lines after the header of a log text (header lines up to the first
// empty line after the title), each checked for a stamp and stripped of it.
std::vector<std::string> log_body(const std::vector<std::string> &lines)
{
    std::vector<std::string> body;
    size_t i = find_line(lines, kTitle);
    EXPECT_LT(i, lines.size()) << "no header";
    // The title itself is not empty, so the search for the blank line that closes the header can
    // begin on it. A blank line inside the header would end it early, and the rest of the header
    // would then be judged as log text.
    while (i < lines.size() && !lines[i].empty())
        ++i;
    // The first step skips the blank line. When the title was not found, i is already
    // lines.size(), so it moves one past that, the loop does not run and the body comes back
    // empty. EXPECT_LT above has recorded the failure by then without leaving the function.
    for (++i; i < lines.size(); ++i) {
        EXPECT_TRUE(ts_has_stamp(lines[i])) << "unstamped line: " << lines[i];
        body.push_back(ts_strip_stamp(lines[i]));
    }
    return body;
}

std::vector<std::string> file_body(const std::string &path)
{
    return log_body(ts_lines(ts_read_file(path)));
}

// A path to dir of exactly len characters that still names dir/sub for sub
// "s" or "ss" (padded with "." components), ending in the separator.
std::string padded_dir(const std::string &dir, size_t len, std::string *sub)
{
    // Each padding step adds two characters, so what is left after the directory name must be
    // even. With dir of 20 characters and len 1021, the difference 1001 is odd: "s" gives 20 + 1 +
    // 1 + 1 = 23, and 499 steps of two reach 1021. An even difference takes "ss" instead.
    const std::string sep = sep_str();
    *sub = ((len - dir.size()) % 2 == 0) ? "ss" : "s";
    // The caller must ask for a len no shorter than this start, as the loop can only lengthen the
    // path. The one test that uses it asserts the resulting size.
    std::string path = dir + sep + *sub + sep;
    while (path.size() < len)
        path += "." + sep;
    return path;
}

// Each test runs in a new temporary directory with both log variables cleared and no fault set. A
// generated file in cwd_ therefore comes from the test itself, and tests can demand an exact
// number of files there.
class LogTest : public testing::Test {
protected:
    void SetUp() override
    {
        os_fault_clear_all();
        ts_setenv(kFileVar, nullptr);
        ts_setenv(kDirVar, nullptr);
        saved_cwd_ = ts_getcwd();
        cwd_ = make_dir();
        ASSERT_TRUE(ts_chdir(cwd_));
    }

    void TearDown() override
    {
        // An ASSERT can leave a test while the log is still running. Stopping it first closes the
        // file before its directory is deleted.
        os_log_stop();
        os_fault_clear_all();
        ts_setenv(kFileVar, nullptr);
        ts_setenv(kDirVar, nullptr);
        // The process has to leave the temporary directory before it is removed, since Windows
        // refuses to delete a current directory.
        ts_chdir(saved_cwd_);
        // With an error_code, remove_all reports a failure here instead of throwing out of
        // TearDown. The value is ignored, so a directory that cannot be removed does not fail the
        // test.
        std::error_code ec;
        for (const std::string &d : dirs_)
            std::filesystem::remove_all(d, ec);
    }

    std::string make_dir()
    {
        std::string d = ts_make_temp_dir();
        EXPECT_FALSE(d.empty());
        // Registering the directory is what gets it deleted in TearDown, so tests take their
        // directories from here.
        dirs_.push_back(d);
        return d;
    }

    // The result is not added to dirs_, because removing the parent recursively takes it along. An
    // error while creating it is dropped, and shows up later as a log in the wrong place.
    static std::string make_sub(const std::string &dir, const std::string &name)
    {
        std::string sub = ts_join(dir, name);
        std::error_code ec;
        std::filesystem::create_directory(sub, ec);
        return sub;
    }

    // Starts the log, writes one marker line and stops it.
    static void log_marker()
    {
        // ASSERT returns from this helper alone. A caller carries on after a failed start and then
        // fails on its own checks of the files.
        ASSERT_EQ(os_log_start(), 0);
        os_printf("marker\n");
        ASSERT_EQ(os_log_stop(), 0);
    }

    std::string saved_cwd_;
    std::string cwd_;
    std::vector<std::string> dirs_;
};

TEST(LogStamp, HourIsBlankPaddedOtherFieldsZeroPadded)
{
    struct Case {
        uint16_t hour, minute, second, ms;
        const char *text;
    } const cases[] = {
        {9, 5, 3, 7, " 9:05:03.007: "},
        {0, 0, 0, 0, " 0:00:00.000: "},
        {10, 0, 0, 0, "10:00:00.000: "},
        {23, 59, 59, 999, "23:59:59.999: "},
    };
    for (const Case &c : cases) {
        os_systime t = {};
        t.year = 2024;
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
        t.milliseconds = c.ms;
        char out[32];
        // Each field has a fixed width, so the length is the same for all four times: 12
        // characters of time plus a colon and a space make 14. OverLongTextIsCutOrReplaced relies
        // on that number.
        EXPECT_EQ(os_log_stamp(out, sizeof out, &t), OS_LOG_STAMP_LEN);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(LogTest, FileVariableNamingWritableFileIsAppendedAfterFourEmptyLines)
{
    std::string dir = make_dir();
    std::string path = ts_join(dir, "my.log");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("previous line\n", f);
    fclose(f);
    ts_setenv(kFileVar, path.c_str());

    ASSERT_EQ(os_log_start(), 0);
    EXPECT_NE(os_log_file(), nullptr);
    os_printf("marker\n");
    ASSERT_EQ(os_log_stop(), 0);
    EXPECT_EQ(os_log_file(), nullptr);

    std::vector<std::string> lines = ts_lines(ts_read_file(path));
    // One earlier line, four empty ones, seven header lines (5 to 11), the blank line that ends
    // the header and the marker make 14. The ASSERT protects the fixed indexes below.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "previous line");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(lines[i], "") << i;
    EXPECT_EQ(lines[5], kTitle);
    EXPECT_EQ(lines[6], "DLL: brizel_qor.dll");
    EXPECT_EQ(lines[7], "DLL Version: 8.4.91.0");
    // rfind with position 0 can match at the start alone, which makes it a prefix test. "Exe File:
    // " is 10 characters long, so substr(10) below is the bare path.
    ASSERT_EQ(lines[8].rfind("Exe File: ", 0), 0u) << lines[8];
    EXPECT_TRUE(ts_file_exists(lines[8].substr(10))) << lines[8];
    EXPECT_EQ(lines[9], "Current Dir.: " + cwd_);
    EXPECT_EQ(lines[10], std::string("Env. Var.: BRIZEL_QOR_LOG_FILE: ") + path);
    EXPECT_EQ(lines[11], "Env. Var.: BRIZEL_QOR_LOG_DIR: ");
    EXPECT_EQ(lines[12], "");
    EXPECT_TRUE(ts_has_stamp(lines[13]));
    EXPECT_EQ(ts_strip_stamp(lines[13]), "marker");
    EXPECT_EQ(ts_list_dir(dir), std::vector<std::string>{"my.log"});
    // Once the named file opens, no generated file may appear in the current directory as well.
    EXPECT_TRUE(ts_list_dir(cwd_).empty());
}

struct Dirs {
    std::string cwd, a, b, sub; // sub is a/sub
};

// The arrange lambdas capture nothing, so they convert to plain function pointers. What they need
// arrives in Dirs, which is built anew for each case.
struct DestCase {
    const char *what;
    int failed_opens; // injected failures of the first opens
    // Sets the variables; returns the directory the generated file must be in.
    std::string (*arrange)(const Dirs &);
};

// Together the cases fix the order of the attempts: the file variable as it stands, a generated
// name in its directory part, the directory variable, the current directory, and last ".". Each
// case makes the earlier places fail and names the one that must then hold the file.
const DestCase dest_cases[] = {
    {"file variable is a directory ending in the separator", 0,
     [](const Dirs &d) {
         ts_setenv(kFileVar, (d.a + sep_str()).c_str());
         return d.a;
     }},
    {"file variable names a file that cannot be opened", 0,
     [](const Dirs &d) {
         // Common file systems limit a name to 255 characters, so a name of more than 300 cannot
         // be opened while its directory still can.
         ts_setenv(kFileVar, ts_join(d.a, std::string(300, 'x') + ".log").c_str());
         return d.a;
     }},
    {"file variable is a directory without trailing separator: its parent", 0,
     [](const Dirs &d) {
         // A directory cannot be opened as a file for writing. With no separator at the end, "sub"
         // counts as the file name, which leaves a as the directory part.
         ts_setenv(kFileVar, d.sub.c_str());
         return d.a;
     }},
    {"file variable without separator fails: its empty directory is skipped", 0,
     [](const Dirs &d) {
         ts_setenv(kFileVar, std::string(300, 'x').c_str());
         ts_setenv(kDirVar, d.b.c_str());
         return d.b;
     }},
    {"file variable in a missing directory: dir variable", 0,
     [](const Dirs &d) {
         // Two attempts fail here: the named file, and then a generated name in the same missing
         // directory.
         ts_setenv(kFileVar, ts_join(ts_join(d.a, "missing"), "x.log").c_str());
         ts_setenv(kDirVar, d.b.c_str());
         return d.b;
     }},
    {"dir variable", 0,
     [](const Dirs &d) {
         ts_setenv(kDirVar, d.b.c_str());
         return d.b;
     }},
    {"dir variable ending in the separator", 0,
     [](const Dirs &d) {
         ts_setenv(kDirVar, (d.b + sep_str()).c_str());
         return d.b;
     }},
    {"dir variable that fails to open: current directory", 1,
     [](const Dirs &d) {
         // The single injected failure is used up by the open in b, so the next open, in the
         // current directory, succeeds.
         ts_setenv(kDirVar, d.b.c_str());
         return d.cwd;
     }},
    {"dir variable names a missing directory: current directory", 0,
     [](const Dirs &d) {
         ts_setenv(kDirVar, ts_join(d.b, "missing").c_str());
         return d.cwd;
     }},
    {"neither variable: current directory", 0, [](const Dirs &d) { return d.cwd; }},
    {"current directory fails to open: \".\"", 1, [](const Dirs &d) { return d.cwd; }},
};

TEST_F(LogTest, DestinationChoice)
{
    for (const DestCase &c : dest_cases) {
        SCOPED_TRACE(c.what);
        Dirs d;
        d.cwd = make_dir();
        ASSERT_TRUE(ts_chdir(d.cwd));
        d.a = make_dir();
        d.b = make_dir();
        d.sub = make_sub(d.a, "sub");
        std::string expected = c.arrange(d);
        // The fault is set after the directories and variables are ready and cleared right after
        // the marker is written. It thus meets the opens made for the log and does not leak into
        // the next case.
        os_fault_set(OS_FAULT_FILE_OPEN, c.failed_opens);

        log_marker();
        os_fault_clear_all();
        ts_setenv(kFileVar, nullptr);
        ts_setenv(kDirVar, nullptr);

        // All four directories are checked, so a stray second file is noticed too. Directory a
        // holds "sub" in each case and must still list as empty or with one file, so ts_list_dir
        // has to leave subdirectories out.
        for (const std::string &dir : {d.cwd, d.a, d.b, d.sub}) {
            std::vector<std::string> files = ts_list_dir(dir);
            if (dir != expected) {
                // The message is evaluated when the expectation fails, and then files has at least
                // one entry, so front() is valid.
                EXPECT_TRUE(files.empty()) << dir << " holds " << files.front();
                continue;
            }
            ASSERT_EQ(files.size(), 1u) << dir;
            EXPECT_TRUE(is_generated_name(files[0])) << files[0];
            EXPECT_EQ(file_body(ts_join(dir, files[0])), std::vector<std::string>{"marker"});
        }
    }
}

TEST_F(LogTest, NoPathOpensHeaderAndLinesGoToConsole)
{
    os_fault_set(OS_FAULT_FILE_OPEN, OS_FAULT_ALWAYS);
    capture_begin();
    // Results are kept in variables until capture_end. gtest reports failures on standard output,
    // and a report printed during the capture would end up in the text under test.
    int32_t started = os_log_start();
    FILE *file = os_log_file();
    os_printf("first\nsecond\n");
    int32_t stopped = os_log_stop();
    std::vector<std::string> lines = ts_lines(capture_end());

    EXPECT_EQ(started, 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(file, nullptr);
    // Seven header lines, the console notice and two text lines. Unlike in a file, no blank line
    // separates the header from the text, so log_body cannot be used here.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], kTitle); // no empty lines before it on the console
    EXPECT_EQ(lines[5], "Env. Var.: BRIZEL_QOR_LOG_FILE: ");
    EXPECT_EQ(lines[6], "Env. Var.: BRIZEL_QOR_LOG_DIR: ");
    EXPECT_EQ(lines[7], "All log output going to the console.");
    EXPECT_TRUE(ts_has_stamp(lines[8]));
    EXPECT_EQ(ts_strip_stamp(lines[8]), "first");
    EXPECT_TRUE(ts_has_stamp(lines[9]));
    EXPECT_EQ(ts_strip_stamp(lines[9]), "second");
    EXPECT_TRUE(ts_list_dir(cwd_).empty());
}

struct LongValueCase {
    const char *var;
    size_t len;
    bool used;
};

// Values padded with "." components so that, used, they would open.
TEST_F(LogTest, ValuesOf1022CharactersOrMoreAreNotUsed)
{
    const LongValueCase cases[] = {
        {kDirVar, 1021, true},  {kDirVar, 1022, false},  {kDirVar, 1023, false},
        {kFileVar, 1021, true}, {kFileVar, 1022, false}, {kFileVar, 1023, false},
        {kDirVar, 1024, false}, // does not fit the 1024-byte buffer: reads as unset
    };
    for (const LongValueCase &c : cases) {
        SCOPED_TRACE(std::string(c.var) + " of " + std::to_string(c.len));
        std::string cwd = make_dir();
        ASSERT_TRUE(ts_chdir(cwd));
        std::string base = make_dir();
        std::string sub;
        std::string value = padded_dir(base, c.len, &sub);
        ASSERT_EQ(value.size(), c.len);
        // The name of the subdirectory comes from padded_dir, which picks it by parity, so the
        // directory can be created only after the value is built.
        std::string target = make_sub(base, sub);
        ts_setenv(c.var, value.c_str());

        log_marker();
        ts_setenv(c.var, nullptr);

        std::vector<std::string> in_target = ts_list_dir(target);
        std::vector<std::string> in_cwd = ts_list_dir(cwd);
        // A value that is used puts the generated file in target; one that is not leaves the
        // current directory as the place. The other directory must stay empty.
        std::vector<std::string> &files = c.used ? in_target : in_cwd;
        EXPECT_TRUE((c.used ? in_cwd : in_target).empty());
        ASSERT_EQ(files.size(), 1u);
        std::vector<std::string> lines =
            ts_lines(ts_read_file(ts_join(c.used ? target : cwd, files[0])));
        // A value of 1022 or 1023 characters is still shown in the header although it is not used.
        // At 1024 the variable reads as unset, so nothing follows the colon and no length notice
        // appears either.
        std::string shown = c.len < 1024 ? value : "";
        EXPECT_LT(find_line(lines, std::string("Env. Var.: ") + c.var + ": " + shown),
                  lines.size());
        std::string too_long = std::string("Env Var: ") + c.var + ": Length is " +
                               std::to_string(c.len) + ", which is too long. The limit is 1022.";
        bool too_long_shown = find_line(lines, too_long) < lines.size();
        EXPECT_EQ(too_long_shown, c.len == 1022 || c.len == 1023);
        // The length notice must come before the blank line that ends the header. Further down it
        // would be part of the body and break this comparison.
        EXPECT_EQ(log_body(lines), std::vector<std::string>{"marker"});
    }
}

struct SplitCase {
    const char *text;
    std::vector<std::string> lines;
};

TEST_F(LogTest, TextIsSplitIntoStampedLinesAndBlankLinesVanish)
{
    const SplitCase cases[] = {
        {"a\r\nb\n\nc", {"a", "b", "c"}},
        {"last line\n", {"last line"}},
        {"\nafter a leading break\n\n\ntail", {"after a leading break", "tail"}},
        {"cr\ronly", {"cr", "only"}},
        {"lf\n\rthen cr", {"lf", "then cr"}},
        {"\r\n\r\n\n\r", {}},
        {"", {}},
    };
    std::string dir = make_dir();
    int n = 0;
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // The log appends to an existing file, so each case needs a file of its own; a shared one
        // would also hold the lines of earlier cases.
        std::string path = ts_join(dir, "split" + std::to_string(n++) + ".log");
        ts_setenv(kFileVar, path.c_str());
        ASSERT_EQ(os_log_start(), 0);
        // Every character is consumed, separators included.
        EXPECT_EQ(os_printf("%s", c.text), static_cast<int32_t>(strlen(c.text)));
        ASSERT_EQ(os_log_stop(), 0);
        EXPECT_EQ(file_body(path), c.lines);
    }
}

TEST_F(LogTest, ArgumentsAreFormattedOnTheStampedPath)
{
    std::string path = ts_join(make_dir(), "fmt.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    // The result counts the formatted text with its line feed but without the stamp: "42. name:
    // 0xABCD -7" is 19 characters, plus one.
    EXPECT_EQ(os_printf("%d. %s: 0x%lX %ld\n", 42, "name", 0xABCDUL, -7L), 20);
    ASSERT_EQ(os_log_stop(), 0);
    EXPECT_EQ(file_body(path), std::vector<std::string>{"42. name: 0xABCD -7"});
}

TEST_F(LogTest, OverLongTextIsCutOrReplaced)
{
    // Prefix and text are cut to 2047 characters; a text that does not fit
    // the 2048-byte line buffer becomes "os_printf failure".
    std::string pattern;
    // The loop ends on the length of the pattern, not on i. The repeating digits make a cut at the
    // wrong place visible, which a run of one character would show by its length alone.
    for (int i = 0; pattern.size() < 5000; ++i)
        pattern += std::to_string(i % 10);
    // The stamp takes 14 of the 2047 characters, which leaves 2033 for text. The count follows the
    // text and not the written line: 2047 characters return 2047 although 2033 are written. At
    // 2048 the terminator no longer fits, and the count is the 17 characters of the replacement.
    struct Case {
        size_t len;
        std::string line;
        int32_t count;
    } const cases[] = {
        {2033, pattern.substr(0, 2033), 2033},
        {2047, pattern.substr(0, 2033), 2047},
        {2048, "os_printf failure", 17},
        {5000, "os_printf failure", 17},
    };
    std::string dir = make_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::string path = ts_join(dir, "long" + std::to_string(c.len) + ".log");
        ts_setenv(kFileVar, path.c_str());
        ASSERT_EQ(os_log_start(), 0);
        EXPECT_EQ(os_printf("%s", pattern.substr(0, c.len).c_str()), c.count);
        ASSERT_EQ(os_log_stop(), 0);
        EXPECT_EQ(file_body(path), std::vector<std::string>{c.line});
    }
}

TEST_F(LogTest, BeforeStartAndAfterStopTextGoesToStdoutUnchanged)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before start" : "after stop");
        capture_begin();
        int32_t n = os_printf("x=%d\n\ny\n", 5);
        EXPECT_EQ(capture_end(), "x=5\n\ny\n");
        EXPECT_EQ(n, 7);
        // Starting and stopping at the end of the first round is what turns the second round into
        // the "after stop" case.
        ASSERT_EQ(os_log_start(), 0);
        ASSERT_EQ(os_log_stop(), 0);
    }
}

TEST_F(LogTest, NullFormatPrintsNothing)
{
    // The unused argument keeps Clang's -Wformat-security quiet.
    const char *volatile null_format = nullptr;
    capture_begin();
    EXPECT_EQ(os_printf(null_format, 0), 0);
    EXPECT_EQ(capture_end(), "");

    // The same call is repeated with the log running, since started and stopped logs take
    // different paths. The file must then hold a header and no body.
    std::string path = ts_join(make_dir(), "null.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    EXPECT_EQ(os_printf(null_format, 0), 0);
    ASSERT_EQ(os_log_stop(), 0);
    EXPECT_TRUE(file_body(path).empty());
}

TEST_F(LogTest, StopReportsATimerResolutionItCannotRelease)
{
    struct Case {
        bool begin_fails, end_fails;
        int32_t result;
    } const cases[] = {
        {false, false, 0}, {false, true, -34}, {true, true, 0}, // never raised, so never released
    };
    std::string dir = make_dir();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        std::string path = ts_join(dir, "timer" + std::to_string(n++) + ".log");
        ts_setenv(kFileVar, path.c_str());
        // This fault must be in place before os_log_start, where the resolution is raised, and the
        // one for the release before os_log_stop. In the third case the release would fail if it
        // were tried, so a result of 0 shows that it was not.
        os_fault_set(OS_FAULT_TIME_BEGIN_PERIOD, c.begin_fails ? 1 : 0);
        ASSERT_EQ(os_log_start(), 0);
        os_printf("kept\n");
        os_fault_set(OS_FAULT_TIME_END_PERIOD, c.end_fails ? OS_FAULT_ALWAYS : 0);
        EXPECT_EQ(os_log_stop(), c.result);
        // OS_FAULT_ALWAYS stays in force until it is cleared, and would otherwise reach the next
        // case.
        os_fault_clear_all();

        // The rest of the stop happened: file closed, console path again.
        EXPECT_EQ(os_log_file(), nullptr);
        EXPECT_EQ(file_body(path), std::vector<std::string>{"kept"});
        capture_begin();
        os_printf("plain\n");
        EXPECT_EQ(capture_end(), "plain\n");
    }
}

TEST_F(LogTest, FailedSemaphoreCreationLeavesTheConsolePath)
{
    os_fault_set(OS_FAULT_CREATE_SEMAPHORE, 1);
    capture_begin();
    int32_t started = os_log_start();
    os_printf("plain %d\n", 1);
    std::string out = capture_end();

    EXPECT_EQ(started, -1008); // the injected Windows error 8, mapped
    EXPECT_EQ(os_log_file(), nullptr);
    EXPECT_EQ(out.find(kTitle), std::string::npos);
    // Without this check a short output would make size() - 8 wrap around, and substr would throw.
    // Just the tail is compared, so other output may come before it.
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(out.substr(out.size() - 8), "plain 1\n");
    EXPECT_TRUE(ts_list_dir(cwd_).empty());
}

TEST_F(LogTest, LockFailurePrintsNoticeAndTextOnStdout)
{
    std::string path = ts_join(make_dir(), "lock.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    // Set after the start, so that the one failure falls on the lock taken by the first os_printf.
    // The second call locks normally, which is why the file ends up with "after" and without "side
    // 2".
    os_fault_set(OS_FAULT_SEM_WAIT, 1);
    capture_begin();
    int32_t n = os_printf("side %d\n", 2);
    std::string out = capture_end();
    os_printf("after\n");
    ASSERT_EQ(os_log_stop(), 0);

    EXPECT_EQ(n, 7);
    EXPECT_NE(out.find(". os_printf: os_sem_lock() failure: error code -"), std::string::npos)
        << out;
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out.substr(out.size() - 7), "side 2\n");
    EXPECT_EQ(file_body(path), std::vector<std::string>{"after"});
}

// A device that refuses every write takes no header: the log goes to the
// next place, here the directory of the link that names the device, and
// the standard output says so once. The link stays: it was there.
TEST_F(LogTest, FullDeviceTakesNoHeaderAndTheLogGoesToTheNextPlace_WhereDevFullExists)
{
    if (ts_path_sep() != '/' || !ts_file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    std::string dir = make_dir();
    std::string link = ts_join(dir, "full");
    std::error_code ec;
    std::filesystem::create_symlink("/dev/full", link, ec);
    ASSERT_FALSE(ec) << ec.message();
    ts_setenv(kFileVar, link.c_str());
    capture_begin();
    ASSERT_EQ(os_log_start(), 0);
    const char *texts[] = {"texts\n", "of one call"};
    os_printf("one\ntwo\n");
    os_printf_texts(texts, 2);
    ASSERT_EQ(os_log_stop(), 0);
    std::string out = capture_end();

    // Comparing the whole output shows both that the notice appears once for several calls and
    // that no log text reaches standard output.
    EXPECT_EQ(out, "brizel: Cannot write the log file " + link + ": " + strerror(ENOSPC) +
                       ". Trying the next place for the log.\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::vector<std::string> files = ts_list_dir(dir);
    // The link is still in dir, as checked above, yet one entry is expected: ts_list_dir does not
    // list the link.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_generated_name(files[0])) << files[0];
    EXPECT_EQ(file_body(ts_join(dir, files[0])),
              (std::vector<std::string>{"one", "two", "texts", "of one call"}));
}

// Values shown in the header cannot end its lines: bytes below 0x20 and
// 0x7F read \xNN, the rest as it is. The values still open as they are.
TEST_F(LogTest, HeaderShowsControlBytesOfItsValuesEscaped)
{
    // Backslashes are not doubled, as the last case shows, so a value that already contains the
    // characters \x0A looks the same in the header as an escaped line feed.
    struct Case {
        const char *what;
        std::string value, shown;
    } const cases[] = {
        {"a forged stamped line", "x\n\n12:00:00.000: forged", "x\\x0A\\x0A12:00:00.000: forged"},
        {"CR, tab and DEL", "a\rb\tc\x7F!", "a\\x0Db\\x09c\\x7F!"},
        {"the first and last control bytes", "\x01\x1F ", "\\x01\\x1F "},
        {"bytes from 0x80", "caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF"},
        {"a Windows path", "C:\\logs\\new\\x0A.txt", "C:\\logs\\new\\x0A.txt"},
    };
    std::string dir = make_dir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ts_setenv(kDirVar, c.value.c_str()); // no such directory: the current one
        log_marker();
        ts_setenv(kDirVar, nullptr);
        std::vector<std::string> files = ts_list_dir(cwd_);
        ASSERT_EQ(files.size(), 1u);
        std::string path = ts_join(cwd_, files[0]);
        std::vector<std::string> lines = ts_lines(ts_read_file(path));
        // The file is removed once it is read, because the next case again expects exactly one
        // file in cwd_.
        std::remove(path.c_str());
        EXPECT_LT(find_line(lines, "Env. Var.: BRIZEL_QOR_LOG_DIR: " + c.shown), lines.size());
        // Shown raw, the first value would bring a blank line into the header, and log_body would
        // take the forged line for the start of the body.
        EXPECT_EQ(log_body(lines), std::vector<std::string>{"marker"});
    }

    // The file variable's value opens as it is where a name may hold a line
    // feed; elsewhere its directory takes the generated name.
    std::string raw = ts_join(dir, "a\nb.log");
    ts_setenv(kFileVar, raw.c_str());
    log_marker();
    std::vector<std::string> files = ts_list_dir(dir);
    ASSERT_EQ(files.size(), 1u);
    if (ts_path_sep() == '/') {
        EXPECT_EQ(files[0], "a\nb.log");
    }
    std::vector<std::string> lines = ts_lines(ts_read_file(ts_join(dir, files[0])));
    // The header shows the variable's value with its file name in both outcomes, even where the
    // log went to a generated name.
    EXPECT_LT(find_line(lines, "Env. Var.: BRIZEL_QOR_LOG_FILE: " + ts_join(dir, "a\\x0Ab.log")),
              lines.size());
    EXPECT_EQ(log_body(lines), std::vector<std::string>{"marker"});
}

// The current directory is shown escaped too, where a name may hold a
// line feed; a too-long line gives the value's own length.
TEST_F(LogTest, EscapedCurrentDirectoryAndTooLongValue)
{
    std::string odd = ts_join(cwd_, "d\ne");
    std::error_code ec;
    // Where such a name is not allowed, creating the directory fails and this half of the test is
    // passed over without a failure.
    if (std::filesystem::create_directory(odd, ec) && ts_chdir(odd)) {
        log_marker();
        std::vector<std::string> files = ts_list_dir(odd);
        ASSERT_EQ(files.size(), 1u);
        std::vector<std::string> lines = ts_lines(ts_read_file(ts_join(odd, files[0])));
        EXPECT_LT(find_line(lines, "Current Dir.: " + ts_join(cwd_, "d\\x0Ae")), lines.size());
        EXPECT_EQ(log_body(lines), std::vector<std::string>{"marker"});
        ASSERT_TRUE(ts_chdir(cwd_));
    }

    // Tabs go to positions 0, 100 and so on up to 1000, which makes 11. Escaping turns each into
    // four characters, so the shown value has 1022 + 33 = 1055, while the notice must still say
    // 1022.
    std::string value(1022, 'v');
    for (size_t i = 0; i < value.size(); i += 100)
        value[i] = '\t';
    ts_setenv(kDirVar, value.c_str());
    log_marker();
    ts_setenv(kDirVar, nullptr);
    std::vector<std::string> files = ts_list_dir(cwd_);
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> lines = ts_lines(ts_read_file(ts_join(cwd_, files[0])));
    std::string shown;
    for (char ch : value)
        shown += ch == '\t' ? std::string("\\x09") : std::string(1, ch);
    EXPECT_LT(find_line(lines, "Env. Var.: BRIZEL_QOR_LOG_DIR: " + shown), lines.size());
    EXPECT_LT(find_line(lines, "Env Var: BRIZEL_QOR_LOG_DIR: Length is 1022, which is too long. "
                               "The limit is 1022."),
              lines.size());
}

// An escape takes four characters and is written whole or not at all. "ab" plus \x0A needs 6
// characters and a terminator, so size 7 holds it. At size 6 the output ends after "ab", and the
// later "cd" is not moved up into the free space.
TEST(LogShow, EscapesAreNeverCut)
{
    struct Case {
        const char *value;
        size_t size;
        const char *shown;
    } const cases[] = {
        {"ab\ncd", 64, "ab\\x0Acd"}, {"ab\ncd", 7, "ab\\x0A"}, {"ab\ncd", 6, "ab"},
        {"abc", 3, "ab"},             {"\x7F", 5, "\\x7F"},    {"\x7F", 4, ""},
        {"", 8, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.value)) + " in " +
                     std::to_string(c.size));
        char out[64];
        // The filler leaves no zero byte in the buffer, so the terminator has to come from
        // os_log_show itself, at the right place.
        memset(out, '#', sizeof out);
        EXPECT_EQ(os_log_show(out, c.size, c.value), strlen(c.shown));
        EXPECT_STREQ(out, c.shown);
    }
}

TEST_F(LogTest, TextsAreWrittenAsTheirOwnCallsWouldBe)
{
    static const std::string over(2048, 'o');
    static const std::string fits(2047, 'f');
    // Each text ends its own line even without a line feed, as "next" after the 2047-character
    // text shows. The count adds up what single calls would return: 2 + 4 + 1 + 1 = 8 in the first
    // case, and 17 for the text that was replaced.
    struct Case {
        const char *what;
        std::vector<const char *> texts;
        std::vector<std::string> lines;
        int32_t count;
    } const cases[] = {
        {"lines of several texts", {"a\n", "b\r\nc", "\n", "d"}, {"a", "b", "c", "d"}, 8},
        {"a text that is too long fails alone",
         {"before\n", over.c_str(), "after\n"},
         {"before", "os_printf failure", "after"},
         7 + 17 + 6},
        {"a text of 2047 characters is cut to the line limit",
         {fits.c_str(), "next"},
         {fits.substr(0, 2033), "next"},
         2047 + 4},
        {"null entries are skipped", {nullptr, "x", nullptr}, {"x"}, 1},
        {"no texts", {}, {}, 0},
    };
    std::string dir = make_dir();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = ts_join(dir, "texts" + std::to_string(n++) + ".log");
        ts_setenv(kFileVar, path.c_str());
        ASSERT_EQ(os_log_start(), 0);
        // For the case without texts, data() may be null; the count of 0 goes with it.
        EXPECT_EQ(os_printf_texts(c.texts.data(), static_cast<int32_t>(c.texts.size())),
                  c.count);
        ASSERT_EQ(os_log_stop(), 0);
        EXPECT_EQ(file_body(path), c.lines);
    }
}

TEST_F(LogTest, TextsGoToStdoutUnchangedWhenNotStartedOrTheLockFails)
{
    const char *texts[] = {"\n", "rule\n", "body\n\n", "rule\n"};
    capture_begin();
    EXPECT_EQ(os_printf_texts(texts, 4), 1 + 5 + 6 + 5);
    EXPECT_EQ(capture_end(), "\nrule\nbody\n\nrule\n");

    // One failed lock sends the whole block after one notice, so that it
    // stays whole even then; the log goes on afterwards.
    std::string path = ts_join(make_dir(), "texts_lock.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    os_fault_set(OS_FAULT_SEM_WAIT, 1);
    capture_begin();
    os_printf_texts(texts, 4);
    std::string out = capture_end();
    os_printf_texts(texts + 1, 2);
    ASSERT_EQ(os_log_stop(), 0);

    // Four texts and one notice: the lock is taken once for the block and not once per text.
    EXPECT_EQ(count_of(out, "os_sem_lock() failure"), 1) << out;
    const std::string block = "\nrule\nbody\n\nrule\n";
    ASSERT_GE(out.size(), block.size());
    EXPECT_EQ(out.substr(out.size() - block.size()), block);
    EXPECT_EQ(file_body(path), (std::vector<std::string>{"rule", "body"}));
}

TEST_F(LogTest, LinesOfOneCallStayTogetherAcrossThreads)
{
    std::string path = ts_join(make_dir(), "threads.log");
    ts_setenv(kFileVar, path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    const int threads = 4;
    const int calls = 100;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int c = 0; c < calls; ++c)
                os_printf("t%d c%d first\nt%d c%d second\n", t, c, t, c);
        });
    for (std::thread &th : pool)
        th.join();
    ASSERT_EQ(os_log_stop(), 0);

    std::vector<std::string> body = file_body(path);
    // Besides catching lost lines, this fixes the size at 4 * 100 * 2 = 800. The size is thus
    // even, and body[i + 1] below stays in range.
    ASSERT_EQ(body.size(), static_cast<size_t>(threads * calls * 2));
    // next[t] is the call number expected next from thread t. Threads may interleave freely
    // between calls, but each thread's own calls must appear in rising order.
    int next[threads] = {};
    // Steps over whole calls. If another thread's line came between the two lines of a call, the
    // comparison with "second" would fail.
    for (size_t i = 0; i < body.size(); i += 2) {
        int t = -1;
        int c = -1;
        ASSERT_EQ(sscanf(body[i].c_str(), "t%d c%d", &t, &c), 2) << body[i];
        // t was read from the log text, so it is checked before it serves as an index into next.
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(c, next[t]++) << "calls of one thread out of order";
        std::string head = "t" + std::to_string(t) + " c" + std::to_string(c);
        EXPECT_EQ(body[i], head + " first");
        EXPECT_EQ(body[i + 1], head + " second");
    }
}

} // namespace
