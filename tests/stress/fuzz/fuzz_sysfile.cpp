// Fuzz target over the simulator's system-file parser: the input is the file.
// Beyond the sanitizers' findings it traps when a load's result and its
// status disagree, a failed load left devices behind, a second load of the
// same file gives another system (a load replaces the system), a loaded
// device cannot be found through the PLX API at a location of its own, or
// one of its BARs has a size that is neither 0 nor a power of two or ends
// past 4 GiB.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "tests/stress/fuzz/fuzz_trap.h"

namespace {

std::string g_path;

void remove_file(void) { unlink(g_path.c_str()); }

int load(void)
{
    int st = plxsim_load_file(g_path.c_str());
    if (st != 0 && st != -1)
        fuzz_trap("load returned %d", st);
    if (plxsim_file_status() != st)
        fuzz_trap("load returned %d, its status says %d", st, plxsim_file_status());
    if (st != 0 && plxsim_device_count() != 0)
        fuzz_trap("a failed load left %d devices", plxsim_device_count());
    return st;
}

void check_bars(PLX_DEVICE_KEY *key, int index)
{
    PLX_DEVICE_OBJECT dev;
    memset(&dev, 0, sizeof dev);
    if (PlxPci_DeviceOpen(key, &dev) != PLX_STATUS_OK)
        fuzz_trap("device %d cannot be opened", index);
    for (uint8_t bar = 0; bar < 6; ++bar) {
        PLX_PCI_BAR_PROP prop;
        PLX_STATUS st = PlxPci_PciBarProperties(&dev, bar, &prop);
        if (st != PLX_STATUS_OK)
            fuzz_trap("device %d BAR%d: properties gave %d", index, bar, st);
        uint32_t reg = PlxPci_PciRegisterRead(key->bus, key->slot, key->function,
                                              static_cast<uint16_t>(0x10 + 4 * bar), &st);
        uint64_t base = reg & ((reg & 1) ? ~0x3u : ~0xFu);
        if (st != PLX_STATUS_OK || (prop.size & (prop.size - 1)) != 0 ||
            base + prop.size > 0x100000000ull)
            fuzz_trap("device %d BAR%d: size 0x%X at 0x%llX (read %d)", index, bar, prop.size,
                      static_cast<unsigned long long>(base), st);
    }
    PlxPci_DeviceClose(&dev);
}

void check_enumeration(int count)
{
    PLX_DEVICE_KEY keys[256]; // more than the simulator holds
    int kept = 0;
    for (int i = 0; i <= count; ++i) {
        PLX_DEVICE_KEY key;
        memset(&key, 0xFF, sizeof key);
        PLX_STATUS st = PlxPci_DeviceFind(&key, static_cast<uint16_t>(i));
        if (st == PLX_STATUS_NO_DRIVER)
            return; // "driver absent": nothing can be found
        if (i == count) {
            if (st != PLX_STATUS_INVALID_OBJECT)
                fuzz_trap("a find past the last of %d devices gave %d", count, st);
            return;
        }
        if (st != PLX_STATUS_OK)
            fuzz_trap("device %d of %d not found: %d", i, count, st);
        for (int j = 0; j < kept; ++j)
            if (keys[j].bus == key.bus && keys[j].slot == key.slot &&
                keys[j].function == key.function)
                fuzz_trap("devices %d and %d share %02X:%02X.%X", j, i, key.bus, key.slot,
                          key.function);
        check_bars(&key, i);
        if (kept < 256)
            keys[kept++] = key;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_trap_init();
    const char *tmp = getenv("TMPDIR");
    g_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/brizel_fuzz_sysfile_" +
             std::to_string(getpid()) + ".txt";
    atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(g_path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        fuzz_trap("cannot write %s", g_path.c_str());
    int st = load();
    int count = plxsim_device_count();
    if (load() != st || plxsim_device_count() != count)
        fuzz_trap("the same file loaded twice gave %d with %d devices, then %d with %d", st, count,
                  plxsim_file_status(), plxsim_device_count());
    if (st == 0)
        check_enumeration(count);
    // Ends what the file started (periodic events) before the next input.
    plxsim_reset();
    return 0;
}
