// A whole run of the library (load, a board's failures, its information
// text, unload) with its log on a disk that fills, and on a full device:
// every line the run logs on a disk with room is in a log file or on the
// standard output, and the standard output says once which file refused.
#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/full_disk.h"
#include "tests/unit/os_capture.h"

namespace {

const char kNoticeHead[] = "brizel: Cannot write the log file ";

class FullLogRun : public LibTest {
protected:
    // Loads, opens the board, makes `rounds` configuration reads that the
    // PLX library refuses (a framed report each) and refused register reads
    // (a line each, the round in its definition), closes and unloads, with
    // the log at log_file; returns what the run printed.
    std::string run(const std::string &log_file, int rounds)
    {
        if (!lib.handle) {
            EXPECT_TRUE(ts_lib_load(&lib));
        }
        plxsim_reset();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        ts_setenv("BRIZEL_QOR_LOG_FILE", log_file.c_str());
        capture_begin();
        EXPECT_EQ(lib.init(), 0);
        int handle = lib.open(0, 1, 1);
        EXPECT_EQ(handle, BOARD0);
        for (int r = 0; r < rounds; ++r) {
            reg_req cfg{BRIZEL_REG_DEF(BRIZEL_SPACE_PCI_CFG, 4, (r % 64) * 4), 0, 0};
            reg_req bad{0x80000000u | BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(2), 4, r), 0, 0};
            // A failure the next read mends: reported in full each round.
            plxsim_fault(PLXSIM_PCI_REGISTER_READ, PLXSIM_ANY_DEVICE, 513, 1);
            EXPECT_EQ(ioctl(handle, BRIZEL_IOCTL_REG_READ, &cfg), 0); // reported, read as 0
            EXPECT_EQ(ioctl(handle, BRIZEL_IOCTL_REG_READ, &cfg), 0);
            EXPECT_EQ(ioctl(handle, BRIZEL_IOCTL_REG_READ, &bad), -22);
        }
        EXPECT_EQ(lib.close(handle), 0);
        unload();
        return capture_end();
    }

    // The run's lines after the header, as the log with room holds them:
    // the stamped lines without their stamps and the information text.
    std::vector<std::string> reference(int rounds)
    {
        std::string path = ts_join(dir, "reference.log");
        EXPECT_EQ(run(path, rounds), "");
        return non_empty(ts_log_body(ts_lines(ts_read_file(path)), nullptr));
    }

    static std::vector<std::string> non_empty(const std::vector<std::string> &lines)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (!l.empty())
                out.push_back(l);
        return out;
    }
};

TEST_F(FullLogRun, EveryLineOfARunOnAFillingDiskIsFiledOrShown)
{
    std::string skip;
    std::string tmpfs = fd_tmpfs(&skip);
    if (tmpfs.empty())
        GTEST_SKIP() << skip;
    fd_empty(tmpfs);
    const int rounds = 300; // about 110 KB of log for a disk of 64 KiB
    std::vector<std::string> expected = reference(rounds);
    ASSERT_GT(expected.size(), static_cast<size_t>(rounds) * 10);

    std::string path = ts_join(tmpfs, "brizel.log");
    std::string out = run(path, rounds);
    std::vector<std::string> shown = ts_lines(out);
    std::vector<std::string> filed = non_empty(ts_log_body(ts_lines(ts_read_file(path)), nullptr));
    fd_empty(tmpfs);

    ASSERT_FALSE(shown.empty()) << "the disk never filled";
    EXPECT_TRUE(fd_is_filling_notice(shown[0], path, fd_lines_refused())) << shown[0];
    EXPECT_EQ(count_of(out, kNoticeHead), 1) << "the notice is said once";
    std::map<std::string, size_t> found;
    for (const std::string &l : filed)
        ++found[l];
    for (size_t i = 1; i < shown.size(); ++i)
        ++found[shown[i]];
    std::map<std::string, size_t> wanted;
    for (const std::string &l : expected)
        ++wanted[l];
    for (const auto &[line, times] : wanted)
        EXPECT_GE(found[line], times) << "lost: " << line;
    // The lines that went unseen before: the unload's are the last.
    EXPECT_EQ(expected.back(), "Driver DLL (QOR) unloaded:  version 8.4.91.0");
}

// The file variable names the full device through a link in a directory of
// the test's own, so that the next place, the link's directory, is there.
TEST_F(FullLogRun, AFullDeviceAtTheLoadSendsTheWholeRunToTheNextPlace)
{
    if (ts_path_sep() != '/' || !ts_file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const int rounds = 20;
    std::vector<std::string> expected = reference(rounds);
    std::string place = ts_make_temp_dir();
    std::string link = ts_join(place, "full");
    std::error_code ec;
    std::filesystem::create_symlink("/dev/full", link, ec);
    ASSERT_FALSE(ec) << ec.message();

    std::vector<std::string> shown = ts_lines(run(link, rounds));

    EXPECT_EQ(shown, std::vector<std::string>{fd_notice(link, fd_header_refused())});
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was there: it stays";
    std::vector<std::string> files = ts_list_dir(place);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(starts_with(files[0], "brizel_qor_log_")) << files[0];
    std::vector<std::string> lines = ts_lines(ts_read_file(ts_join(place, files[0])));
    EXPECT_TRUE(contains(lines, "Env. Var.: BRIZEL_QOR_LOG_FILE: " + link));
    EXPECT_EQ(non_empty(ts_log_body(lines, nullptr)), expected);
}

} // namespace
