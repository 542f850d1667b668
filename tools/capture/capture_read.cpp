/*
 * Turns the bytes of a pcapng capture into sessions of records. cap_read loads a file and hands it
 * to cap_parse, which empties the result and lets a reader walk the blocks from the start. A
 * section header opens a session, and the interface and packet blocks after it fill that session,
 * whose first packet must be the session record. If that record says the section is a ring, the
 * walk becomes a scan once the kept start is passed. The end of either path sorts the records by
 * sequence number; their bodies stay raw until a cap_record method decodes them.
 */
#include "capture_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Copies through memcpy because the bytes may lie at any alignment; the value comes out in the
// host's byte order.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A whole block at `at`: its type and length, both lengths agreeing.
bool whole_block(const uint8_t *data, size_t size, size_t at, uint32_t *type, uint32_t *length)
{
    // Needs at <= size, or the unsigned subtraction would wrap and let the reads below run past
    // the data.
    if (size - at < PCAPNG_MIN_BLOCK)
        return false;
    *type = get32(data + at);
    *length = get32(data + at + 4);
    if (*length < PCAPNG_MIN_BLOCK || *length % 4 != 0 || *length > size - at)
        return false;
    // The closing copy of the length is what lets the ring scan tell a block from leftover bytes.
    return get32(data + at + *length - 4) == *length;
}

// The options of a block, from `at` to the block's closing length.
void options(const uint8_t *p, const uint8_t *end,
             void (*take)(uint16_t code, const std::string &value, void *arg), void *arg)
{
    // Both ends lie on 4-byte steps within the block, so a padded value that fits ends at most on
    // end.
    while (end - p >= 4) {
        uint16_t code = get16(p), length = get16(p + 2);
        if (code == PCAPNG_OPT_END || (size_t)(end - p - 4) < length)
            return;
        take(code, std::string(reinterpret_cast<const char *>(p + 4), length), arg);
        // Values are padded to 4 bytes but their length is not: a length of 5 takes 8, so p moves
        // by 12.
        p += 4 + ((length + 3u) & ~3u);
    }
}

// The state of one pass over the data. section points into out->sessions, so it holds only until
// the next session is added; session_seen and origin describe that same section.
struct reader {
    const uint8_t *data;
    size_t size;
    cap_file *out;
    std::string *why;
    cap_session *section = nullptr;
    bool session_seen = false;
    size_t origin = 0; // of the section being read

    // Returns false so that a caller can store the reason and give up in one statement.
    bool fail(const std::string &reason)
    {
        *why = reason;
        return false;
    }

    bool section_header(size_t at, uint32_t length)
    {
        // 28 is the 24 bytes before the options plus the closing length, so the option range below
        // cannot be negative.
        if (length < 28 || get32(data + at + 8) != PCAPNG_BYTE_ORDER)
            return fail("the section header at byte " + std::to_string(at) +
                        " is damaged or big-endian");
        out->sessions.emplace_back();
        // Growing the vector may move the sessions, so the pointer is taken anew after each
        // addition.
        section = &out->sessions.back();
        // Makes each section's first packet prove itself as a session record again.
        session_seen = false;
        // The callback is a plain function pointer and can capture nothing, so the session travels
        // through arg.
        options(data + at + 24, data + at + length - 4,
                [](uint16_t code, const std::string &value, void *arg) {
                    auto *s = static_cast<cap_session *>(arg);
                    if (code == PCAPNG_SHB_OS)
                        s->os_name = value;
                    else if (code == PCAPNG_SHB_USERAPPL)
                        s->application = value;
                },
                section);
        return true;
    }

    void interface(size_t at, uint32_t length)
    {
        std::string name;
        if (length >= 20)
            options(data + at + 16, data + at + length - 4,
                    [](uint16_t code, const std::string &value, void *arg) {
                        if (code == PCAPNG_IF_NAME)
                            *static_cast<std::string *>(arg) = value;
                    },
                    &name);
        // A block without a name still adds an empty one, because packets refer to interfaces by
        // their position here.
        section->interfaces.push_back(name);
    }

    bool session_record(const cap_record &r)
    {
        if (r.body.size() < sizeof(capture_session_body))
            return fail("the session record is cut short");
        // The head is copied before it is checked, but session_seen stays false until the magic
        // and version have passed.
        memcpy(&section->head, r.body.data(), sizeof section->head);
        if (section->head.magic != CAPTURE_MAGIC)
            return fail("the first record is no session record of this library");
        // Only the major number must match; another minor number is accepted.
        if (section->head.major != CAPTURE_FORMAT_MAJOR)
            return fail("format version " + std::to_string(section->head.major) + "." +
                        std::to_string(section->head.minor) + ": this reader takes " +
                        std::to_string(CAPTURE_FORMAT_MAJOR) + ".x");
        size_t p = sizeof(capture_session_body);
        std::string *texts[] = {&section->version, &section->plx_file};
        // Each text is a 16-bit length and then its bytes: a text of 3 moves p by 5. A text that
        // is missing or cut stays empty, and the record is still accepted.
        for (std::string *t : texts) {
            if (r.body.size() - p < 2)
                break;
            uint16_t n = get16(r.body.data() + p);
            if (r.body.size() - p - 2 < n)
                break;
            t->assign(reinterpret_cast<const char *>(r.body.data() + p + 2), n);
            p += 2 + n;
        }
        session_seen = true;
        return true;
    }

    // An Enhanced Packet Block: false for a reason to give up on the file.
    bool packet(size_t at, uint32_t length)
    {
        // This minimum also keeps the subtractions in the next two checks from wrapping.
        if (length < PCAPNG_EPB_HEADER + 4 + CAPTURE_RECORD_HEADER)
            return fail("a packet block at byte " + std::to_string(at) + " is too short");
        uint32_t captured = get32(data + at + 20);
        if (captured < CAPTURE_RECORD_HEADER || captured > length - PCAPNG_EPB_HEADER - 4)
            return fail("a packet block at byte " + std::to_string(at) + " is damaged");
        const uint8_t *rec = data + at + PCAPNG_EPB_HEADER;
        capture_record_header h;
        memcpy(&h, rec, sizeof h);
        // The record may be shorter than the captured bytes; what follows it is ignored.
        if (h.length > captured - CAPTURE_RECORD_HEADER)
            return fail("a record at byte " + std::to_string(at) + " is longer than its block");
        cap_record r;
        r.interface = get32(data + at + 8);
        // The high half comes first: 1 and then 5 give 4294967301.
        r.time_ns = (uint64_t)get32(data + at + 12) << 32 | get32(data + at + 16);
        r.kind = h.kind;
        r.thread = h.thread;
        r.seq = h.seq;
        r.offset = at;
        r.body.assign(rec + CAPTURE_RECORD_HEADER, rec + CAPTURE_RECORD_HEADER + h.length);
        if (!session_seen) {
            if (r.kind != CAPTURE_RECORD_SESSION)
                return fail("the section does not begin with a session record");
            if (!session_record(r))
                return false;
        }
        if (r.kind == CAPTURE_RECORD_NOTE) {
            capture_note_body note;
            // A note too short to decode sets nothing here but is still kept as a record.
            if (r.note(&note)) {
                // Both flags stay set once a note has set them, while dropped takes the count of
                // the latest note read.
                section->ended |= note.note == CAPTURE_NOTE_END;
                section->full |= note.note == CAPTURE_NOTE_LIMIT;
                section->dropped = note.dropped;
            }
        }
        section->records.push_back(std::move(r));
        return true;
    }

    bool block(size_t at, uint32_t type, uint32_t length)
    {
        if (type == PCAPNG_SHB)
            return section_header(at, length);
        // Packets and interfaces need a session to go into, so nothing may come before the first
        // section header.
        if (section == nullptr)
            return fail("not a pcapng file: it does not begin with a section header");
        if (type == PCAPNG_IDB)
            interface(at, length);
        else if (type == PCAPNG_EPB)
            return packet(at, length);
        return true; // padding and blocks of other kinds
    }

    // A ring left as it was: after its kept start, blocks in ring order,
    // found by scanning past the one its last lap cut.
    bool ring(size_t from, size_t end)
    {
        // Block lengths are multiples of 4, so steps of 4 stay in line with block starts. Passing
        // end as the size keeps a block from reaching beyond the ring, and whole blocks other than
        // packets are stepped over.
        for (size_t at = from; at < end;) {
            uint32_t type, length;
            if (!whole_block(data, end, at, &type, &length)) {
                at += 4;
                continue;
            }
            if (type == PCAPNG_EPB && !packet(at, length))
                return false;
            at += length;
        }
        return true;
    }

    bool run()
    {
        // Comes before any access, since an empty vector may give a null data pointer.
        if (size == 0)
            return fail("the file is empty");
        size_t at = 0;
        while (at < size) {
            // A ring as its process left it ends the file: the rest is its ring.
            if (in_ring() && at >= origin + section->head.head_bytes)
                return ring_then_finish();
            uint32_t type, length;
            if (!whole_block(data, size, at, &type, &length)) {
                // Tells a capture cut in its first block from a file of another kind.
                if (section == nullptr && size - at >= 4 && get32(data + at) == PCAPNG_SHB)
                    return fail("the file ends inside its section header");
                if (section == nullptr)
                    return fail("not a pcapng file: it does not begin with a section header");
                // A ring's kept start that the file does not hold whole
                // stops where it is cut, as a linear section does.
                if (in_ring() && origin + section->head.head_bytes <= size)
                    return ring_then_finish();
                // This is no failure: the records read so far are kept, and finish decides whether
                // they are enough.
                out->stopped = "a block at byte " + std::to_string(at) +
                               " is not whole (written by a process that ended in its middle?): "
                               "read up to it";
                break;
            }
            // Set before the block is handled, because head_bytes is counted from the section's
            // first byte.
            if (type == PCAPNG_SHB)
                origin = at;
            if (!block(at, type, length))
                return false;
            at += length;
        }
        return finish();
    }

    // The form counts only after session_record has accepted the head.
    bool in_ring() const
    {
        return section && session_seen && section->head.form == CAPTURE_FORM_RING;
    }

    // Reads the ring up to its size or the file's end, whichever is first. With origin 0,
    // head_bytes 4096 and ring_bytes 65536, a file of 10000 bytes is scanned from 4096 to 10000.
    bool ring_then_finish()
    {
        size_t from = origin + section->head.head_bytes;
        size_t end = std::min(size, from + (size_t)section->head.ring_bytes);
        return from <= end && ring(from, end) && finish();
    }

    bool finish()
    {
        if (out->sessions.empty() || !session_seen)
            return fail(out->sessions.empty() ? "the file holds no section"
                                              : "the section holds no session record");
        // A ring's blocks may lie as 1, 7, 8, 5, 6 and become 1, 5, 6, 7, 8. Equal numbers keep
        // their file order.
        for (cap_session &s : out->sessions)
            std::stable_sort(s.records.begin(), s.records.end(),
                             [](const cap_record &a, const cap_record &b) { return a.seq < b.seq; });
        size_t records = 0;
        for (const cap_session &s : out->sessions)
            records += s.records.size();
        if (records == 0)
            return fail("the file holds no records");
        return true;
    }
};

// Takes the last four bytes of the head as the count of bytes that follow it, so head must be at
// least 4. With a head of 24 and a count of 10, bytes 24 to 33 are copied. A null block only
// checks that they are there.
bool copy_block(const std::vector<uint8_t> &body, size_t head, std::vector<uint8_t> *block)
{
    if (body.size() < head)
        return false;
    uint32_t n = get32(body.data() + head - 4);
    if (body.size() - head < n)
        return false;
    if (block)
        block->assign(body.begin() + (long)head, body.begin() + (long)(head + n));
    return true;
}

} // namespace

// Fills head before the block is checked, so head may be written even when the result is false.
bool cap_record::call(capture_call_body *head, std::vector<uint8_t> *block) const
{
    if (kind != CAPTURE_RECORD_CALL || body.size() < sizeof *head)
        return false;
    memcpy(head, body.data(), sizeof *head);
    return copy_block(body, sizeof *head, block);
}

// Works as call does, for the return kind; block may be null when only the head is wanted.
bool cap_record::ret(capture_return_body *head, std::vector<uint8_t> *block) const
{
    if (kind != CAPTURE_RECORD_RETURN || body.size() < sizeof *head)
        return false;
    memcpy(head, body.data(), sizeof *head);
    return copy_block(body, sizeof *head, block);
}

bool cap_record::plx(capture_plx_body *head, std::vector<uint8_t> *data) const
{
    if (kind != CAPTURE_RECORD_PLX || body.size() < sizeof *head)
        return false;
    memcpy(head, body.data(), sizeof *head);
    return copy_block(body, sizeof *head, data);
}

// This kind has a fixed body with no counted bytes after it; any surplus is ignored.
bool cap_record::reg(capture_reg_body *out) const
{
    if (kind != CAPTURE_RECORD_REG || body.size() < sizeof *out)
        return false;
    memcpy(out, body.data(), sizeof *out);
    return true;
}

// Also used by the reader itself, to set the session's flags while parsing.
bool cap_record::note(capture_note_body *out) const
{
    if (kind != CAPTURE_RECORD_NOTE || body.size() < sizeof *out)
        return false;
    memcpy(out, body.data(), sizeof *out);
    return true;
}

int32_t cap_session::location(uint32_t interface) const
{
    if (interface == 0 || interface >= interfaces.size())
        return -1;
    unsigned bus, slot, function;
    char extra;
    // extra catches trailing text: "01:00.0" converts three fields and gives 65536, while
    // "01:00.0x" converts four and gives -1.
    if (sscanf(interfaces[interface].c_str(), "%2x:%2x.%1x%c", &bus, &slot, &function, &extra) != 3)
        return -1;
    return (int32_t)(bus << 16 | slot << 8 | function);
}

bool cap_parse(const uint8_t *data, size_t size, cap_file *out, std::string *why)
{
    *out = cap_file{};
    // On failure out may hold the sessions read so far, so only a true result makes it complete.
    reader r{data, size, out, why};
    return r.run();
}

bool cap_read(const std::string &path, cap_file *out, std::string *why)
{
    // Binary mode keeps the bytes unchanged, as lengths and offsets depend on them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::string("cannot be read (") + strerror(errno) + ")";
        return false;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cap_parse(bytes.data(), bytes.size(), out, why);
}

// The call number is the index, so the order of names matters; 0 and numbers from 6 give "?".
const char *cap_call_name(uint8_t call)
{
    static const char *const names[] = {"?", "brizel_qor_init", "brizel_qor_open",
                                        "brizel_qor_close", "brizel_qor_ioctl", "brizel_qor_read"};
    return call < 6 ? names[call] : "?";
}

const char *cap_plx_name(uint8_t function)
{
    // Indexed by function number: a new name goes at its number's place, and the bound of 14 must
    // grow with it.
    static const char *const names[] = {
        "PlxPci_ApiVersion",       "PlxPci_DeviceFind",         "PlxPci_DeviceOpen",
        "PlxPci_DeviceClose",      "PlxPci_PciRegisterRead",    "PlxPci_PciBarProperties",
        "PlxPci_PciBarMap",        "PlxPci_PciBarUnmap",        "PlxPci_InterruptEnable",
        "PlxPci_InterruptDisable", "PlxPci_NotificationRegisterFor", "PlxPci_NotificationWait",
        "PlxPci_NotificationStatus", "PlxPci_NotificationCancel"};
    return function < 14 ? names[function] : "PlxPci_?";
}

std::string cap_location_text(int32_t location)
{
    if (location < 0)
        return "library";
    char text[16];
    // Undoes the packing of cap_session::location: 65536 becomes "01:00.0".
    snprintf(text, sizeof text, "%02X:%02X.%X", (unsigned)location >> 16 & 0xFFu,
             (unsigned)location >> 8 & 0xFFu, (unsigned)location & 0xFFu);
    return text;
}
