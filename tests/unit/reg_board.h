// A dev_data with a simulated board behind it, set up the way attach does up
// to the BAR regions, for the register and BAR unit tests; and helpers to
// read what os_printf wrote to the standard output.
#ifndef BRIZEL_TEST_REG_BOARD_H
#define BRIZEL_TEST_REG_BOARD_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/brizel.h"
#include "driver/dev_data.h"
#include "os/os_bar.h"
#include "os/os_sem.h"
#include "plx/plx_api.h"
#include "sim/plxsim.h"
#include "tests/support/test_support.h"

// Finds and opens the PLX device at plx_index and creates the register lock
// and the device semaphore; no BAR is set up. Null when the device is absent.
inline dev_data *rb_open(int plx_index)
{
    dev_data *dev = new dev_data{};
    memset(&dev->key, 0xFF, sizeof dev->key);
    if (PlxPci_DeviceFind(&dev->key, (uint16_t)plx_index) != PLX_STATUS_OK ||
        PlxPci_DeviceOpen(&dev->key, &dev->plx_dev) != PLX_STATUS_OK) {
        delete dev;
        return nullptr;
    }
    dev->plx_open = 1;
    os_spinlock_create(&dev->reg_lock);
    os_sem_create(&dev->sem);
    return dev;
}

// rb_open, then the six BAR regions from the given usage table.
inline dev_data *rb_attach(int plx_index, const bar_usage *table, int32_t *status)
{
    dev_data *dev = rb_open(plx_index);
    if (!dev) return nullptr;
    int32_t st = zmr_bar_create(dev, dev->bar, table);
    if (status) *status = st;
    return dev;
}

inline void rb_detach(dev_data *dev)
{
    if (!dev) return;
    zmr_bar_destroy(dev->bar);
    os_sem_destroy(&dev->sem);
    os_spinlock_destroy(&dev->reg_lock);
    if (dev->plx_open) PlxPci_DeviceClose(&dev->plx_dev);
    delete dev;
}

inline void rb_capture_begin()
{
    fflush(stdout);
    testing::internal::CaptureStdout();
}

inline std::vector<std::string> rb_capture_end()
{
    fflush(stdout);
    return ts_lines(testing::internal::GetCapturedStdout());
}

// The source line of a line "<line>. <rest>", or -1 when the line is not
// that text behind a decimal number and a full stop.
inline int rb_numbered(const std::string &line, const std::string &rest)
{
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') i++;
    if (i == 0 || i > 6 || line.compare(i, std::string::npos, ". " + rest) != 0) return -1;
    return atoi(line.substr(0, i).c_str());
}

inline bool rb_has_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &l : lines)
        if (l == text) return true;
    return false;
}

// Index of the first line equal to text, or -1.
inline int rb_find(const std::vector<std::string> &lines, const std::string &text)
{
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == text) return (int)i;
    return -1;
}

// Number of entries of one PLX call in the simulator's trace.
inline int rb_trace_calls(int call)
{
    int n = 0;
    plxsim_trace_entry e;
    for (int i = 0; plxsim_trace_get(i, &e); i++)
        if (e.call == call) n++;
    return n;
}

#endif
