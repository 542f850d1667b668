/*
 * Builds the waveform of a capture in memory, writes it to the output file and reports its size in
 * boards, loads and milliseconds. The trace is complete before the output is opened, and a failed
 * write or close ends in exit code 2.
 */
#include <cstdio>

#include "capture/capture_cmd.h"
#include "capture/capture_vcd.h"

namespace {

std::string counted(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

} // namespace

int capture_vcd(const capture_args &a, const cap_file &f)
{
    vcd_trace t;
    vcd_build(f, &t);
    FILE *out = fopen(a.out.c_str(), "wb");
    bool written = out != nullptr && vcd_write(out, t);
    // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
    // write.
    if (out != nullptr && fclose(out) != 0)
        written = false;
    if (!written) {
        fprintf(stderr, "brizelctl: capture vcd: %s: cannot be written\n", a.out.c_str());
        // The partial file is removed only if the open succeeded; a path that could not be opened
        // is left as it is.
        if (out != nullptr)
            remove(a.out.c_str());
        return CAPTURE_EXIT_UNREADABLE;
    }
    printf("wrote %s: %s, %s, %.3f ms\n", a.out.c_str(), counted(t.boards, "board").c_str(),
           counted(f.sessions.size(), "load").c_str(), (double)t.end_ns / 1e6);
    if (!f.stopped.empty())
        fprintf(stderr, "brizelctl: capture vcd: %s: %s\n", a.file.c_str(), f.stopped.c_str());
    return CAPTURE_EXIT_OK;
}
