// Discovery, identification, the registry and the BAR set-up as a load shows them.
#include <cstring>

#include "tests/e2e/e2e_fixture.h"

namespace {

// The text is 72 characters long with its final line feed, and the buffer sizes in the test below
// are worked out from that length.
const char *info_one = "version: 8.4.91.0\n32-bit support: Yes (Native)\nboards: 1\nmodels: BRIZEL\n";

// Zero and negative results both come back as an empty string, so a failed read shows up as a
// mismatch in the caller's comparison. The conversion stops at the NUL that the library writes,
// which n counts.
std::string read_info(ts_lib &lib)
{
    char text[1024];
    int n = lib.read(BRIZEL_INFO_HANDLE, text, sizeof text);
    return n > 0 ? std::string(text) : std::string();
}

TEST_F(LibTest, OneBoardLoadsWithItsInformationText)
{
    init_with_boards(1);
    std::string full = info_one;
    EXPECT_EQ(full.substr(0, full.size() - 1), read_info(lib)); // the last line feed gives way to the NUL
    // Ten bytes hold the nine characters of "version: " and the NUL. A short buffer therefore gets
    // a cut but terminated text, and the result is the bytes written, not the length of the full
    // text.
    char small[10];
    EXPECT_EQ(10, lib.read(BRIZEL_INFO_HANDLE, small, sizeof small));
    EXPECT_STREQ("version: ", small);
    // With room for one byte only the terminator fits, and it still counts as 1.
    char one[1] = {'x'};
    EXPECT_EQ(1, lib.read(BRIZEL_INFO_HANDLE, one, 1));
    EXPECT_EQ('\0', one[0]);
    // The boundary case: 71 characters plus the NUL fill exactly 72 bytes, so a buffer of the
    // text's own size loses nothing but the last line feed.
    int n = static_cast<int>(full.size());
    std::vector<char> exact(static_cast<size_t>(n));
    EXPECT_EQ(n, lib.read(BRIZEL_INFO_HANDLE, exact.data(), n));
    // A null buffer is refused even at length 0, while a real buffer of length 0 gives 0, as the
    // next check shows. The pointer has to be tested before the length.
    EXPECT_EQ(-14, lib.read(BRIZEL_INFO_HANDLE, nullptr, 0));
    EXPECT_EQ(0, lib.read(BRIZEL_INFO_HANDLE, small, 0));
    unload();
    auto lines = log_lines();
    // This takes log_lines() and not the stamped ones, so that lines written without a time stamp
    // count as well. Other lines may stand between the expected ones.
    EXPECT_TRUE(in_order(lines, {"Device loaded:  BRIZEL", "Driver DLL (QOR) loaded:  version 8.4.91.0",
                                 "", "version: 8.4.91.0", "32-bit support: Yes (Native)",
                                 "boards: 1", "models: BRIZEL"}));
}

// The fixture has loaded the library, but init() has not been called, so there is no text yet and
// the read delivers a lone NUL.
TEST_F(LibTest, InformationReadBeforeAnyLoadIsEmpty)
{
    char text[16];
    // The fill makes stray writes visible: text[1] must still be 'x' after the read.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(1, lib.read(BRIZEL_INFO_HANDLE, text, sizeof text));
    EXPECT_EQ('\0', text[0]);
    EXPECT_EQ('x', text[1]);
}

TEST_F(LibTest, TwoBoardsOfEachRowLoad)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_906E);
    EXPECT_EQ(0, lib.init());
    // The models line has one name per board, joined by commas, even when the names are equal.
    EXPECT_EQ("version: 8.4.91.0\n32-bit support: Yes (Native)\nboards: 2\nmodels: BRIZEL,BRIZEL",
              read_info(lib));
    // Handles step by 16 per board index: index 0 is 0xCF07, index 1 is 0xCF17.
    EXPECT_EQ(BOARD0 + 16, lib.open(1, 1, 1));
    // The argument works both ways: it goes in as the query selector and comes back holding the
    // answer.
    int32_t type = BRIZEL_QUERY_BOARD_TYPE;
    EXPECT_EQ(0, lib.ioctl(BOARD0 + 16, BRIZEL_IOCTL_QUERY, &type));
    EXPECT_EQ(0x1A, type);
    EXPECT_EQ(0, lib.close(BOARD0 + 16));
    unload();
    EXPECT_EQ(2u, count_of(stamped_log_lines(), "Device loaded:  BRIZEL"));
}

TEST_F(LibTest, ForeignAndMismatchedDevicesAreSkippedSilently)
{
    // Starts from a valid board's description and changes one identity field, so that nothing but
    // the mismatch can be the cause of the skip.
    plxsim_device_desc mismatch;
    plxsim_preset_desc(PLXSIM_BRIZEL_9056, &mismatch);
    mismatch.sub_device = 0x9080; // belongs with device 0x906E only
    plxsim_add_preset(PLXSIM_FOREIGN);
    plxsim_add_device(&mismatch);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(0, lib.init());
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1)); // the one board took slot 0
    EXPECT_EQ(-19, lib.open(1, 1, 1));
    EXPECT_EQ(0, lib.close(BOARD0));
    // These are the simulator's device indexes, not board slots: 0 is the foreign device and 1 the
    // mismatched one. Both were opened to be identified and must have been closed again.
    EXPECT_EQ(0, plxsim_open_objects(0));
    EXPECT_EQ(0, plxsim_open_objects(1));
    unload();
    auto lines = stamped_log_lines();
    EXPECT_EQ(1u, count_of(lines, "Device loaded:  BRIZEL"));
    // A row of 40 '=' frames an error report, so its absence shows that skipping a device reports
    // nothing.
    EXPECT_FALSE(contains(lines, std::string(40, '=')));
}

TEST_F(LibTest, DeviceThatCannotBeOpenedIsSkippedAndItsSlotReused)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    // The fault has to be set before init(), because the devices are opened inside it. 513 is the
    // PLX status that the log must then show.
    plxsim_fault(PLXSIM_DEVICE_OPEN, 0, 513, 1);
    EXPECT_EQ(0, lib.init());
    // The line feed belongs to the search: without it "boards: 1" would also match "boards: 10"
    // and up.
    EXPECT_NE(std::string::npos, read_info(lib).find("boards: 1\n"));
    // The second device took slot 0, so slot 1 is empty and its open gives -19.
    EXPECT_EQ(-19, lib.open(1, 1, 1));
    unload();
    auto lines = stamped_log_lines();
    EXPECT_TRUE(in_order(lines, {"Pre-open failure on index 0.", "Function: PlxPci_DeviceOpen()",
                                 "Error Code: 513 (0x201, PLX_STATUS_FAILED)", "Device loaded:  BRIZEL"}));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string &l) { return starts_with(l, "PCI Bus: "); }));
    // The "Failed to add device" message belongs to a failed attach, and this device never got
    // that far.
    EXPECT_FALSE(contains(lines, "Failed to add device (index 0)."));
}

// What the load and unload did to one device, find aside, from the trace.
static std::vector<int> calls_on(int dev)
{
    // Walks the trace from its first entry until plxsim_trace_get() has no more, and keeps the
    // order of the calls, which callers compare. Call it after unload() to have the unload's calls
    // included.
    std::vector<int> calls;
    plxsim_trace_entry e;
    for (int i = 0; plxsim_trace_get(i, &e); i++)
        if (e.dev == dev && e.call != PLXSIM_DEVICE_FIND) calls.push_back(e.call);
    return calls;
}

TEST_F(LibTest, APreOpenFailureLogsOnlyItsReportAndTouchesNothingElse)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_fault(PLXSIM_DEVICE_OPEN, 0, 513, 1);
    EXPECT_EQ(0, lib.init());
    unload();
    auto lines = stamped_log_lines();
    // One framed report: its opening and closing rules.
    EXPECT_EQ(2u, count_of(lines, std::string(40, '=')));
    EXPECT_TRUE(contains(lines, "Pre-open failure on index 0."));
    EXPECT_FALSE(contains(lines, "Interrupt disable failure on device 0."));
    // The braces make a list of one element. Exact equality means that the failed open is the only
    // call to reach device 0, with no close, register access or interrupt disable after it, at
    // load or at unload.
    EXPECT_EQ(std::vector<int>{PLXSIM_DEVICE_OPEN}, calls_on(0));
}

// Another driver or application may own a foreign PLX device: the library
// only opens it, reads its identity and closes it again.
TEST_F(LibTest, AForeignDeviceSeesOnlyOpenConfigurationReadsAndClose)
{
    plxsim_add_preset(PLXSIM_FOREIGN);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    EXPECT_EQ(0, lib.init());
    EXPECT_EQ(BOARD0, lib.open(0, 1, 1));
    EXPECT_EQ(0, lib.close(BOARD0));
    unload();
    std::vector<int> calls = calls_on(0);
    // Must stop the test when it fails, since front() and back() are undefined on an empty vector.
    // Three calls also guarantee that the loop below checks at least one read.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(PLXSIM_DEVICE_OPEN, calls.front());
    EXPECT_EQ(PLXSIM_DEVICE_CLOSE, calls.back());
    for (size_t i = 1; i + 1 < calls.size(); i++)
        EXPECT_EQ(PLXSIM_PCI_REGISTER_READ, calls[i]) << plxsim_call_name(calls[i]);
    EXPECT_EQ(0, plxsim_open_objects(0));
}

// A find that fails after boards were registered ends the enumeration with
// its report; the boards found so far still load.
TEST_F(LibTest, AFindFailureAfterRegisteredBoardsIsReportedAndTheLoadGoesOn)
{
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    plxsim_add_preset(PLXSIM_BRIZEL_9056);
    // Finds for indexes 0 and 1 succeed and the third fails, so two boards are registered although
    // three are present.
    plxsim_fault(PLXSIM_DEVICE_FIND, 2, 513, 1);
    EXPECT_EQ(0, lib.init());
    EXPECT_NE(std::string::npos, read_info(lib).find("boards: 2\n"));
    EXPECT_EQ(BOARD0 + 16, lib.open(1, 1, 1));
    EXPECT_EQ(-19, lib.open(2, 1, 1));
    EXPECT_EQ(0, lib.close(BOARD0 + 16));
    unload();
    auto lines = stamped_log_lines();
    // The order matters here: the report comes after both boards' lines, and the driver's own line
    // still follows it.
    EXPECT_TRUE(in_order(lines, {"Device loaded:  BRIZEL", "Device loaded:  BRIZEL",
                                 "Device enumeration error (index 2).",
                                 "Function: PlxPci_DeviceFind()",
                                 "Error Code: 513 (0x201, PLX_STATUS_FAILED)",
                                 "Driver DLL (QOR) loaded:  version 8.4.91.0"}));
    EXPECT_FALSE(contains(lines, "No devices loaded."));
    EXPECT_EQ(0, plxsim_open_objects(PLXSIM_ANY_DEVICE));
}

TEST_F(LibTest, ThirtyThreeBoardsLoadThirtyTwo)
{
    // One more than the library takes: indexes 0 to 31 are loaded, and the device at index 32 must
    // be left with no open object.
    init_with_boards(33);
    EXPECT_NE(std::string::npos, read_info(lib).find("boards: 32\n"));
    EXPECT_EQ(-19, lib.open(32, 1, 1));
    EXPECT_EQ(0, plxsim_open_objects(32));
    unload();
    auto lines = stamped_log_lines();
    EXPECT_EQ(1u, count_of(lines, "brizel: Too many devices were found."));
    EXPECT_EQ(32u, count_of(lines, "Device loaded:  BRIZEL"));
    EXPECT_TRUE(contains(lines, "Driver DLL (QOR) loaded:  version 8.4.91.0"));
}

struct bar_case {
    const char *name;
    int preset;
    int fault_call; // -1: none
    int null_bar;   // -1: none
    // Messages that start with a source line number, which has_site_line() skips so that edits to
    // the library do not break the test; the other list is compared as whole lines.
    std::vector<std::string> site_lines;
    std::vector<std::string> lines;
    // The code logged for the failed attach, not the result of init(), which is -19 in each case
    // because no board is left.
    int status;
};

TEST_F(LibTest, BoardsWithFaultyBarsFailTheirAttach)
{
    // An I/O mapped BAR gives -22 and a zero size or address -14. PLX statuses are passed on
    // negated: 513 becomes -513, and a map call that succeeds with a null pointer becomes -512
    // from its status 512.
    const bar_case cases[] = {
        {"BAR2 I/O", PLXSIM_BRIZEL_BAR2_IO, -1, -1,
         {". _bar_io_acquire: BAR2 is I/O mapped, but should be memory mapped."},
         {"brizel: BAR2 access error."}, -22},
        {"BAR0 I/O", PLXSIM_BRIZEL_BAR0_IO, -1, -1,
         {". _bar_io_acquire: BAR0 is I/O mapped, but should be memory mapped."},
         {"brizel: BAR0 access error."}, -22},
        {"BAR2 size 0", PLXSIM_BRIZEL_BAR2_SIZE0, -1, -1, {". _bar_mem_acquire(): BAR2 size is zero."},
         {"brizel: BAR2 access error."}, -14},
        {"BAR2 address 0", PLXSIM_BRIZEL_BAR2_ADDR0, -1, -1,
         {". _bar_mem_acquire(): BAR2 physical address is zero."}, {"brizel: BAR2 access error."}, -14},
        {"BAR0 map fails", PLXSIM_BRIZEL_9056, PLXSIM_PCI_BAR_MAP, -1,
         {". _bar_mem_acquire(): BAR0 mapping failure."},
         {"Function: PlxPci_PciBarMap()", "brizel: BAR0 access error."}, -513},
        {"BAR2 maps to null", PLXSIM_BRIZEL_9056, -1, 2,
         {". _bar_mem_acquire(): BAR2 mapping returned a NULL pointer."},
         {"Error Code: 512 (0x200, PLX_STATUS_OK)", "brizel: BAR2 access error."}, -512},
        {"BAR0 properties fail", PLXSIM_BRIZEL_9056, PLXSIM_PCI_BAR_PROPERTIES, -1, {},
         {"BAR0 access failure.", "Function: PlxPci_PciBarProperties()", "brizel: BAR0 access error."},
         -513},
    };
    for (const bar_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own simulator state, library load and log file, or the lines and
        // faults of one case would leak into the next. The reset system is empty, so the device
        // added below has index 0.
        TearDown();
        SetUp();
        plxsim_add_preset(c.preset);
        if (c.fault_call >= 0)
            plxsim_fault(c.fault_call, 0, 513, 1);
        if (c.null_bar >= 0)
            plxsim_map_null(0, c.null_bar, 1);
        EXPECT_EQ(-19, lib.init());
        EXPECT_EQ(0, plxsim_mapped_bars(0)); // detach released what was mapped
        EXPECT_EQ(0, plxsim_open_objects(0));
        unload();
        auto lines = stamped_log_lines();
        for (const std::string &l : c.site_lines)
            EXPECT_TRUE(has_site_line(lines, l)) << l;
        for (const std::string &l : c.lines)
            EXPECT_TRUE(contains(lines, l)) << l;
        EXPECT_TRUE(in_order(lines, {"Failed to add device (index 0).", "Function: zmr_init_dev_create()",
                                     "Error Code: " + std::to_string(c.status), "No devices loaded."}));
    }
}

// A BAR smaller than the registers the library places in it fails the
// attach before any register address is set or written: the board beside it
// still loads, and nothing of the small one stays open or mapped.
struct bar_size_case {
    int bar;
    uint32_t size;
    const char *refusal; // the line that says why, or null when it is taken
};

TEST_F(LibTest, BarsTooSmallForTheirRegistersFailTheAttach)
{
    // The sizes sit around the limits: BAR2 fails at 16 and passes at exactly 32, BAR0 fails at 4
    // and passes at exactly 16.
    const bar_size_case cases[] = {
        {2, 0, nullptr}, // the size-zero report, below
        {2, 4, "brizel: BAR2 size is 4 bytes; its registers need 32."},
        {2, 16, "brizel: BAR2 size is 16 bytes; its registers need 32."},
        {2, 32, nullptr},
        {0, 4, "brizel: BAR0 size is 4 bytes; its registers need 16."},
        {0, 16, nullptr},
    };
    for (const bar_size_case &c : cases) {
        // A null refusal alone does not mean success: size 0 has none either, as its report is a
        // different one. So {2, 0} is not taken and {2, 32} is.
        const bool taken = c.size != 0 && c.refusal == nullptr;
        SCOPED_TRACE("BAR" + std::to_string(c.bar) + " of " + std::to_string(c.size) + " bytes");
        TearDown();
        SetUp();
        plxsim_add_preset(PLXSIM_BRIZEL_9056);
        plxsim_device_desc small;
        plxsim_preset_desc(PLXSIM_BRIZEL_9056, &small);
        small.slot = 1;
        small.bars[c.bar].size = c.size;
        const int plx = plxsim_add_device(&small);
        // Both calls come before init(), because the attach and its register accesses happen
        // inside it.
        plxsim_trace_clear();
        plxsim_trace_registers(1);
        // Succeeds in refused cases too, since the normal board beside the small one still loads.
        ASSERT_EQ(0, lib.init());
        EXPECT_NE(std::string::npos,
                  read_info(lib).find(taken ? "boards: 2\n" : "boards: 1\n"));
        if (taken) {
            const int handle = BOARD0 + 16;
            ASSERT_EQ(handle, lib.open(1, 1, 1));
            // A write and a read back show that a BAR of just the needed size really works, beyond
            // being accepted.
            reg_req w{BRIZEL_REG_14, 0x00ABCDEFu, 0};
            EXPECT_EQ(0, ioctl(handle, BRIZEL_IOCTL_REG_WRITE, &w));
            uint32_t back = 0;
            EXPECT_EQ(0, reg_read(handle, BRIZEL_REG_14, &back));
            EXPECT_EQ(0x00ABCDEFu, back);
            EXPECT_EQ(0, lib.close(handle));
        } else {
            EXPECT_EQ(-19, lib.open(1, 1, 1));
            // The simulator's index from plxsim_add_device() is used here, while open() above
            // takes the library's board index.
            EXPECT_EQ(0, plxsim_board_write_count(plx, 0)) << "a board register was written";
            EXPECT_EQ(0, plxsim_mapped_bars(plx));
            EXPECT_EQ(0, plxsim_open_objects(plx));
        }
        unload();
        auto lines = stamped_log_lines();
        if (taken) {
            EXPECT_EQ(2u, count_of(lines, "Device loaded:  BRIZEL"));
            EXPECT_FALSE(contains(lines, std::string(40, '=')));
            continue;
        }
        if (c.refusal != nullptr) {
            EXPECT_EQ(1u, count_of(lines, c.refusal));
            // The size message takes the place of the general access error and does not come in
            // addition to it.
            EXPECT_FALSE(contains(lines, "brizel: BAR" + std::to_string(c.bar) + " access error."));
        } else {
            EXPECT_TRUE(has_site_line(lines, ". _bar_mem_acquire(): BAR2 size is zero."));
        }
        // All three refused sizes end in the same -14, and the good board's line comes before the
        // failure report.
        EXPECT_TRUE(in_order(lines, {"Device loaded:  BRIZEL", "Failed to add device (index 1).",
                                     "Function: zmr_init_dev_create()", "Error Code: -14",
                                     "Driver DLL (QOR) loaded:  version 8.4.91.0"}));
    }
}

TEST_F(LibTest, UnusedIoBarIsRecordedWithoutHarm)
{
    plxsim_add_preset(PLXSIM_BRIZEL_BAR1_IO);
    EXPECT_EQ(0, lib.init());
    // BAR1 is I/O mapped here, which would fail the attach for BAR0 or BAR2; it is neither mapped
    // nor reported.
    EXPECT_EQ(2, plxsim_mapped_bars(0)); // BAR0 and BAR2 only
    unload();
    EXPECT_EQ(0, plxsim_mapped_bars(0));
    EXPECT_FALSE(contains(stamped_log_lines(), "brizel: BAR1 access error."));
}

} // namespace
