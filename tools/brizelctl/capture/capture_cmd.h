// brizelctl capture: a capture file shown, turned into a waveform, or
// played back on the simulator. It needs no board and no init.
#ifndef BRIZELCTL_CAPTURE_CMD_H
#define BRIZELCTL_CAPTURE_CMD_H

#include <cstdint>
#include <string>

#include "capture/capture_read.h"

// Exit codes of the capture commands: 0 done (replay: every record matched),
// 1 a replay that diverged, 2 a usage error or a file that is no readable
// capture.
enum { CAPTURE_EXIT_OK = 0, CAPTURE_EXIT_DIVERGED = 1, CAPTURE_EXIT_UNREADABLE = 2 };

struct capture_args {
    std::string file;
    // show
    bool summary = false;
    std::string board;  // a PCI location ("01:00.0") or a registry index
    uint32_t thread = 0; // 0: every thread
    bool thread_given = false;
    double from_ms = -1, to_ms = -1; // from the section's start; -1: open
    // vcd
    std::string out;
};

// Runs `brizelctl capture ...` when argv names it; -1 when it does not.
int capture_main(int argc, char **argv);

// The three, each on the capture file read.
int capture_show(const capture_args &a, const cap_file &f);
int capture_vcd(const capture_args &a, const cap_file &f);
int capture_replay(const capture_args &a, const cap_file &f);

#endif
