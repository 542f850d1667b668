// System description files, and the periodic event source they can start.
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/sim/sim_helpers.h"
#include "tests/support/test_support.h"

namespace {

// Loads system descriptions from temporary files and checks the simulated bus they build, the
// messages bad ones produce and the background event sources they start. Most tests pass text to a
// helper that writes the file, loads it and keeps the error output, then query the simulator for
// device counts, registers and load status. A load replaces the whole system, and a failed one
// leaves it empty, so many tests add a board beforehand to make that visible. The periodic tests
// depend on real time and either poll or sleep.
class SystemFile : public SimTest {
protected:
    // Writes text to a file of its own and loads it; stderr is kept in err.
    int load(const std::string &text)
    {
        if (dir.empty()) dir = ts_make_temp_dir();
        std::string path = ts_join(dir, "system" + std::to_string(files++) + ".txt");
        // Binary mode, so that CR LF ends, byte-order marks and zero bytes reach the loader
        // exactly as the test spells them.
        FILE *f = fopen(path.c_str(), "wb");
        // Differs from the loader's own -1, so a test that expects a failed load does not pass
        // because the file could not be written.
        if (!f) return -2;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        testing::internal::CaptureStderr();
        int r = plxsim_load_file(path.c_str());
        err = testing::internal::GetCapturedStderr();
        // Each file goes right after its load, because the directory can only be removed at the
        // end if it is empty.
        remove(path.c_str());
        return r;
    }
    void TearDown() override
    {
        SimTest::TearDown();
        if (!dir.empty()) remove(dir.c_str());
    }

    std::string dir, err;
    // Numbers the files, so that each load in a test gets a name of its own.
    int files = 0;
};

// Polls a condition for up to ten seconds.
template <typename Fn> bool eventually(Fn fn)
{
    for (int i = 0; i < 1000; i++) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more check after the last sleep, for a condition that came true during it.
    return fn();
}

TEST_F(SystemFile, EveryCommandBuildsWhatItSays)
{
    // Mixes CR LF and LF ends, a blank line and comments both on their own and after a command.
    // The version and driver lines build no device, so the five others get the indices 0 to 4 in
    // file order, and reg04 can name device 4 because it stands after it.
    ASSERT_EQ(load("# a system of our own\r\n"
                   "\n"
                   "version 7.2.4   # an old kit\n"
                   "driver absent\n"
                   "board 9056\n"
                   "board 906e\n"
                   "foreign\n"
                   "board bar2-io\n"
                   "device 10B5:9056 10B5:3471 at=0A:03.1 bar0=mem:512@0xF8000000 "
                   "bar2=mem:0x40@0xF8001000 bar5=io:64@0xD000\n"
                   "reg04 4 00ABCDEF\n"),
              0)
        << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(plxsim_device_count(), 5);
    EXPECT_EQ(plxsim_config_read(0, 0x00), 0x905610B5u);
    EXPECT_EQ(plxsim_config_read(1, 0x2C), 0x908010B5u);
    EXPECT_EQ(plxsim_config_read(2, 0x00), 0x811210B5u);
    // Bit 0 of a base address register marks I/O space; 0x18 is BAR 2, as BAR n sits at 0x10 + 4 *
    // n.
    EXPECT_EQ(plxsim_config_read(3, 0x18) & 1u, 1u);
    EXPECT_EQ(plxsim_config_read(4, 0x10), 0xF8000000u);
    EXPECT_EQ(plxsim_config_read(4, 0x18), 0xF8001000u);
    // BAR 5 is at 0x10 + 4 * 5 = 0x24. The I/O bit is added to the address: 0xD000 | 1 = 0xD001,
    // while the two memory BARs above read back as given.
    EXPECT_EQ(plxsim_config_read(4, 0x24), 0xD001u);
    EXPECT_EQ(plxsim_board_reg(4, 0x04), 0x00ABCDEFu);

    uint8_t v[3];
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[2], 4);
    PLX_DEVICE_KEY key = any_key();
    // Without the driver the PLX calls find nothing, although the devices are on the bus and their
    // configuration could be read above.
    EXPECT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_NO_DRIVER);
    plxsim_set_driver_present(1);
    ASSERT_EQ(PlxPci_DeviceFind(&key, 4), PLX_STATUS_OK);
    EXPECT_EQ(key.bus, 0x0A);
    EXPECT_EQ(key.slot, 0x03);
    EXPECT_EQ(key.function, 1);
}

TEST_F(SystemFile, ALoadReplacesTheSystem)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_set_api_version(1, 1, 1);
    ASSERT_EQ(load("foreign\n"), 0);
    EXPECT_EQ(plxsim_device_count(), 1);
    uint8_t v[3];
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    // The file has no version line, so the major number is back at the default and not the 1 set
    // before the load.
    EXPECT_EQ(v[0], 7);
}

TEST_F(SystemFile, ABadLineFailsTheLoadNamingItAndLeavesNothing)
{
    // Each line breaks one rule: an unknown or surplus word, a missing field, a value out of range
    // or a device that does not exist. For example, 256 does not fit the 8-bit version part,
    // 1000000 is hex for bit 24, just above the channels 0 to 23, and device 7 is not there when
    // only one board has been described.
    const char *bad[] = {
        "bogus",
        "board",
        "board 9057",
        "board 9056 9056",
        "foreign 1",
        "version 7.2",
        "version 7.2.256",
        "driver gone",
        "device 10B5:9056",
        "device 10B5 10B5:3471",
        "device 10B5:9056 10B5:3471 bar6=mem:32@0xF0000000",
        "device 10B5:9056 10B5:3471 bar0=rom:32@0xF0000000",
        "device 10B5:9056 10B5:3471 bar0=mem:32",
        "device 10B5:9056 10B5:3471 at=FF:00.0",
        "device 10B5:9056 10B5:3471 speed=fast",
        "reg04 9 1",
        "reg04 0 XYZ",
        "periodic 0 1",
        "periodic 0 0 10",
        "periodic 0 1 0",
        "periodic 7 1 10",
        "periodic 0 1000000 10",
        "remove 0",
        "remove 0 later",
        "remove 3 on-wait",
    };
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        // The board before the bad line makes index 0 valid, so a line naming device 0 fails for
        // its own mistake. It also has to be taken back, and the board after must not be added,
        // for the count to be 0. The bad line is always the second, hence the ":2:" in the
        // message.
        EXPECT_EQ(load(std::string("board 9056\n") + line + "\nboard 906e\n"), -1);
        EXPECT_EQ(plxsim_device_count(), 0);
        EXPECT_NE(err.find(":2:"), std::string::npos) << err;
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    // The message names what would have been accepted.
    load("bogus\n");
    EXPECT_NE(err.find("unknown command (board, foreign, device, version, driver, reg04, "
                       "periodic, remove): bogus"),
              std::string::npos)
        << err;
    load("board 9057\n");
    // Compares only the start of the list, so boards listed after these two do not matter here.
    EXPECT_NE(err.find("unknown board (9056, 906e, "), std::string::npos) << err;
}

TEST_F(SystemFile, AMissingFileFailsWithAMessage)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plxsim_load_file("no/such/system.txt"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no/such/system.txt"), std::string::npos);
    // The board added before is gone even though there was no file to read: the old system is
    // dropped on failure too.
    EXPECT_EQ(plxsim_device_count(), 0);
    EXPECT_EQ(plxsim_file_status(), -1);
}

// As a Windows editor saves it: a UTF-8 byte-order mark and CR LF line ends.
TEST_F(SystemFile, AByteOrderMarkIsSkipped)
{
    // The literal is split after the mark because a hex escape takes every hex digit that follows,
    // and the b of board is one.
    ASSERT_EQ(load("\xEF\xBB\xBF" "board 9056\r\nboard 906e\r\n"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(plxsim_device_count(), 2);
    EXPECT_EQ(plxsim_file_status(), 0);
    // Only at the start of the file: further down it is a bad word like any other.
    EXPECT_EQ(load("board 9056\n\xEF\xBB\xBF" "board 906e\n"), -1);
    EXPECT_NE(err.find(":2: unknown command"), std::string::npos) << err;
}

TEST_F(SystemFile, FilesThatDescribeNothingFailNamingTheReason)
{
    struct row {
        // A std::string, because the UTF-16 row contains zero bytes that would end a C string. Its
        // explicit length of 12 is the two-byte mark plus five letters of two bytes each.
        std::string text;
        const char *message;
    } rows[] = {
        {"", "no command in the file"},
        {"# only a comment\n\n   \n", "no command in the file"},
        {"\xEF\xBB\xBF", "no command in the file"},
        {std::string("\xFF\xFE" "b\0o\0a\0r\0d\0\n\0", 12), ":1: the file is UTF-16"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        // Added anew for each row, so a count of 0 afterwards comes from the failed load and not
        // from a bus that was already empty.
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        EXPECT_EQ(load(r.text), -1);
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        EXPECT_EQ(plxsim_device_count(), 0);
        EXPECT_EQ(plxsim_file_status(), -1);
    }
    // What the message proposes for an empty bus loads.
    EXPECT_EQ(load("driver present\n"), 0) << err;
    EXPECT_EQ(plxsim_device_count(), 0);
    // The device count is 0 after a failed load as well; only the status tells an intended empty
    // bus from an error.
    EXPECT_EQ(plxsim_file_status(), 0);
}

TEST_F(SystemFile, ADirectoryIsNotASystemFile)
{
    std::string d = ts_make_temp_dir();
    ASSERT_FALSE(d.empty());
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    testing::internal::CaptureStderr();
    // On Linux fopen accepts a directory for reading and only the read fails, so a successful open
    // does not prove that there is a file.
    EXPECT_EQ(plxsim_load_file(d.c_str()), -1);
    std::string message = testing::internal::GetCapturedStderr();
    remove(d.c_str());
    EXPECT_NE(message.find(d + ": is a directory"), std::string::npos) << message;
    EXPECT_EQ(plxsim_device_count(), 0);
}

TEST_F(SystemFile, APeriodicSourceRaisesItsChannelsUntilStopped)
{
    ASSERT_EQ(load("board 9056\nperiodic 0 00000A 5\n"), 0) << err;
    // The hex mask 00000A is channels 1 and 3, which must both show in the status register. The
    // source runs on its own thread of time, so the test polls instead of reading once.
    ASSERT_TRUE(eventually([] { return plxsim_board_reg(0, 0x08) == 0x0Au; }));

    // Stopping returns only once the source is gone: nothing is raised after.
    plxsim_periodic(0, 0, 0);
    // Clears what was raised before the stop, so any bit seen after the pause would come from a
    // source still running.
    plxsim_board_reg_set(0, 0x08, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plxsim_board_reg(0, 0x08), 0u);
}

TEST_F(SystemFile, APeriodicSourceInterruptsAWaitingThread)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    // The channel must be enabled on the board as well as in the bridge: a pending channel asserts
    // the interrupt line only if its bit is set here.
    plxsim_board_reg_set(0, 0x10, 0x000001);
    PLX_INTERRUPT reg = irq_record(0x04);
    PLX_NOTIFY_OBJECT note;
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &reg, &note), PLX_STATUS_OK);
    ASSERT_EQ(PlxPci_InterruptEnable(&dev, &reg), PLX_STATUS_OK);
    plxsim_periodic(0, 0x000001, 5);
    // The long limit is never meant to run out; it turns a lost interrupt into a failed check
    // instead of a hang.
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &note, 60000), PLX_STATUS_OK);
    PLX_INTERRUPT out;
    ASSERT_EQ(PlxPci_NotificationStatus(&dev, &note, &out), PLX_STATUS_OK);
    EXPECT_EQ(out.sources, 0x04);
    // A reset stops the source with the rest of the system.
    plxsim_reset();
    // The new board gets the same index as the old one, so a source that survived the reset would
    // raise its channel here.
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plxsim_board_reg(0, 0x08), 0u);
}

// The board answers until something first waits for its interrupts, then is
// gone as plxsim_board_remove leaves it: a way for a system file to pull a
// board from under a program once it has opened it.
TEST_F(SystemFile, ABoardRemovedOnWaitGoesAtTheFirstNotificationWait)
{
    ASSERT_EQ(load("board 9056\nboard 9056\nremove 0 on-wait\n"), 0) << err;
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    uint8_t *bar2 = map_bar(&dev, 2);
    ASSERT_NE(bar2, nullptr);
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x10), 0u) << "gone before the wait";
    PLX_INTERRUPT reg = irq_record(0x04);
    PLX_NOTIFY_OBJECT note;
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &reg, &note), PLX_STATUS_OK);
    // The wait itself triggers the removal and reports it at once as an invalid object, not as a
    // time-out or a cancel.
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &note, 60000), PLX_STATUS_INVALID_OBJECT);
    // The old mapping can still be read, but it returns all ones like a bus with no board behind
    // it, where it gave 0 before.
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x10), 0xFFFFFFFFu);
    // The other board stays, and a find no longer sees the one that went.
    PLX_DEVICE_OBJECT other;
    // Finds count only the boards that are left, so index 0 is now the second board of the file
    // and index 1 is past the end.
    ASSERT_TRUE(open_device(0, &other));
    uint8_t *other_bar2 = map_bar(&other, 2);
    ASSERT_NE(other_bar2, nullptr);
    EXPECT_EQ(plxsim_bus_read_32(other_bar2 + 0x10), 0u);
    EXPECT_FALSE(open_device(1, &other));
}

TEST_F(SystemFile, APeriodicSourceNeedsAnExistingDevice)
{
    // Device 3 does not exist yet, so this must start nothing. The four boards added next bring
    // index 3 into being, to show that the request was dropped and not kept for a later device.
    plxsim_periodic(3, 1, 5);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 2);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plxsim_board_reg(3, 0x08), 0u);
}

} // namespace
