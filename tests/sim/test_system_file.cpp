// System description files, and the periodic event source they can start.
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/sim/sim_helpers.h"
#include "tests/support/test_support.h"

namespace {

// Writes small system descriptions to temporary files, loads them into the simulator and checks
// either the devices they build or the exact message that refuses them. Each test passes its text
// through load, which leaves the return code to the caller and the file's path and captured stderr
// in the fixture, so a message can be compared with the path it names. Results are then read
// straight from the simulator by device index, or through PlxPci calls as a program would see
// them. The later tests start periodic event sources and a removal on wait, which act while the
// test runs, so they poll, wait or sleep before they check.
class SystemFile : public SimTest {
protected:
    // Writes text to a file of its own and loads it; stderr is kept in err.
    int load(const std::string &text)
    {
        // The directory is made at the first load and shared by the later loads of the same test,
        // so a test that never calls load creates none.
        if (dir.empty()) dir = ts_make_temp_dir();
        path = ts_join(dir, "system" + std::to_string(files++) + ".txt");
        // Binary mode writes the bytes exactly as given. The tests depend on it for CR, NUL and
        // 0x1A, and text mode on Windows would turn each LF into CR LF.
        FILE *f = fopen(path.c_str(), "wb");
        // -2 differs from the -1 that the tests expect of a refused load, so a file that could not
        // be created does not pass for a refusal.
        if (!f) return -2;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        // The capture spans the load alone and must be ended by GetCapturedStderr before another
        // one starts, since googletest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        int r = plxsim_load_file(path.c_str());
        err = testing::internal::GetCapturedStderr();
        // The file goes as soon as it is loaded, because TearDown can remove the directory only
        // when it is empty. path keeps the name for comparing messages.
        remove(path.c_str());
        return r;
    }
    void TearDown() override
    {
        SimTest::TearDown();
        if (!dir.empty()) remove(dir.c_str());
    }

    std::string dir, path, err; // path: the last file loaded
    int files = 0;
};

// Polls a condition for up to ten seconds.
template <typename Fn> bool eventually(Fn fn)
{
    // 1000 rounds with a 10 ms sleep make the ten seconds, plus the time fn itself takes. A
    // condition that already holds returns without sleeping.
    for (int i = 0; i < 1000; i++) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more check after the last sleep, so a condition that came true during it still counts.
    return fn();
}

// Device indexes follow the order of the lines that add a device: 9056 is 0, 906e is 1, foreign is
// 2, bar2-io is 3 and the device line is 4. Comments, the blank line, version and driver take no
// index, which is why reg04 names device 4.
TEST_F(SystemFile, EveryCommandBuildsWhatItSays)
{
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
    // The first config word holds the device ID in its upper half and the vendor ID in its lower
    // half, so 10B5:9056 reads as 0x905610B5.
    EXPECT_EQ(plxsim_config_read(0, 0x00), 0x905610B5u);
    EXPECT_EQ(plxsim_config_read(1, 0x2C), 0x908010B5u);
    EXPECT_EQ(plxsim_config_read(2, 0x00), 0x811210B5u);
    // Offset 0x18 is BAR2, and bit 0 of a base address register marks I/O space.
    EXPECT_EQ(plxsim_config_read(3, 0x18) & 1u, 1u);
    EXPECT_EQ(plxsim_config_read(4, 0x10), 0xF8000000u);
    EXPECT_EQ(plxsim_config_read(4, 0x18), 0xF8001000u);
    // BAR5 was given as io at 0xD000, and the I/O bit makes it read 0xD001. The two memory BARs
    // above read as their plain addresses.
    EXPECT_EQ(plxsim_config_read(4, 0x24), 0xD001u);
    EXPECT_EQ(plxsim_board_reg(4, 0x04), 0x00ABCDEFu);

    uint8_t v[3];
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[2], 4);
    PLX_DEVICE_KEY key = any_key();
    // With the driver absent the API finds nothing, although the device count and config reads
    // above work, as they ask the simulator directly.
    EXPECT_EQ(PlxPci_DeviceFind(&key, 0), PLX_STATUS_NO_DRIVER);
    // Making the driver present leaves the loaded devices in place, so index 4 can now be found at
    // the 0A:03.1 its line asked for.
    plxsim_set_driver_present(1);
    ASSERT_EQ(PlxPci_DeviceFind(&key, 4), PLX_STATUS_OK);
    EXPECT_EQ(key.bus, 0x0A);
    EXPECT_EQ(key.slot, 0x03);
    EXPECT_EQ(key.function, 1);
}

// The two presets and version 1.1.1 are there to be replaced. One device, not three, must remain,
// and the major version must be 7 again although the file has no version line.
TEST_F(SystemFile, ALoadReplacesTheSystem)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_set_api_version(1, 1, 1);
    ASSERT_EQ(load("foreign\n"), 0);
    EXPECT_EQ(plxsim_device_count(), 1);
    uint8_t v[3];
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[0], 7);
}

// Each refusal names the file, the line and the reason, then shows the line,
// every byte that does not print as itself written \xNN.
TEST_F(SystemFile, ABadLineFailsTheLoadNamingItAndLeavesNothing)
{
    const std::string dev = "device 10B5:9056 10B5:3471 ";
    struct row {
        std::string line;
        const char *reason;
        std::string shown = ""; // empty: the line as it is
    } rows[] = {
        {"bogus", "unknown command (board, foreign, device, version, driver, reg04, periodic, "
                  "remove)"},
        {"board", "board needs a name"},
        {"board 9057", "unknown board (9056, 906e, bar0-io, bar1-io, bar2-io, bar2-size0, "
                       "bar2-addr0)"},
        {"board 9056 9056", "board needs a name"},
        {"foreign 1", "foreign takes nothing"},
        {"driver gone", "driver needs absent or present"},
        {"one two three four five six seven eight nine ten eleven twelve", "too many words"},

        {"version 7.2", "version needs MAJOR.MINOR.REVISION"},
        {"version 7.2.5.1", "version needs MAJOR.MINOR.REVISION"},
        {"version 7..5", "version needs MAJOR.MINOR.REVISION"},
        {"version 7.-1.5", "version needs MAJOR.MINOR.REVISION"},
        {"version 7.+2.5", "version needs MAJOR.MINOR.REVISION"},
        {"version 7.2.256", "REVISION is out of range (0..255)"},
        {"version 7.256.0", "MINOR is out of range (0..255)"},
        {"version 999.999.999", "MAJOR is out of range (0..255)"},
        // 2^32 + 7, which a 32-bit conversion reads as 7.
        {"version 4294967303.2.5", "MAJOR is out of range (0..255)"},

        {"device 10B5:9056", "device needs VVVV:DDDD SSSS:TTTT"},
        {"device 10B5 10B5:3471", "bad IDs"},
        {"device 10B5:9056:1 10B5:3471", "bad IDs"},
        {"device 10B5:-1 10B5:3471", "bad IDs"},
        {"device 10000:9056 10B5:3471", "VVVV is out of range (0..FFFF)"},
        {"device 10B5:19056 10B5:3471", "DDDD is out of range (0..FFFF)"},
        {"device 10B5:9056 110B5:3471", "SSSS is out of range (0..FFFF)"},
        {"device 10B5:9056 10B5:100003471", "TTTT is out of range (0..FFFF)"},
        {dev + "speed=fast", "bad device option"},
        {dev + "at=01:00", "bad device option"},
        {dev + "at=01:00.0.0", "bad device option"},
        {dev + "at=FF:00.0", "BUS is out of range (0..FE)"},
        {dev + "at=100000001:00.0", "BUS is out of range (0..FE)"},
        {dev + "at=0A:20.0", "SLOT is out of range (0..1F)"},
        {dev + "at=0A:03.8", "FUNCTION is out of range (0..7)"},
        {dev + "at=01:00.0", "at=01:00.0 is taken by device 0"},
        {dev + "bar6=mem:32@0xF0000000", "bad device option"},
        {dev + "bar0=rom:32@0xF0000000", "bad device option"},
        {dev + "bar0=mem:32", "bad device option"},
        {dev + "bar0=mem:-32@0xF0000000", "bad device option"},
        {dev + "bar0=mem:0x@0xF0000000", "bad device option"},
        {dev + "bar0=mem:0x100000000@0", "bar0 SIZE is out of range (0..0xFFFFFFFF)"},
        {dev + "bar0=mem:99999999999999999999999@0", "bar0 SIZE is out of range (0..0xFFFFFFFF)"},
        {dev + "bar2=mem:32@4294967296", "bar2 ADDRESS is out of range (0..0xFFFFFFFF)"},
        {dev + "bar2=mem:32@0x10000000000000000", "bar2 ADDRESS is out of range (0..0xFFFFFFFF)"},
        {dev + "bar0=mem:0x300@0xF0000000", "bar0 SIZE is neither 0 nor a power of two"},
        {dev + "bar0=mem:512@0 bar5=io:3@0xD000", "bar5 SIZE is neither 0 nor a power of two"},
        {dev + "bar0=mem:0x2000@0xFFFFF000", "bar0 runs past 4 GiB (ADDRESS + SIZE = 0x100001000)"},
        {dev + "bar1=mem:0x80000000@0xFFFFFFFF",
         "bar1 runs past 4 GiB (ADDRESS + SIZE = 0x17FFFFFFF)"},

        {"reg04 9 1", "no such device"},
        {"reg04 0 XYZ", "reg04 needs DEVICE VALUE-HEX"},
        {"reg04 0 +1", "reg04 needs DEVICE VALUE-HEX"},
        {"reg04 128 1", "DEVICE is out of range (0..127)"},
        {"reg04 0 100000000", "VALUE-HEX is out of range (0..FFFFFFFF)"},
        {"reg04 0 FFFFFFFFFFFFFFFFFFFF", "VALUE-HEX is out of range (0..FFFFFFFF)"},
        {"periodic 0 1", "periodic needs DEVICE CHANNELS-HEX PERIOD-MS"},
        {"periodic 0 0 10", "CHANNELS-HEX is out of range (1..FFFFFF)"},
        {"periodic 0 1000000 10", "CHANNELS-HEX is out of range (1..FFFFFF)"},
        {"periodic 0 1 0", "PERIOD-MS is out of range (1..3600000)"},
        {"periodic 0 1 3600001", "PERIOD-MS is out of range (1..3600000)"},
        {"periodic 7 1 10", "no such device"},
        {"remove 0", "remove needs DEVICE on-wait"},
        {"remove 0 later", "remove needs DEVICE on-wait"},
        {"remove 3 on-wait", "no such device"},
        {"remove 18446744073709551616 on-wait", "DEVICE is out of range (0..127)"},

        {std::string("bo\0ard 9056", 11),
         "the line has a NUL byte at column 3 (a system file is text)", "bo\\x00ard 9056"},
        {std::string("\0", 1), "the line has a NUL byte at column 1 (a system file is text)",
         "\\x00"},
        {"board \x01\x7F\xFF\xFE", "unknown board (9056, 906e, bar0-io, bar1-io, bar2-io, "
                                   "bar2-size0, bar2-addr0)", "board \\x01\\x7F\\xFF\\xFE"},
        // A CR ends a line only before its LF: no line is cut short unseen.
        {"board 9056\rboard 906e", "board needs a name", "board 9056\\x0Dboard 906e"},
        // Read as text, a Windows C library would end the file here, before the last line.
        {"\x1A", "unknown command (board, foreign, device, version, driver, reg04, periodic, "
                 "remove)", "\\x1A"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(load("board 9056\n" + r.line + "\nboard 906e\n"), -1);
        EXPECT_EQ(plxsim_device_count(), 0);
        EXPECT_EQ(plxsim_file_status(), -1);
        EXPECT_EQ(err, "plxsim: " + path + ":2: " + r.reason + ": " +
                           (r.shown.empty() ? r.line : r.shown) + "\n");
    }
}

// The largest numbers of each field, sizes that end exactly at 4 GiB, size 0
// at the last address, and the longest line.
TEST_F(SystemFile, EdgeValuesLoad)
{
    // The sizes that touch the limit are 0xFFFFF000 + 0x1000, 0x80000000 + 0x80000000 and
    // 4294967292 + 4, each exactly 0x100000000. One byte more would run past 4 GiB.
    ASSERT_EQ(load("version 255.255.255\n"
                   "device FFFF:FFFF FFFF:FFFF at=FE:1F.7 bar0=mem:0x1000@0xFFFFF000 "
                   "bar1=mem:0@0xFFFFFFFF bar2=mem:0x80000000@0x80000000 bar5=io:4@4294967292\n"
                   "device 0:0 0:0 at=0:0.0 bar0=mem:0x00000001@0 bar3=mem:2147483648@0\n"
                   "reg04 0 FFFFFFFF\n"
                   "periodic 1 FFFFFF 3600000\n"
                   "remove 1 on-wait\n"),
              0)
        << err;
    EXPECT_EQ(err, "");
    uint8_t v[3];
    ASSERT_EQ(PlxPci_ApiVersion(&v[0], &v[1], &v[2]), PLX_STATUS_OK);
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[1], 255);
    EXPECT_EQ(v[2], 255);
    ASSERT_EQ(plxsim_device_count(), 2);
    EXPECT_EQ(plxsim_config_read(0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(plxsim_config_read(0, 0x2C), 0xFFFFFFFFu);
    EXPECT_EQ(plxsim_config_read(0, 0x10), 0xFFFFF000u);
    // The low four bits of a memory BAR are not address bits, so the address 0xFFFFFFFF reads back
    // as 0xFFFFFFF0.
    EXPECT_EQ(plxsim_config_read(0, 0x14), 0xFFFFFFF0u);
    EXPECT_EQ(plxsim_config_read(0, 0x18), 0x80000000u);
    // 4294967292 is 0xFFFFFFFC, and the I/O bit makes it 0xFFFFFFFD.
    EXPECT_EQ(plxsim_config_read(0, 0x24), 0xFFFFFFFDu);
    EXPECT_EQ(plxsim_config_read(1, 0x00), 0u);
    EXPECT_EQ(plxsim_board_reg(0, 0x04), 0xFFFFFFFFu);

    PLX_DEVICE_OBJECT obj;
    PLX_DEVICE_KEY key;
    ASSERT_TRUE(open_device(0, &obj, &key));
    EXPECT_EQ(key.bus, 0xFE);
    EXPECT_EQ(key.slot, 0x1F);
    EXPECT_EQ(key.function, 7);
    // Sizes in BAR order. BAR1 was given size 0, while BAR3 and BAR4 were not named at all, and
    // both cases must report 0.
    const uint32_t sizes[6] = {0x1000, 0, 0x80000000u, 0, 0, 4};
    for (uint8_t b = 0; b < 6; b++) {
        PLX_PCI_BAR_PROP prop;
        ASSERT_EQ(PlxPci_PciBarProperties(&obj, b, &prop), PLX_STATUS_OK);
        EXPECT_EQ(prop.size, sizes[b]) << "BAR" << int(b);
    }
    EXPECT_EQ(PlxPci_DeviceClose(&obj), PLX_STATUS_OK);
    // This device carries remove 1 on-wait, yet it still opens, because nothing has waited for its
    // interrupts.
    ASSERT_TRUE(open_device(1, &obj, &key));
    EXPECT_EQ(key.bus, 0);
    EXPECT_EQ(key.slot, 0);
    EXPECT_EQ(key.function, 0);
    EXPECT_EQ(PlxPci_DeviceClose(&obj), PLX_STATUS_OK);

    // A line holds 511 bytes before its end, LF or CR LF.
    std::string longest = "board 9056 #" + std::string(499, 'x');
    // "board 9056 #" is 12 bytes, and 499 more make 511.
    ASSERT_EQ(longest.size(), 511u);
    // The same line with three endings: LF, CR LF and the end of the file. The CR must not count
    // towards the 511 bytes.
    EXPECT_EQ(load(longest + "\n" + longest + "\r\n" + longest), 0) << err;
    EXPECT_EQ(plxsim_device_count(), 3);
    EXPECT_EQ(load("board 9056\n" + longest + "x\n"), -1);
    EXPECT_EQ(err.find("plxsim: " + path + ":2: line too long: board 9056 #xxx"), 0u) << err;
    EXPECT_EQ(plxsim_device_count(), 0);
}

// The file names one place per device; a device line that names none takes
// the n-th device's bus, or the next free one, and keeps the addresses given.
TEST_F(SystemFile, OneDeviceSitsAtEachPlace)
{
    // The IDs differ, so it is the shared place alone that refuses the second line.
    EXPECT_EQ(load("device 10B5:9056 10B5:3471 at=0A:03.1\n"
                   "device 1234:5678 9ABC:DEF0 at=0A:03.1\n"),
              -1);
    EXPECT_EQ(err, "plxsim: " + path + ":2: at=0A:03.1 is taken by device 0: " +
                       "device 1234:5678 9ABC:DEF0 at=0A:03.1\n");
    EXPECT_EQ(plxsim_device_count(), 0);

    // Devices 1 to 4 differ from one another in bus, slot or function, and that is enough: a place
    // is taken only when all three match.
    ASSERT_EQ(load("device 10B5:9056 10B5:3471 at=02:00.0\n"
                   "device 10B5:9056 10B5:3471 at=0A:03.1\n"
                   "device 10B5:9056 10B5:3471 at=0B:03.1\n"
                   "device 10B5:9056 10B5:3471 at=0A:03.2\n"
                   "device 10B5:9056 10B5:3471 at=0A:04.1\n"
                   "device 10B5:9056 10B5:3471 bar0=mem:0x10000@0xFFFF0000\n" // bus 6
                   "device 10B5:9056 10B5:3471 at=08:00.0\n"
                   "device 10B5:9056 10B5:3471 bar0=mem:0x10000@0xFFFF0000\n" // bus 8 taken
                   "board 9056\n"), // bus 9 taken: moved as plxsim_add_device moves it
              0)
        << err;
    // Places packed as bus, slot and function, so 0A:03.1 is 0x0A0301. Index 5 gets bus 6, its
    // index plus one. Index 7 would get bus 8, which index 6 holds, and moves to 9. Index 8 then
    // finds 9 taken and moves to 0A:00.0, which is free although other slots of bus 0A are in use.
    const unsigned places[] = {0x020000, 0x0A0301, 0x0B0301, 0x0A0302, 0x0A0401,
                               0x060000, 0x080000, 0x090000, 0x0A0000};
    ASSERT_EQ(plxsim_device_count(), 9);
    for (int i = 0; i < 9; i++) {
        PLX_DEVICE_KEY key = any_key();
        ASSERT_EQ(PlxPci_DeviceFind(&key, (uint16_t)i), PLX_STATUS_OK) << i;
        EXPECT_EQ((unsigned)(key.bus << 16 | key.slot << 8 | key.function), places[i]) << i;
    }
    // Both devices were given the same address range and both keep it: moving a device to another
    // bus does not move its BARs.
    EXPECT_EQ(plxsim_config_read(5, 0x10), 0xFFFF0000u);
    EXPECT_EQ(plxsim_config_read(7, 0x10), 0xFFFF0000u);
}

TEST_F(SystemFile, AMissingFileFailsWithAMessage)
{
    // The preset shows that a load which cannot even open its file still empties the system.
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plxsim_load_file("no/such/system.txt"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no/such/system.txt"), std::string::npos);
    EXPECT_EQ(plxsim_device_count(), 0);
    EXPECT_EQ(plxsim_file_status(), -1);
}

// As a Windows editor saves it: a UTF-8 byte-order mark and CR LF line ends.
TEST_F(SystemFile, AByteOrderMarkIsSkipped)
{
    // The literal is split after \xBF because the b of board is a hex digit and would otherwise
    // become part of the escape.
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
        std::string text;
        const char *message;
    } rows[] = {
        {"", "no command in the file"},
        {"# only a comment\n\n   \n", "no command in the file"},
        {"\xEF\xBB\xBF", "no command in the file"},
        {std::string("\xFF\xFE" "b\0o\0a\0r\0d\0\n\0", 12),
         ":1: the file is UTF-16; save it as UTF-8 or ASCII: \\xFF\\xFEb\\x00o\\x00a\\x00r\\x00d"
         "\\x00\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        // A board is added before each row, so the count of 0 below proves that the failed load
        // cleared it rather than that nothing was there.
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        EXPECT_EQ(load(r.text), -1);
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        EXPECT_EQ(plxsim_device_count(), 0);
        EXPECT_EQ(plxsim_file_status(), -1);
    }
    // What the message proposes for an empty bus loads.
    EXPECT_EQ(load("driver present\n"), 0) << err;
    // driver present counts as a command but adds no device, so an empty system with status 0 is a
    // valid result, unlike the empty files above.
    EXPECT_EQ(plxsim_device_count(), 0);
    EXPECT_EQ(plxsim_file_status(), 0);
}

// On Linux a directory can be opened for reading and only the read fails, so the message must name
// the directory as such and not report an empty file.
TEST_F(SystemFile, ADirectoryIsNotASystemFile)
{
    std::string d = ts_make_temp_dir();
    ASSERT_FALSE(d.empty());
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plxsim_load_file(d.c_str()), -1);
    std::string message = testing::internal::GetCapturedStderr();
    remove(d.c_str());
    EXPECT_NE(message.find(d + ": is a directory"), std::string::npos) << message;
    EXPECT_EQ(plxsim_device_count(), 0);
}

TEST_F(SystemFile, APeriodicSourceRaisesItsChannelsUntilStopped)
{
    ASSERT_EQ(load("board 9056\nperiodic 0 00000A 5\n"), 0) << err;
    // The source runs on its own time, so the register is polled. 0x0A is channel bits 1 and 3,
    // and both must be set.
    ASSERT_TRUE(eventually([] { return plxsim_board_reg(0, 0x08) == 0x0Au; }));

    // Stopping returns only once the source is gone: nothing is raised after.
    plxsim_periodic(0, 0, 0);
    // Clearing the register after the stop makes any later raise visible. The 50 ms below are ten
    // periods of the 5 ms source.
    plxsim_board_reg_set(0, 0x08, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plxsim_board_reg(0, 0x08), 0u);
}

TEST_F(SystemFile, APeriodicSourceInterruptsAWaitingThread)
{
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    PLX_DEVICE_OBJECT dev;
    ASSERT_TRUE(open_device(0, &dev));
    // The same channel bit that the periodic source raises below.
    plxsim_board_reg_set(0, 0x10, 0x000001);
    PLX_INTERRUPT reg = irq_record(0x04);
    PLX_NOTIFY_OBJECT note;
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &reg, &note), PLX_STATUS_OK);
    ASSERT_EQ(PlxPci_InterruptEnable(&dev, &reg), PLX_STATUS_OK);
    // Started only after the notification is registered and the interrupt enabled, so that the
    // raises have something to wake.
    plxsim_periodic(0, 0x000001, 5);
    // The 60 seconds are only an upper bound: with a 5 ms period the wait should end almost at
    // once, and a time-out would not return PLX_STATUS_OK.
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &note, 60000), PLX_STATUS_OK);
    PLX_INTERRUPT out;
    ASSERT_EQ(PlxPci_NotificationStatus(&dev, &note, &out), PLX_STATUS_OK);
    EXPECT_EQ(out.sources, 0x04);
    // A reset stops the source with the rest of the system.
    plxsim_reset();
    // The new board takes index 0 again, the index the source was started for, so a source that
    // outlived the reset would show in this board's register.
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
    // Opening the device and mapping its BAR must not trigger the removal, so the register still
    // reads 0 here.
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x10), 0u) << "gone before the wait";
    PLX_INTERRUPT reg = irq_record(0x04);
    PLX_NOTIFY_OBJECT note;
    ASSERT_EQ(PlxPci_NotificationRegisterFor(&dev, &reg, &note), PLX_STATUS_OK);
    // The wait itself removes the board, so it returns PLX_STATUS_INVALID_OBJECT instead of
    // lasting until its time-out. No interrupt was enabled or raised.
    EXPECT_EQ(PlxPci_NotificationWait(&dev, &note, 60000), PLX_STATUS_INVALID_OBJECT);
    // The mapping can still be read, but a board that is gone answers with all ones, as an absent
    // PCI device does.
    EXPECT_EQ(plxsim_bus_read_32(bar2 + 0x10), 0xFFFFFFFFu);
    // The other board stays, and a find no longer sees the one that went.
    PLX_DEVICE_OBJECT other;
    // Index 0 now finds what was the second board, since a find counts only the boards still
    // present. Index 1 therefore fails below.
    ASSERT_TRUE(open_device(0, &other));
    uint8_t *other_bar2 = map_bar(&other, 2);
    ASSERT_NE(other_bar2, nullptr);
    EXPECT_EQ(plxsim_bus_read_32(other_bar2 + 0x10), 0u);
    EXPECT_FALSE(open_device(1, &other));
}

TEST_F(SystemFile, APeriodicSourceNeedsAnExistingDevice)
{
    // No device exists yet, so this request must be dropped and not kept for later. Four boards
    // are then added to make index 3 exist, and its register must stay 0 for ten periods.
    plxsim_periodic(3, 1, 5);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 0);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 1);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 2);
    ASSERT_EQ(plxsim_add_preset(PLXSIM_BRIZEL_9056), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(plxsim_board_reg(3, 0x08), 0u);
}

} // namespace
