// The five calls' records as lines: arguments, statuses, and the IOCTL blocks
// decoded, registers and wait events by name.
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "capture/show.h"

namespace {

// Puts the driver calls and their returns into words, with the IOCTL blocks decoded.
// show_call_text and show_return_text decode the record, then hand any block to block_text, where
// form_of chooses a layout from the IOCTL code and the size. That choice is the only bounds check:
// word reads four bytes at an offset without testing it, so a decoder may run only on a block of
// the size form_of demands. A return carries no IOCTL code, so it is taken from the call that the
// section's call_of points to.
uint32_t word(const std::vector<uint8_t> &block, size_t at)
{
    uint32_t v;
    memcpy(&v, block.data() + at, 4);
    return v;
}

const char *space_name(uint32_t space)
{
    static const char *const names[] = {"BAR0", "BAR1", "BAR2", "BAR3",
                                        "BAR4", "BAR5", "configuration", "alternate"};
    // The mask keeps the index within the eight names whatever the file holds.
    return names[space & 7];
}

// A named register by its name, any other definition by its fields.
std::string reg_def_text(uint32_t def)
{
    // The whole definition has to match, size included, so a known offset with another size falls
    // through to the fields below.
    for (int i = 0; i < k_reg_name_count; i++)
        if (k_reg_names[i].def == def)
            return k_reg_names[i].name;
    char text[80];
    snprintf(text, sizeof text, "0x%08X (%s, %u bytes at 0x%04X)", (unsigned)def,
             space_name(BRIZEL_REG_DEF_SPACE(def)), (unsigned)BRIZEL_REG_DEF_SIZE(def),
             (unsigned)BRIZEL_REG_DEF_OFFSET(def));
    return text;
}

std::string reg_req_text(const std::vector<uint8_t> &b)
{
    // Three dwords: definition at 0, value at 4, mask at 8. The block must hold 12 bytes, which
    // form_of has tested.
    return "reg_req {" + reg_def_text(word(b, 0)) + ", value " + hex(word(b, 4), 8) + ", mask " +
           hex(word(b, 8), 8) + "}";
}

std::string with_names(const std::string &value, const std::string &names)
{
    return names.empty() ? value : value + " (" + names + ")";
}

// Whether a block came with the call or with its return. Only the wait request's time field reads
// differently between the two.
enum class direction { in, out };

// The time-out a wait asks for goes in; a wait with one gives back its elapsed time.
std::string wait_req_text(const std::vector<uint8_t> &b, direction way, bool wait_event)
{
    // The request is seven dwords, at offsets 0 to 24, hence the 28 bytes form_of asks for.
    uint32_t flags = word(b, 0), main = word(b, 4), board = word(b, 8);
    std::string text = "wait_req {flags ";
    // Zero is written out before completion_name is asked. Flags it calls "unknown" are shown in
    // hex, so their bits are not lost.
    if (flags == 0)
        text += "0";
    else if (strcmp(completion_name(flags), "unknown") != 0)
        text += completion_name(flags);
    else
        text += hex(flags, 8);
    text += ", main " + with_names(hex(main, 2), main_names(main)) + ", board " +
            with_names(hex(board, 8), board_names(board));
    // The two spare dwords appear only when one of them is nonzero, and then both are shown.
    if (word(b, 12) != 0 || word(b, 16) != 0)
        text += ", spare " + hex(word(b, 12), 8) + " " + hex(word(b, 16), 8);
    // The same dword has two meanings: 250 in a call is "timeout 250 ms", but in the return of a
    // wait event it is "elapsed 250 ms". The returns of the other wait IOCTLs keep "timeout".
    uint32_t ms = word(b, 20);
    text += ms == 0                                  ? ", no timeout"
            : way == direction::out && wait_event ? ", elapsed " + std::to_string(ms) + " ms"
                                                     : ", timeout " + std::to_string(ms) + " ms";
    return text + ", count " + std::to_string(word(b, 24)) + "}";
}

std::string number_text(int32_t value)
{
    if (value == BRIZEL_GET)
        return "-1 (get)";
    // 0 to 9 look the same in decimal and hex, so they stand alone. Larger and negative values get
    // the hex as well, the negative ones as their 32-bit pattern.
    if (value >= 0 && value < 10)
        return std::to_string(value);
    return std::to_string(value) + " (" + hex((uint32_t)value, 1) + ")";
}

std::string bytes_text(const std::vector<uint8_t> &b)
{
    // The full size comes first, since only the first 16 bytes are listed; the dots mark a longer
    // block.
    std::string text = std::to_string(b.size()) + " bytes:";
    for (size_t i = 0; i < b.size() && i < 16; i++) {
        char byte[8];
        snprintf(byte, sizeof byte, " %02X", b[i]);
        text += byte;
    }
    return b.size() > 16 ? text + " ..." : text;
}

enum class block_form { reg_req, wait_req, number, bytes };

// By the code when it is known: its block is of that size; by the size alone
// for a return whose call is not in the capture.
block_form form_of(bool code_known, int32_t code, size_t size)
{
    // A known code does not do away with the size test: a register read with a 4-byte block is
    // shown as bytes, where the same block without a code would be taken for a number.
    if (code_known) {
        switch (code) {
        case BRIZEL_IOCTL_REG_READ:
        case BRIZEL_IOCTL_REG_WRITE:
        case BRIZEL_IOCTL_REG_MODIFY: return size == 12 ? block_form::reg_req : block_form::bytes;
        case BRIZEL_IOCTL_WAIT_EVENT:
        case BRIZEL_IOCTL_WAIT_CANCEL:
        case BRIZEL_IOCTL_WAIT_STATUS:
            return size == 28 ? block_form::wait_req : block_form::bytes;
        default: return size == 4 ? block_form::number : block_form::bytes;
        }
    }
    return size == 12 ? block_form::reg_req : size == 28 ? block_form::wait_req
                                            : size == 4  ? block_form::number
                                                         : block_form::bytes;
}

std::string block_text(bool code_known, int32_t code, const std::vector<uint8_t> &b,
                       direction way)
{
    switch (form_of(code_known, code, b.size())) {
    case block_form::reg_req: return reg_req_text(b);
    case block_form::wait_req:
        // Without the code a 28-byte block cannot be tied to a wait event, so its time is not
        // called elapsed.
        return wait_req_text(b, way, code_known && code == BRIZEL_IOCTL_WAIT_EVENT);
    case block_form::number: return number_text((int32_t)word(b, 0));
    case block_form::bytes: break;
    }
    return bytes_text(b);
}

} // namespace

std::string show_call_text(const cap_record &r)
{
    capture_call_body c;
    std::vector<uint8_t> block;
    if (!r.call(&c, &block))
        return "call record, damaged (" + std::to_string(r.body.size()) + " bytes)";
    std::string name = cap_call_name(c.call);
    switch (c.call) {
    case CAPTURE_INIT: return name + "()";
    case CAPTURE_OPEN:
        return name + "(index " + std::to_string(c.arg[0]) +
               (c.arg[0] == BRIZEL_INFO_INDEX ? " (information device)" : "") + ", share " +
               std::to_string(c.arg[1]) + ", open_ref " + std::to_string(c.arg[2]) + ")";
    case CAPTURE_CLOSE: return name + "(" + show_handle(c.arg[0]) + ")";
    case CAPTURE_IOCTL: {
        std::string text = name + "(" + show_handle(c.arg[0]) + ", " + show_ioctl(c.arg[1]);
        // A zero arg[2] means the caller passed no block. A block that was passed but has no bytes
        // in the record adds nothing to the line.
        if (c.arg[2] == 0)
            text += ", NULL";
        else if (!block.empty())
            text += ", " + block_text(true, c.arg[1], block, direction::in);
        return text + ")";
    }
    case CAPTURE_READ:
        return name + "(" + show_handle(c.arg[0]) + ", len " + std::to_string(c.arg[1]) +
               (c.arg[2] == 0 ? ", buf NULL" : "") + ")";
    default: break;
    }
    return "call " + std::to_string(c.call) + " (" + std::to_string(c.arg[0]) + ", " +
           std::to_string(c.arg[1]) + ", " + std::to_string(c.arg[2]) + ")";
}

std::string show_return_text(const show_section &x, size_t i)
{
    const cap_record &r = x.s->records[i];
    capture_return_body ret;
    std::vector<uint8_t> block;
    if (!r.ret(&ret, &block))
        return "return record, damaged (" + std::to_string(r.body.size()) + " bytes)";
    // A call number outside the five is shown as a number and not looked up.
    std::string name = ret.call >= CAPTURE_INIT && ret.call <= CAPTURE_READ
                           ? cap_call_name(ret.call)
                           : "call " + std::to_string(ret.call);
    // Needs the section's call_of filled in for this index. A return whose call is not in the
    // capture has no entry, and so loses the IOCTL's name and the time taken.
    const cap_record *entry = x.call_of[i] != SHOW_NO_RECORD ? &x.s->records[x.call_of[i]]
                                                             : nullptr;
    // Zeroed because arg[1] is handed to block_text below even when no call was decoded.
    capture_call_body c{};
    // All three must hold: a call found, its record whole, and the return an IOCTL's. Otherwise
    // the block is read by its size alone.
    bool code_known = entry && entry->call(&c, nullptr) && ret.call == CAPTURE_IOCTL;
    if (code_known)
        name += " " + show_ioctl(c.arg[1]);
    std::string text = name + " returns " + show_call_status(ret.call, ret.status);
    if (ret.call == CAPTURE_IOCTL && !block.empty())
        text += ", " + block_text(code_known, c.arg[1], block, direction::out);
    // Needs only the call's time stamp, so a call whose body is damaged still gives the duration.
    if (entry)
        text += ", after " + show_ms_text((int64_t)(r.time_ns - entry->time_ns)) + " ms";
    return text;
}
