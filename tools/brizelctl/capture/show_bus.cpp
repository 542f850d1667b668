// What crossed the two doors as lines: the PLX calls with their statuses and
// the fields that matter, and the register accesses by register name.
#include <cinttypes>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/show.h"
#include "plx/plx_api.h"

namespace {

// The sources byte of an interrupt record, lowest bit first; bits 2..3 hold
// the local interrupt's number.
std::string sources_text(uint32_t sources)
{
    // Order here is the order in the text. The last two rows have no source name, so a stray 0x40
    // still shows, as "bit6".
    static const struct {
        uint32_t bit;
        const char *name;
    } bits[] = {{PLX_INT_PCI_MAIN, "pci"}, {PLX_INT_PCI_ABORT, "pci-abort"},
                {PLX_INT_LOCAL_MASK, "local"}, {PLX_INT_DMA_0, "dma0"},
                {PLX_INT_DMA_1, "dma1"},  {0x40, "bit6"}, {0x80, "bit7"}};
    std::string text;
    for (const auto &b : bits) {
        if (!(sources & b.bit))
            continue;
        // One side has to be a std::string, since two character pointers cannot be added.
        text += (text.empty() ? "" : " ") + std::string(b.name);
        // The local row is a two-bit field and not a flag: the division moves it down to a plain
        // number, so with bits 2..3 holding 2 the text is "local2".
        if (b.bit == PLX_INT_LOCAL_MASK)
            text += std::to_string((sources & PLX_INT_LOCAL_MASK) / PLX_INT_LOCAL_1);
    }
    return text.empty() ? "none" : text;
}

std::string address_text(const std::vector<uint8_t> &data)
{
    // Fewer than eight bytes cannot hold the address, and the copy below would read past the end.
    if (data.size() < 8)
        return "?";
    uint64_t address;
    memcpy(&address, data.data(), 8);
    char text[24];
    snprintf(text, sizeof text, "0x%" PRIX64, address);
    return text;
}

std::string bar_text(uint32_t bar)
{
    // All ones stands for a BAR that is not known, and would otherwise print as BAR4294967295.
    return bar == 0xFFFFFFFFu ? "BAR ?" : "BAR" + std::to_string(bar);
}

std::string timeout_text(uint32_t low, uint32_t high)
{
    // The cast comes before the shift, as shifting a 32-bit value by 32 is undefined. A high half
    // of 1 and a low half of 0 give 4294967296 ms.
    uint64_t ms = (uint64_t)high << 32 | low;
    return ms == PLX_TIMEOUT_INFINITE ? "infinite" : std::to_string(ms) + " ms";
}

// What the function was passed, before the status, and what it gave back.
void plx_fields(const capture_plx_body &p, const std::vector<uint8_t> &data, std::string *in,
                std::string *out)
{
    // Most results mean something only when the call succeeded. On any other status out stays
    // empty and show_plx_text ends the line at the status, while the input is shown either way.
    bool ok = p.status == PLX_STATUS_OK;
    switch (p.function) {
    case CAPTURE_PLX_API_VERSION:
        if (ok)
            *out = std::to_string(p.arg[0] >> 16 & 0xFF) + "." +
                   std::to_string(p.arg[0] >> 8 & 0xFF) + "." + std::to_string(p.arg[0] & 0xFF);
        break;
    case CAPTURE_PLX_DEVICE_FIND:
        *in = " index " + std::to_string(p.arg[0]);
        // Bytes 5 to 7 are read, so the length is tested along with the status.
        if (ok && data.size() >= 8)
            *out = cap_location_text(data[5] << 16 | data[6] << 8 | data[7]);
        break;
    case CAPTURE_PLX_PCI_REGISTER_READ: {
        char offset[16];
        snprintf(offset, sizeof offset, " offset 0x%02X", (unsigned)p.arg[0]);
        *in = offset;
        if (ok)
            *out = "value " + hex(p.arg[1], 8);
        break;
    }
    case CAPTURE_PLX_PCI_BAR_PROPERTIES:
        *in = " " + bar_text(p.arg[0]);
        if (ok)
            *out = "size " + hex(p.arg[1], 1);
        break;
    case CAPTURE_PLX_PCI_BAR_MAP:
        *in = " " + bar_text(p.arg[0]);
        // A call can succeed and still record a zero in arg[1]; that is told apart from a mapped
        // address, which comes from the data bytes.
        if (ok)
            *out = p.arg[1] ? "at " + address_text(data) : "no address";
        break;
    case CAPTURE_PLX_PCI_BAR_UNMAP: *in = " " + bar_text(p.arg[0]) + " at " + address_text(data); break;
    case CAPTURE_PLX_INTERRUPT_ENABLE:
    // A nonzero arg[1] covers every source, and the mask in arg[0] is then not shown.
    case CAPTURE_PLX_INTERRUPT_DISABLE:
        *in = p.arg[1] ? " every source" : " " + sources_text(p.arg[0]);
        break;
    case CAPTURE_PLX_NOTIFICATION_REGISTER_FOR: *in = " " + sources_text(p.arg[0]); break;
    // The time waited is given whatever the status, as a wait that failed or timed out also took
    // time.
    case CAPTURE_PLX_NOTIFICATION_WAIT:
        *in = " timeout " + timeout_text(p.arg[0], p.arg[1]);
        *out = "after " + show_ms_text(p.duration_ns) + " ms";
        break;
    case CAPTURE_PLX_NOTIFICATION_STATUS:
        if (ok)
            *out = "fired " + sources_text(p.arg[0]);
        break;
    default: break;
    }
}

// Matches on BAR and offset alone, so an access of an unusual width still gets the register's
// name, and the first match in the table wins. A null return makes show_reg_text print the place
// as BAR and offset.
const char *reg_name_in(uint32_t bar, uint32_t offset)
{
    for (int i = 0; i < k_reg_name_count; i++) {
        uint32_t def = k_reg_names[i].def;
        if (BRIZEL_REG_DEF_SPACE(def) == bar && BRIZEL_REG_DEF_OFFSET(def) == offset)
            return k_reg_names[i].name;
    }
    // The bridge's register that the library writes when it stops a board's interrupts.
    if (bar == 0 && offset == 0x0C)
        return "BAR0 endian descriptor";
    return nullptr;
}

} // namespace

std::string show_plx_text(const cap_record &r)
{
    capture_plx_body p;
    std::vector<uint8_t> data;
    if (!r.plx(&p, &data))
        return "PLX record, damaged (" + std::to_string(r.body.size()) + " bytes)";
    std::string name = cap_plx_name(p.function);
    // This name is the placeholder for a function without one, so the number is added to tell such
    // records apart.
    if (name == "PlxPci_?")
        name += " (function " + std::to_string(p.function) + ")";
    std::string in, out;
    plx_fields(p, data, &in, &out);
    // A version call that succeeded reads as the name, a colon, the status, then ", 7.2.5";
    // without a result the comma goes too.
    return name + in + ": " + show_plx_status(p.status) + (out.empty() ? "" : ", " + out);
}

std::string show_reg_text(const cap_record &r)
{
    capture_reg_body g;
    if (!r.reg(&g))
        return "register record, damaged (" + std::to_string(r.body.size()) + " bytes)";
    // "read " carries a space to be as long as "write", which keeps the names after it in one
    // column.
    std::string access = g.access == CAPTURE_REG_READ    ? "read "
                         : g.access == CAPTURE_REG_WRITE ? "write"
                                                    : "access " + std::to_string(g.access);
    const char *name = reg_name_in(g.bar, g.offset);
    char where[32];
    snprintf(where, sizeof where, "BAR%u+0x%02X", (unsigned)g.bar, (unsigned)g.offset);
    // Only widths 1, 2 and 4 are turned into bits and set the digits: width 2 gives "16 bits" and
    // asks for four. Any other, such as 3, shows as "width 3" with eight digits asked for, so no
    // part of the value is hidden.
    bool sized = g.width == 1 || g.width == 2 || g.width == 4;
    std::string width = sized ? std::to_string(g.width * 8) + " bits"
                              : "width " + std::to_string(g.width);
    return access + " " + (name ? name : where) + ", " + width + ": " +
           hex(g.value, sized ? g.width * 2 : 8);
}

std::string show_note_text(const cap_record &r)
{
    capture_note_body n;
    if (!r.note(&n))
        return "note record, damaged (" + std::to_string(r.body.size()) + " bytes)";
    switch (n.note) {
    case CAPTURE_NOTE_END: return "note: the session ended (the library unloaded)";
    case CAPTURE_NOTE_LIMIT:
        // The note is made by the first record past the limit, before any is dropped.
        return "note: the capture reached its limit, nothing follows" +
               (n.dropped ? "; " + std::to_string(n.dropped) + " records not written"
                          : std::string());
    default: break;
    }
    return "note " + std::to_string(n.note);
}

// The index must be a valid one into the section's records, as it is not checked. A return is
// passed on by index and not by record because its text needs the call it answers, found through
// the section.
std::string show_what(const show_section &x, size_t i)
{
    const cap_record &r = x.s->records[i];
    switch (r.kind) {
    case CAPTURE_RECORD_SESSION: return "session record";
    case CAPTURE_RECORD_CALL: return show_call_text(r);
    case CAPTURE_RECORD_RETURN: return show_return_text(x, i);
    case CAPTURE_RECORD_PLX: return show_plx_text(r);
    case CAPTURE_RECORD_REG: return show_reg_text(r);
    case CAPTURE_RECORD_NOTE: return show_note_text(r);
    default: break;
    }
    // A kind not listed above still gets a line, with its body's size and no attempt to decode it.
    return "record of kind " + std::to_string(r.kind) + ", " + std::to_string(r.body.size()) +
           " bytes";
}

std::string show_line(const show_section &x, size_t i)
{
    const cap_record &r = x.s->records[i];
    char thread[16];
    snprintf(thread, sizeof thread, "%7" PRIu32, r.thread);
    std::string where = show_interface(*x.s, r.interface);
    // Short names are padded so that the next column lines up. The test matters: resize on a
    // longer name would cut it.
    if (where.size() < 7)
        where.resize(7, ' ');
    return show_ms(show_since_start(*x.s, r)) + " " + thread + "  " + where + "  " +
           show_what(x, i);
}
