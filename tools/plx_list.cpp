// Lists the PCI devices that the PLX driver sees, through the PLX API:
// location, IDs and the six BARs with their type, size and address. Of the
// simulator's control API it asks only whether its system file loaded.
#include <cstdio>
#include <cstring>

#include "plx/plx_api.h"
#include "tools/plx_platform.h"

namespace {

// Opens one device, prints its ID line and a line for each of the six BARs, then closes it.
// Returns 1 only when the open fails, so main can add the results up; a BAR whose properties fail
// gets its own message and the loop goes on.
int list_device(uint16_t index, const PLX_DEVICE_KEY &key)
{
    // The open call takes a non-const key pointer, so it works on a copy.
    PLX_DEVICE_KEY k = key;
    PLX_DEVICE_OBJECT dev;
    memset(&dev, 0, sizeof dev);
    PLX_STATUS st = PlxPci_DeviceOpen(&k, &dev);
    if (st != PLX_STATUS_OK) {
        printf("%-5u %02X:%02X.%X   cannot be opened (status %d)\n", index, key.bus, key.slot,
               key.function, (int)st);
        return 1;
    }
    // A failed read yields all ones, as an absent PCI device does, so a bad ID read prints as
    // FFFF:FFFF.
    auto config = [&](uint16_t offset) {
        PLX_STATUS s = PLX_STATUS_OK;
        uint32_t v = PlxPci_PciRegisterRead(key.bus, key.slot, key.function, offset, &s);
        return s == PLX_STATUS_OK ? v : 0xFFFFFFFFu;
    };
    // Each dword holds the vendor ID in its low half and the device ID in its high half:
    // 0x905610B5 prints as 10B5:9056.
    uint32_t ids = config(0x00), subsystem = config(0x2C);
    printf("%-5u %02X:%02X.%X   %04X:%04X  %04X:%04X\n", index, key.bus, key.slot, key.function,
           ids & 0xFFFF, ids >> 16, subsystem & 0xFFFF, subsystem >> 16);
    for (uint8_t bar = 0; bar < 6; bar++) {
        // BAR registers are four bytes apart from 0x10, so BAR5 is at 0x24.
        uint32_t reg = config((uint16_t)(0x10 + 4 * bar));
        PLX_PCI_BAR_PROP prop;
        memset(&prop, 0, sizeof prop);
        st = PlxPci_PciBarProperties(&dev, bar, &prop);
        if (st != PLX_STATUS_OK) {
            printf("      BAR%u  properties failed (status %d)\n", bar, (int)st);
            continue;
        }
        // Both must be zero for a BAR to count as unused; a sized BAR with no address yet is still
        // listed.
        if (prop.size == 0 && reg == 0) {
            printf("      BAR%u  -\n", bar);
            continue;
        }
        // Bit 0 set marks I/O space. The low bits are flags, two for I/O and four for memory, and
        // are masked off: 0xE001 gives 0xE000.
        bool io = reg & 1;
        printf("      BAR%u  %-6s %10u bytes  at 0x%08X\n", bar, io ? "I/O" : "memory",
               (unsigned)prop.size, (unsigned)(io ? reg & ~0x3u : reg & ~0xFu));
    }
    PlxPci_DeviceClose(&dev);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: plx_list\nLists the PCI devices that the PLX driver sees: location,\n"
                        "IDs and BARs. On the simulated platform PLXSIM_SYSTEM names the system file.\n";
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s", usage);
        return 0;
    }
    if (argc > 1) {
        fprintf(stderr, "plx_list: unknown argument '%s'\n%s", argv[1], usage);
        return 2;
    }
    // A system file that did not load leaves an empty bus, which is no answer.
    typedef int (*file_status_fn)(void);
    // The symbol is looked up at run time, and where it is absent the check is skipped.
    auto file_status = reinterpret_cast<file_status_fn>(os_sys_plx_symbol("plxsim_file_status"));
    if (file_status && file_status() != 0) {
        fprintf(stderr, "plx_list: the simulated system file did not load (see above)\n");
        return 1;
    }
    uint8_t major = 0, minor = 0, revision = 0;
    PLX_STATUS st = PlxPci_ApiVersion(&major, &minor, &revision);
    if (st != PLX_STATUS_OK) {
        fprintf(stderr, "PLX API version unavailable (status %d)\n", (int)st);
        return 1;
    }
    printf("PLX API %u.%u.%u\n", major, minor, revision);
    plx_platform_print();
    printf("index location  device     subsystem\n");
    int failures = 0;
    uint16_t index = 0;
    for (;; index++) {
        PLX_DEVICE_KEY key;
        // All ones in a key field matches anything, so the index alone selects the device. The key
        // is reset each round, since a find fills it in and would narrow the next search.
        memset(&key, 0xFF, sizeof key);
        st = PlxPci_DeviceFind(&key, index);
        // This status is the normal end of the list. If indexes 0 and 1 are found and 2 is not,
        // index stays 2, which is the count printed below.
        if (st == PLX_STATUS_INVALID_OBJECT)
            break;
        if (st != PLX_STATUS_OK) {
            fprintf(stderr, st == PLX_STATUS_NO_DRIVER ? "PLX driver not loaded (status %d)\n"
                                                       : "device enumeration failed (status %d)\n",
                    (int)st);
            return 1;
        }
        // A device that cannot be opened doesn't stop the listing; it still counts as a device but
        // makes the exit code 1.
        failures += list_device(index, key);
    }
    printf("%u device%s\n", index, index == 1 ? "" : "s");
    return failures ? 1 : 0;
}
