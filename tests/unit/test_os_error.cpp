// Status mappings, framed error reports and the zero-filled allocation.
#include <gtest/gtest.h>

#include "tests/unit/os_capture.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os/os_error.h"
#include "os/os_fault.h"
#include "os/os_log.h"
#include "tests/support/test_support.h"

namespace {

// Checks how Windows and PLX codes become negative statuses, what text an error report puts out,
// and how the zero-filled allocation behaves when it works and when it fails. Expected reports are
// built from this rule of 40 signs and a newline and compared whole, first on stdout while the log
// is not started, then in a log file whose line stamps are stripped. The report calls sit in
// tables as function pointers, so a new case needs an entry and no new test body. The log's
// variables belong to the whole process, so a test that starts the log also stops it and unsets
// its file variable.
const std::string kRule = "========================================\n";


// A nonzero code has 1000 added in 32-bit arithmetic, and the sum is negated unless it is already
// negative as an int32_t. Code 8 gives 1008 and so -1008. 0xFFFFFFFF wraps to 999 and gives -999,
// while 0x80070005 gives 0x800703ED, which has its top bit set and is not negated.
TEST(StatusFromWin, ZeroStaysOthersAreOffsetAndNegative)
{
    struct Case {
        uint32_t code;
        int32_t status;
    } const cases[] = {
        {0, 0},
        {2, -1002},
        {8, -1008},
        {0xFFFFFFFFu, -999}, // the wait failure value wraps round
        {0x7FFFFFFFu, static_cast<int32_t>(0x800003E7u)},
        {0x80070005u, static_cast<int32_t>(0x800703EDu)}, // top bit set: stays negative
    };
    for (const Case &c : cases)
        EXPECT_EQ(os_status_from_win(c.code), c.status) << std::hex << c.code;
}

// There is no offset here, unlike the Windows mapping: 516 becomes -516, and a value that is
// already negative, such as -3, comes back as it went in.
TEST(StatusFromPlx, PositiveIsNegatedTheRestPasses)
{
    struct Case {
        int32_t plx, status;
    } const cases[] = {{517, -517}, {516, -516}, {1, -1}, {0, 0}, {-3, -3}};
    for (const Case &c : cases)
        EXPECT_EQ(os_status_from_plx(c.plx), c.status) << c.plx;
}

// Both ends of the range are tested with their outer neighbours, 511 and 540. The lookup takes the
// positive PLX value: -516, which os_status_from_plx makes of 516, has no name, so a name has to
// be looked up before the status is mapped.
TEST(PlxStatusName, NamesCoverExactly512To539)
{
    struct Case {
        int32_t status;
        const char *name;
    } const cases[] = {
        {511, "Unrecognized value."},  {512, "PLX_STATUS_OK"},
        {516, "PLX_STATUS_NO_DRIVER"}, {525, "PLX_STATUS_TIMEOUT"},
        {533, "PLX_STATUS_IN_USE"},    {539, "PLX_STATUS_RSVD_LAST_ERROR"},
        {540, "Unrecognized value."},  {0, "Unrecognized value."},
        {-516, "Unrecognized value."},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(os_plx_status_name(c.status), c.name) << c.status;
}

// One report call with the exact text it must produce and the status it must return.
struct ReportCase {
    const char *what;
    // A plain function pointer, so the lambdas in the tables cannot capture; what they use is
    // built inside them or has static storage.
    int32_t (*report)();
    std::string output;
    int32_t result;
};

PLX_DEVICE_KEY key_at(uint8_t bus, uint8_t slot, uint8_t function)
{
    PLX_DEVICE_KEY key;
    // Fields that are not set below keep 0xEE bytes, so a report that printed one of them would
    // show a conspicuous number instead of an unremarkable 0.
    memset(&key, 0xEE, sizeof key);
    key.bus = bus;
    key.slot = slot;
    key.function = function;
    return key;
}

// The plain and Windows forms put an empty line before each rule; the PLX form has neither. A null
// function drops the Function and Error Code lines together, though the code is still returned, as
// with 7 below. The source is shown from after its last backslash. The table is filled at start-up
// from kRule, so it must stay below kRule in this file.
const ReportCase report_cases[] = {
    {"plain with function",
     [] { return os_error_report("Bad thing.", "CreateMutex", -14, 12, "..\\os_sem"); },
     "\n" + kRule +
         "Bad thing.\nFunction: CreateMutex()\nError Code: -14\nSource: line 12 in os_sem\n\n" +
         kRule,
     -14},
    {"plain without function",
     [] { return os_error_report("Just a note.", nullptr, 7, 30, "..\\driver\\zmr_ioctl"); },
     "\n" + kRule + "Just a note.\nSource: line 30 in zmr_ioctl\n\n" + kRule, 7},
    {"source without backslash is shown whole",
     [] { return os_error_report("m", nullptr, 0, 1, "os_sem"); },
     "\n" + kRule + "m\nSource: line 1 in os_sem\n\n" + kRule, 0},
    {"forward slashes are not cut", [] { return os_error_report("m", nullptr, 0, 2, "a/b/c"); },
     "\n" + kRule + "m\nSource: line 2 in a/b/c\n\n" + kRule, 0},
    {"trailing backslash leaves an empty name",
     [] { return os_error_report("m", nullptr, 0, 3, "..\\dir\\"); },
     "\n" + kRule + "m\nSource: line 3 in \n\n" + kRule, 0},
    {"PLX with status and key",
     [] {
         // 516 is printed in decimal and hex with its name, and returned negated. In the PLX cases
         // that follow, a null key leaves out the three PCI lines, and a status of 0 or -3 prints
         // no Error Code line and returns 0.
         PLX_DEVICE_KEY key = key_at(3, 14, 1);
         return os_error_report_plx("Open failed.", "PlxPci_DeviceOpen", 516, &key, 77,
                                    "..\\os_open");
     },
     kRule +
         "Open failed.\nFunction: PlxPci_DeviceOpen()\n"
         "Error Code: 516 (0x204, PLX_STATUS_NO_DRIVER)\n"
         "PCI Bus: 3\nPCI Slot: 14\nPCI Function: 1\nSource: line 77 in os_open\n" +
         kRule,
     -516},
    {"PLX with an unknown status",
     [] { return os_error_report_plx("Odd.", "PlxPci_PciBarMap", 540, nullptr, 8, "..\\os_bar"); },
     kRule +
         "Odd.\nFunction: PlxPci_PciBarMap()\nError Code: 540 (0x21C, Unrecognized value.)\n"
         "Source: line 8 in os_bar\n" +
         kRule,
     -540},
    {"PLX with status 0 and nothing else",
     [] { return os_error_report_plx(nullptr, nullptr, 0, nullptr, 5, "..\\os_bar"); },
     kRule + "\nSource: line 5 in os_bar\n" + kRule, 0},
    {"PLX with a negative status",
     [] { return os_error_report_plx("Neg.", "PlxPci_DeviceFind", -3, nullptr, 6, "..\\os_init"); },
     kRule + "Neg.\nFunction: PlxPci_DeviceFind()\nSource: line 6 in os_init\n" + kRule, 0},
    {"Windows",
     [] {
         // Windows codes are printed in hex without leading zeros, and the result is what
         // os_status_from_win gives: 8 becomes -1008.
         return os_error_report_win("Semaphore creation failure.", "CreateSemaphore", 8, 10,
                                    "..\\os_sem");
     },
     "\n" + kRule +
         "Semaphore creation failure.\nFunction: CreateSemaphore()\nError Code: 0x8\n"
         "Source: line 10 in os_sem\n\n" +
         kRule,
     -1008},
    {"Windows wait failure",
     [] {
         return os_error_report_win("Wait failed.", "WaitForSingleObject", 0xFFFFFFFFu, 11,
                                    "..\\os_event");
     },
     "\n" + kRule +
         "Wait failed.\nFunction: WaitForSingleObject()\nError Code: 0xFFFFFFFF\n"
         "Source: line 11 in os_event\n\n" +
         kRule,
     -999},
};

// While the log is not started a report goes to stdout, where empty lines survive and no line has
// a stamp.
TEST(ErrorReport, TextsAndResultsBeforeTheLogStarts)
{
    for (const ReportCase &c : report_cases) {
        SCOPED_TRACE(c.what);
        capture_begin();
        int32_t result = c.report();
        EXPECT_EQ(capture_end(), c.output);
        EXPECT_EQ(result, c.result);
    }
}

// The body of a report has a length limit of its own, so a long message pushes out the function,
// code and source lines but not the closing rule. The plain and Windows forms add a newline after
// the cut body; the PLX form does not, so its rule follows the last letter directly.
TEST(ErrorReport, OverLongTextIsCutAt2047Characters)
{
    // Static, so that the lambdas can read it without a capture. It also outlives one run of the
    // test, hence the clear before it is filled.
    static std::string message;
    message.clear();
    for (int i = 0; message.size() < 3000; ++i)
        message += static_cast<char>('a' + i % 26);
    const std::string cut = message.substr(0, 2047);
    const ReportCase cases[] = {
        {"plain", [] { return os_error_report(message.c_str(), "f", -14, 1, "..\\x"); },
         "\n" + kRule + cut + "\n" + kRule, -14},
        {"PLX", [] { return os_error_report_plx(message.c_str(), "f", 516, nullptr, 1, "..\\x"); },
         kRule + cut + kRule, -516},
        {"Windows", [] { return os_error_report_win(message.c_str(), "f", 2, 1, "..\\x"); },
         "\n" + kRule + cut + "\n" + kRule, -1002},
    };
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.what);
        capture_begin();
        int32_t result = c.report();
        EXPECT_EQ(capture_end(), c.output);
        EXPECT_EQ(result, c.result);
    }
}

// The log never writes an empty line, and a text too long for its line
// buffer is one "os_printf failure" line.
TEST(ErrorReport, InTheLogBlankLinesVanishAndOverLongTextFails)
{
    std::string dir = ts_make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = ts_join(dir, "report.log");
    // Unset so that the file variable alone decides where the log goes.
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    ts_setenv("BRIZEL_QOR_LOG_FILE", path.c_str());
    ASSERT_EQ(os_log_start(), 0);
    os_error_report("Bad thing.", "CreateMutex", -14, 12, "..\\os_sem");
    // 2047 characters remain after the cut, and the newline that the plain form adds makes 2048,
    // which leaves no room for the terminator in a 2048-byte buffer. The body becomes the failure
    // line, while the rules are written separately and stay.
    os_error_report(std::string(3000, 'x').c_str(), nullptr, 1, 1, "..\\x");
    ASSERT_EQ(os_log_stop(), 0);
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);

    // Read after the stop, when the file is closed and its text complete.
    std::vector<std::string> lines = ts_lines(ts_read_file(path));
    std::vector<std::string> unstamped;
    std::vector<std::string> body = ts_log_body(lines, &unstamped);
    // The message after << is evaluated just when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(unstamped.empty()) << unstamped.front();
    const std::string rule = kRule.substr(0, 40);
    // The two rules in the middle close the first report and open the second; the empty line that
    // stdout would show between them is not logged.
    const std::vector<std::string> expected = {
        rule,
        "Bad thing.",
        "Function: CreateMutex()",
        "Error Code: -14",
        "Source: line 12 in os_sem",
        rule,
        rule,
        "os_printf failure",
        rule,
    };
    EXPECT_EQ(body, expected);
    // This overload puts a failed removal in ec instead of throwing, so cleaning up cannot fail
    // the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The body of a log file that one call wrote: every line stamped, stamps
// removed.
std::vector<std::string> logged_by(void (*write)())
{
    std::string dir = ts_make_temp_dir();
    // EXPECT rather than ASSERT here and below: an ASSERT returns without a value, which a
    // function with a result cannot do.
    EXPECT_FALSE(dir.empty());
    std::string path = ts_join(dir, "kinds.log");
    ts_setenv("BRIZEL_QOR_LOG_DIR", nullptr);
    ts_setenv("BRIZEL_QOR_LOG_FILE", path.c_str());
    EXPECT_EQ(os_log_start(), 0);
    write();
    EXPECT_EQ(os_log_stop(), 0);
    ts_setenv("BRIZEL_QOR_LOG_FILE", nullptr);
    std::vector<std::string> lines = ts_lines(ts_read_file(path));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::vector<std::string> unstamped;
    std::vector<std::string> body = ts_log_body(lines, &unstamped);
    EXPECT_TRUE(unstamped.empty()) << unstamped.front();
    return body;
}

std::string letters(size_t n)
{
    // The letters run through the alphabet from 'a' again and again, so letters(2033) is the
    // beginning of letters(3000) and equals its cut form.
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// What one thread's report leaves in the log, line for line: each piece of
// the frame keeps the 2047-character limit of its own.
TEST(ErrorReport, InTheLogEveryKindWritesItsLinesInOrder)
{
    const std::string rule = kRule.substr(0, 40);
    struct Case {
        const char *what;
        void (*write)();
        // Log lines without their stamps. A line holds at most 2047 characters including its
        // 14-character stamp, which is why the over-long PLX message shows 2033 letters.
        std::vector<std::string> body;
    } const cases[] = {
        {"plain with function",
         [] { os_error_report("Bad thing.", "CreateMutex", -14, 12, "..\\os_sem"); },
         {rule, "Bad thing.", "Function: CreateMutex()", "Error Code: -14",
          "Source: line 12 in os_sem", rule}},
        {"plain without function",
         [] { os_error_report("Note.\nSecond.", nullptr, 0, 3, "..\\x"); },
         {rule, "Note.", "Second.", "Source: line 3 in x", rule}},
        {"PLX with status and key",
         [] {
             PLX_DEVICE_KEY key = key_at(3, 14, 1);
             os_error_report_plx("Open failed.", "PlxPci_DeviceOpen", 516, &key, 77,
                                 "..\\os_open");
         },
         {rule, "Open failed.", "Function: PlxPci_DeviceOpen()",
          "Error Code: 516 (0x204, PLX_STATUS_NO_DRIVER)", "PCI Bus: 3", "PCI Slot: 14",
          "PCI Function: 1", "Source: line 77 in os_open", rule}},
        {"PLX with nothing but its source",
         [] { os_error_report_plx(nullptr, nullptr, 0, nullptr, 5, "..\\os_bar"); },
         {rule, "Source: line 5 in os_bar", rule}},
        {"Windows",
         [] { os_error_report_win("Wait failed.", "WaitForSingleObject", 0x102, 11, "..\\e"); },
         {rule, "Wait failed.", "Function: WaitForSingleObject()", "Error Code: 0x102",
          "Source: line 11 in e", rule}},
        {"Windows with notes after its rule",
         [] {
             // The notes follow the closing rule in their order, and a note with a line break
             // takes two log lines. The count, 2, is passed separately and must agree with the
             // array.
             const char *notes[] = {"First note.", "Second\nnote."};
             os_error_report_win_noted("Boost.", "SetThreadPriority", 8, 9, "..\\t", notes, 2);
         },
         {rule, "Boost.", "Function: SetThreadPriority()", "Error Code: 0x8",
          "Source: line 9 in t", rule, "First note.", "Second", "note."}},
        // A text of 2047 characters fits the PLX frame's "%s" but not the
        // plain one's "%s\n": the rules stay either way.
        {"PLX with an over-long message",
         [] { os_error_report_plx(letters(3000).c_str(), "f", 516, nullptr, 1, "..\\x"); },
         {rule, letters(2033), rule}},
        {"Windows with an over-long message",
         [] { os_error_report_win(letters(3000).c_str(), "f", 2, 1, "..\\x"); },
         {rule, "os_printf failure", rule}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(logged_by(c.write), c.body);
    }
}

// Blocks are freed full of 0xA5 and the same sizes requested again, so a block that the allocator
// hands out a second time shows whether it is zeroed again. Size 0 must also give a pointer that
// is not null.
TEST(MemDataAlloc, MemoryIsZeroFilledEvenWhenReused)
{
    const int32_t sizes[] = {0, 1, 63, 4096, 100000};
    for (int round = 0; round < 3; ++round) {
        for (int32_t size : sizes) {
            SCOPED_TRACE(size);
            auto *mem = static_cast<unsigned char *>(os_mem_data_alloc(size));
            ASSERT_NE(mem, nullptr);
            for (int32_t i = 0; i < size; ++i)
                ASSERT_EQ(mem[i], 0) << "byte " << i;
            memset(mem, 0xA5, static_cast<size_t>(size));
            os_mem_data_free(mem);
        }
    }
}

// 4096 fails through one injected malloc failure; -5 must be refused without any injection. Both
// reports print the size as it was given and a positive error code, 14.
TEST(MemDataAlloc, FailureReportsTheSizeAndReturnsNull)
{
    struct Case {
        int32_t size;
        bool inject;
    } const cases[] = {{4096, true}, {-5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        os_fault_set(OS_FAULT_MALLOC, c.inject ? 1 : 0);
        capture_begin();
        void *mem = os_mem_data_alloc(c.size);
        std::string out = capture_end();
        EXPECT_EQ(mem, nullptr);
        // The reporting line is the module's own business.
        size_t at = out.find("Source: line ");
        ASSERT_NE(at, std::string::npos) << out;
        // Steps over the 13 characters of "Source: line " to the first digit.
        at += 13;
        size_t digits = 0;
        // Indexing a string at its size yields a null character, which is no digit, so the loop
        // ends even if the text stops after the number.
        while (isdigit(static_cast<unsigned char>(out[at + digits])))
            ++digits;
        EXPECT_GT(digits, 0u);
        // With the number replaced by N the rest can be compared exactly, and moving code in
        // os_mem does not break the test.
        out.replace(at, digits, "N");
        EXPECT_EQ(out, "\n" + kRule + "Memory allocation error (" + std::to_string(c.size) +
                           " bytes).\nFunction: os_mem_data_alloc()\nError Code: 14\n"
                           "Source: line N in os_mem\n\n" +
                           kRule);
    }
    // The injected failure was used up: the next allocation succeeds.
    void *mem = os_mem_data_alloc(16);
    EXPECT_NE(mem, nullptr);
    os_mem_data_free(mem);
    os_fault_clear_all();
}

} // namespace
