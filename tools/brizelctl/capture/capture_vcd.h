// A capture as a waveform: signals per board over time (capture_vcd_trace)
// and their text as a Value Change Dump (capture_vcd_write).
#ifndef BRIZELCTL_CAPTURE_VCD_H
#define BRIZELCTL_CAPTURE_VCD_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture_read.h"

// A value and which of its bits are known; the others are shown as x.
struct vcd_value {
    uint32_t bits = 0;
    uint32_t known = 0;
};

enum class vcd_type { wire, integer };

struct vcd_signal {
    std::string scope; // dotted: "board_01_00_0.pending_waits"
    std::string name;
    uint32_t width = 1;
    vcd_type type = vcd_type::wire;
    vcd_value initial; // at time 0, before any change
};

struct vcd_change {
    uint64_t time_ns = 0;
    uint32_t signal = 0;
    vcd_value value;
};

struct vcd_trace {
    std::vector<vcd_signal> signals; // each scope's signals together, its own before its sub-scopes'
    std::vector<vcd_change> changes; // in time order; of one time, the last counts
    uint64_t end_ns = 0;             // the last record's time
    std::string date;                // the first load's start by the system's clock
    std::vector<std::string> loads;  // a line per load, for the file's comment
    size_t boards = 0;
};

// Times are ns from the first load's start; each later load begins where the
// system's clock puts it, but never before the one before it ended.
void vcd_build(const cap_file &f, vcd_trace *out);
// False when the text could not all be written.
bool vcd_write(FILE *out, const vcd_trace &t);

#endif
