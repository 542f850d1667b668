// Reading a capture file (docs/capture.md): its sections, each a load, with
// their interfaces and records, for brizelctl capture and its tests.
#ifndef BRIZEL_CAPTURE_READ_H
#define BRIZEL_CAPTURE_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/os_capture_format.h"

struct cap_record {
    uint32_t interface = 0;
    uint64_t time_ns = 0; // since 1970
    uint8_t kind = 0;     // capture_record_kind
    uint32_t thread = 0;
    uint64_t seq = 0;
    std::vector<uint8_t> body;
    size_t offset = 0; // of its block in the file

    // The body as its kind reads it; false when it is too short to be one.
    bool call(capture_call_body *head, std::vector<uint8_t> *block) const;
    bool ret(capture_return_body *head, std::vector<uint8_t> *block) const;
    bool plx(capture_plx_body *head, std::vector<uint8_t> *data) const;
    bool reg(capture_reg_body *out) const;
    bool note(capture_note_body *out) const;
};

struct cap_session {
    capture_session_body head{};
    std::string version;  // the library's
    std::string plx_file; // the PLX library's file
    std::string os_name, application; // the section header's
    std::vector<std::string> interfaces; // names, by interface number
    std::vector<cap_record> records;     // in the order of their sequence numbers
    bool ended = false; // its end note was read
    bool full = false;  // it reached its limit
    uint64_t dropped = 0;
    // The PCI location of an interface (bus << 16 | slot << 8 | function),
    // -1 for the library's or one not named as a location.
    int32_t location(uint32_t interface) const;
};

struct cap_file {
    std::vector<cap_session> sessions;
    // Empty when the file ends at a whole block; else why reading stopped
    // early (a block half written, as a killed process leaves its last).
    std::string stopped;
};

// False when the bytes are no capture this reader can read, with the reason
// ("not a pcapng file", "format version 2.0: this reader takes 1.x", ...).
bool cap_parse(const uint8_t *data, size_t size, cap_file *out, std::string *why);
bool cap_read(const std::string &path, cap_file *out, std::string *why);

// Names, for messages and listings.
const char *cap_call_name(uint8_t call);      // "brizel_qor_ioctl"
const char *cap_plx_name(uint8_t function);   // "PlxPci_NotificationWait"
std::string cap_location_text(int32_t location); // "01:00.0"

#endif
