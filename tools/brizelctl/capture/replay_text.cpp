// Records of a capture as the replay's messages show them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/replay.h"

namespace {

// Turns one capture record into one line of text for the replay's messages. replay_record_text is
// the way in: it picks a text function by the record's kind, then puts the time, thread and
// location in front of what that returns. Those functions decode the record's body first and give
// a fixed "cut short" sentence when that fails, so fields are read only after a good decode. Short
// pieces go through format, while byte blocks are joined on outside it. No state is kept between
// records.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *fmt, ...)
{
    // A result over 511 characters is cut there, as vsnprintf stays within the buffer and ends it
    // with a zero. Text whose length follows the capture, such as a block's dwords, is therefore
    // added with + by the callers and not passed in as an argument.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A block as its little-endian dwords, and the bytes that do not fill one.
std::string block_text(const std::vector<uint8_t> &b)
{
    if (b.empty())
        return "";
    // The bytes 01 00 00 00 AB CD come out as " [00000001 AB CD]" on a little-endian host. The
    // leading space lets callers append the result directly, and an empty block adds nothing.
    std::string s = " [";
    size_t i = 0;
    // The test adds to i because size() is unsigned: size() - 4 would wrap on a block of under
    // four bytes. The next loop goes on from the same i.
    for (; i + 4 <= b.size(); i += 4) {
        uint32_t v;
        memcpy(&v, b.data() + i, 4);
        s += format("%s%08X", i ? " " : "", (unsigned)v);
    }
    for (; i < b.size(); i++)
        s += format("%s%02X", i ? " " : "", b[i]);
    return s + "]";
}

// The information device's text, as much as shows on a line.
std::string text_of(const std::vector<uint8_t> &b)
{
    std::string s;
    for (uint8_t c : b) {
        // The limit counts characters written, not bytes read, and is tested before each byte. An
        // escape begun at 47 characters still goes in whole, so the text can reach 51 before the
        // dots.
        if (s.size() >= 48) {
            s += "...";
            break;
        }
        if (c == '\n')
            s += "\\n";
        else if (c >= 0x20 && c < 0x7F)
            s += (char)c;
        else if (c != 0)
            s += format("\\x%02X", c);
    }
    return " \"" + s + "\"";
}

std::string plx_status(int32_t status)
{
    // The status is printed as recorded but negated for the name lookup: 512 prints as 512 and is
    // looked up as -512.
    return format("%d %s", (int)status, brizel_status_name(-status));
}

std::string call_text(const cap_record &r)
{
    capture_call_body c;
    std::vector<uint8_t> b;
    if (!r.call(&c, &b))
        return "a call record cut short";
    const char *name = cap_call_name(c.call);
    switch (c.call) {
    case REC_INIT:
        return format("%s()", name);
    case REC_OPEN:
        return format("%s(index %d, share %d, open_ref %d)", name, c.arg[0], c.arg[1], c.arg[2]);
    case REC_CLOSE:
        return format("%s(0x%X)", name, (unsigned)c.arg[0]);
    case REC_IOCTL:
        return format("%s(0x%X, %s 0x%08X, %s)", name, (unsigned)c.arg[0], ioctl_name(c.arg[1]),
                      (unsigned)c.arg[1], c.arg[2] ? "block" : "null") +
               block_text(b);
    case REC_READ:
        return format("%s(0x%X, %s, len 0x%X)", name, (unsigned)c.arg[0],
                      c.arg[2] ? "buffer" : "null", (unsigned)c.arg[1]);
    default:
        return format("call %u", c.call);
    }
}

std::string return_text(const cap_record &r)
{
    capture_return_body h;
    std::vector<uint8_t> b;
    if (!r.ret(&h, &b))
        return "a return record cut short";
    std::string s = format("%s returned ", cap_call_name(h.call));
    // A positive status from an open is the new handle, so it is shown in hex and no status name
    // is looked up. Zero and negative values take the status path below.
    if (h.call == REC_OPEN && h.status > 0)
        return s + format("handle 0x%X", (unsigned)h.status);
    s += format("%d %s", (int)h.status, status_text(h.status).c_str());
    return s + (h.call == REC_READ ? (b.empty() ? "" : text_of(b)) : block_text(b));
}

std::string plx_text(const cap_record &r)
{
    capture_plx_body p;
    std::vector<uint8_t> d;
    if (!r.plx(&p, &d))
        return "a PLX record cut short";
    std::string name = cap_plx_name(p.function), st = plx_status(p.status);
    switch (p.function) {
    case PLXSIM_API_VERSION:
        // The version is packed one part to a byte, so 0x070205 shows as 7.2.5.
        return format("%s() = %s, %u.%u.%u", name.c_str(), st.c_str(), p.arg[0] >> 16 & 0xFF,
                      p.arg[0] >> 8 & 0xFF, p.arg[0] & 0xFF);
    case PLXSIM_DEVICE_FIND: {
        std::string s = format("%s(index %u) = %s", name.c_str(), p.arg[0], st.c_str());
        // The size test must come before d[5] to d[7] are read. The three bytes are packed high to
        // low, so 02 00 01 becomes 0x020001 for cap_location_text.
        if (p.status == 512 && d.size() >= 8)
            s += ", " + cap_location_text(d[5] << 16 | d[6] << 8 | d[7]);
        return s;
    }
    case PLXSIM_PCI_REGISTER_READ:
        return format("%s(offset 0x%02X) = %s, 0x%08X", name.c_str(), p.arg[0], st.c_str(),
                      p.arg[1]);
    case PLXSIM_PCI_BAR_PROPERTIES:
        return format("%s(BAR%u) = %s, size 0x%X", name.c_str(), p.arg[0], st.c_str(), p.arg[1]);
    case PLXSIM_PCI_BAR_MAP:
        return format("%s(BAR%u) = %s%s", name.c_str(), p.arg[0], st.c_str(),
                      p.arg[1] ? "" : ", no address");
    case PLXSIM_PCI_BAR_UNMAP:
        if (p.arg[0] == 0xFFFFFFFFu)
            return format("%s(a BAR not known) = %s", name.c_str(), st.c_str());
        return format("%s(BAR%u) = %s", name.c_str(), p.arg[0], st.c_str());
    case PLXSIM_INTERRUPT_ENABLE:
    case PLXSIM_INTERRUPT_DISABLE:
        return p.arg[1] ? format("%s(every source) = %s", name.c_str(), st.c_str())
                        : format("%s(sources 0x%02X) = %s", name.c_str(), p.arg[0], st.c_str());
    case PLXSIM_NOTIFICATION_REGISTER_FOR:
        return format("%s(sources 0x%02X) = %s", name.c_str(), p.arg[0], st.c_str());
    case PLXSIM_NOTIFICATION_WAIT:
        // The time-out is 64 bits split over two arguments, low half first. Both halves must be
        // all ones to mean no time-out; a low half of all ones alone is an ordinary number of
        // milliseconds.
        if (p.arg[0] == 0xFFFFFFFFu && p.arg[1] == 0xFFFFFFFFu)
            return format("%s(no time-out) = %s", name.c_str(), st.c_str());
        return format("%s(%llu ms) = %s", name.c_str(),
                      (unsigned long long)p.arg[1] << 32 | p.arg[0], st.c_str());
    case PLXSIM_NOTIFICATION_STATUS:
        return format("%s() = %s, sources 0x%02X", name.c_str(), st.c_str(), p.arg[0]);
    default:
        return format("%s() = %s", name.c_str(), st.c_str());
    }
}

std::string reg_text(const cap_record &r)
{
    capture_reg_body g;
    if (!r.reg(&g))
        return "a register record cut short";
    std::string name;
    // The definition is rebuilt from BAR, width and offset and compared whole, so an access of
    // another width than the table's gets no name.
    uint32_t def = BRIZEL_REG_DEF(BRIZEL_SPACE_BAR(g.bar), g.width, g.offset);
    for (int i = 0; i < k_reg_name_count; i++)
        if (k_reg_names[i].def == def)
            name = format(" (%s)", k_reg_names[i].name);
    // Two hex digits per byte: a 2-byte access shows at least four. A width of 0 is padded to
    // eight digits like a 4-byte one.
    int digits = 2 * (g.width ? g.width : 4);
    bool read = g.access == REC_REG_READ;
    return format("BAR%u %s %u-bit at 0x%02X%s%s0x%0*X", g.bar, read ? "read" : "write",
                  8 * g.width, g.offset, name.c_str(), read ? " = " : ": ", digits, g.value);
}

std::string note_text(const cap_record &r)
{
    capture_note_body n;
    if (!r.note(&n))
        return "a note cut short";
    if (n.note == CAPTURE_NOTE_END)
        return "the session ended: the library unloaded";
    if (n.note == CAPTURE_NOTE_LIMIT)
        return format("the capture reached its limit, %llu records not written",
                      (unsigned long long)n.dropped);
    return format("note %u", n.note);
}

} // namespace

std::string replay_record_text(const cap_session &s, const cap_record &r, uint64_t start_ns)
{
    std::string what;
    switch (r.kind) {
    case CAPTURE_RECORD_SESSION: what = "the session began"; break;
    case CAPTURE_RECORD_CALL: what = call_text(r); break;
    case CAPTURE_RECORD_RETURN: what = return_text(r); break;
    case CAPTURE_RECORD_PLX: what = plx_text(r); break;
    case CAPTURE_RECORD_REG: what = reg_text(r); break;
    case CAPTURE_RECORD_NOTE: what = note_text(r); break;
    default: what = format("a record of kind %u", r.kind); break;
    }
    // Times are unsigned, so a record stamped before the start would wrap to a huge figure; it
    // shows as 0.000 instead.
    double ms = r.time_ns >= start_ns ? (double)(r.time_ns - start_ns) / 1e6 : 0.0;
    return format("%10.3f ms  thread %-7u %-8s ", ms, (unsigned)r.thread,
                  cap_location_text(s.location(r.interface)).c_str()) +
           what;
}
