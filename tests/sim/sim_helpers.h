// Helpers of the simulator's tests: a fresh system per test, devices opened
// through the PLX API, interrupt records.
#ifndef BRIZEL_TESTS_SIM_HELPERS_H
#define BRIZEL_TESTS_SIM_HELPERS_H

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "plx/plx_api.h"
#include "sim/plxsim.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { plxsim_reset(); }
    void TearDown() override { plxsim_reset(); }
};

inline PLX_DEVICE_KEY any_key()
{
    PLX_DEVICE_KEY key;
    memset(&key, 0xFF, sizeof key);
    return key;
}

// Finds the index-th device and opens it; false when either call fails.
inline bool open_device(uint16_t index, PLX_DEVICE_OBJECT *dev, PLX_DEVICE_KEY *found = nullptr)
{
    PLX_DEVICE_KEY key = any_key();
    if (PlxPci_DeviceFind(&key, index) != PLX_STATUS_OK)
        return false;
    if (found)
        *found = key;
    memset(dev, 0, sizeof *dev);
    return PlxPci_DeviceOpen(&key, dev) == PLX_STATUS_OK;
}

inline PLX_INTERRUPT irq_record(uint8_t sources)
{
    PLX_INTERRUPT intr;
    memset(&intr, 0, sizeof intr);
    intr.sources = sources;
    return intr;
}

inline PLX_INTERRUPT irq_all_ones()
{
    PLX_INTERRUPT intr;
    memset(&intr, 0xFF, sizeof intr);
    return intr;
}

// Maps a BAR; null on any failure.
inline uint8_t *map_bar(PLX_DEVICE_OBJECT *dev, uint8_t bar)
{
    void *va = nullptr;
    if (PlxPci_PciBarMap(dev, bar, &va) != PLX_STATUS_OK)
        return nullptr;
    return static_cast<uint8_t *>(va);
}

inline std::string trace_text(int i)
{
    char buf[160];
    return plxsim_trace_format(i, buf, sizeof buf) >= 0 ? std::string(buf) : std::string();
}

inline int trace_calls(int call)
{
    int n = 0;
    plxsim_trace_entry e;
    for (int i = 0; plxsim_trace_get(i, &e); i++)
        n += e.call == call;
    return n;
}

#endif
