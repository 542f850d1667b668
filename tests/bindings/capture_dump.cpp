// Prints what the tool's reader (tools/capture/capture_read.cpp) makes of a
// capture, a line per fact, so that the Python reader's test can hold
// brizel_capture.py to it: the same sessions, interfaces, records and
// decoded fields, or the same reason for a file that is no capture; with
// --names, the reader's names of the calls and PLX functions.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture_read.h"

namespace {

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out.empty() ? "-" : out;
}

void record(const cap_session &s, const cap_record &r)
{
    printf("record %" PRIu64 " kind %u interface %u %s thread %u time %" PRIu64 " ", r.seq,
           r.kind, r.interface, cap_location_text(s.location(r.interface)).c_str(), r.thread,
           r.time_ns);
    std::vector<uint8_t> block;
    capture_call_body call;
    capture_return_body ret;
    capture_plx_body plx;
    capture_reg_body reg;
    capture_note_body note;
    if (r.call(&call, &block))
        printf("call %s %d %d %d %s\n", cap_call_name(call.call), call.arg[0], call.arg[1],
               call.arg[2], hex(block).c_str());
    else if (r.ret(&ret, &block))
        printf("return %s %d %s\n", cap_call_name(ret.call), ret.status, hex(block).c_str());
    else if (r.plx(&plx, &block))
        printf("plx %s %d %u %u %u %u %u %s\n", cap_plx_name(plx.function), plx.status,
               plx.duration_ns, plx.arg[0], plx.arg[1], plx.arg[2], plx.arg[3],
               hex(block).c_str());
    else if (r.reg(&reg))
        printf("reg %u %u %u 0x%x 0x%x\n", reg.bar, reg.width, reg.access, reg.offset, reg.value);
    else if (r.note(&note))
        printf("note %u %" PRIu64 "\n", note.note, note.dropped);
    else
        printf("body %s\n", hex(r.body).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: capture_dump FILE | --names\n");
        return 2;
    }
    if (std::string(argv[1]) == "--names") {
        // A few past the last, for the name of one not known.
        for (unsigned n = 0; n < 8; n++)
            printf("call %u %s\n", n, cap_call_name((uint8_t)n));
        for (unsigned n = 0; n < 16; n++)
            printf("plx %u %s\n", n, cap_plx_name((uint8_t)n));
        return 0;
    }
    cap_file f;
    std::string why;
    if (!cap_read(argv[1], &f, &why)) {
        printf("error %s\n", why.c_str());
        return 1;
    }
    for (const cap_session &s : f.sessions) {
        const capture_session_body &h = s.head;
        printf("session %s|%s|%s|%s pid %u bits %u platform %u form %u start %" PRIu64
               " head %u ring %u ended %d full %d dropped %" PRIu64 "\n",
               s.os_name.c_str(), s.application.c_str(), s.version.c_str(), s.plx_file.c_str(),
               h.pid, h.pointer_bits, h.platform, h.form, h.start_utc_ns, h.head_bytes,
               h.ring_bytes, s.ended, s.full, s.dropped);
        for (size_t i = 0; i < s.interfaces.size(); i++)
            printf("interface %zu %s\n", i, s.interfaces[i].c_str());
        for (const cap_record &r : s.records)
            record(s, r);
    }
    if (!f.stopped.empty())
        printf("stopped %s\n", f.stopped.c_str());
    return 0;
}
