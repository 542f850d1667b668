// brizelctl capture show: a capture as lines a test engineer reads, one per
// record, or counted; shared by the command and the reader's fuzz target.
#ifndef BRIZELCTL_CAPTURE_SHOW_H
#define BRIZELCTL_CAPTURE_SHOW_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture_cmd.h"

// The whole show: the sections' lines (or their summaries) on out, a refused
// selection or a capture that stops early on err. Returns the exit code.
int show_capture(const capture_args &a, const cap_file &f, FILE *out, FILE *err);

constexpr size_t SHOW_NO_RECORD = SIZE_MAX;


// What a section's records tell beyond each one alone.
struct show_section {
    const cap_session *s = nullptr;
    // By interface: the board's registry index, or -1 for a device the load
    // did not attach and for the library's interface.
    std::vector<int32_t> board_of;
    // By record: for a return, the record of its call; else SHOW_NO_RECORD.
    std::vector<size_t> call_of;
    std::string api; // "7.2.5", from the first PlxPci_ApiVersion; "" when none
};

void show_prepare(const cap_session &s, show_section *x);

// The section's two header lines: the session, and its boards.
std::string show_header(const show_section &x, size_t number);
std::string show_boards(const show_section &x);
// One record's line, and what it is about alone ("brizel_qor_open(index 0, ...)"),
// by its kind.
std::string show_line(const show_section &x, size_t record);
std::string show_what(const show_section &x, size_t record);
std::string show_call_text(const cap_record &r);
std::string show_return_text(const show_section &x, size_t record);
std::string show_plx_text(const cap_record &r);
std::string show_reg_text(const cap_record &r);
std::string show_note_text(const cap_record &r);
// The counts of the selected records, in place of their lines.
void show_summary(const show_section &x, const std::vector<size_t> &selected, FILE *out);

// --board: a PCI location or a registry index.
enum class board_by { any, index, location };
struct show_board {
    board_by by = board_by::any;
    uint32_t index = 0;
    int32_t location = -1;
};
// "" when text is one, else the message.
std::string show_board_parse(const std::string &text, show_board *out);
// The section's interface of that board, or -1 when the section has none.
int32_t show_board_interface(const show_section &x, const show_board &b);

// Texts: bytes from the file with every unprintable one as \xNN, a time from
// the section's start in ms ("   12.345678"), a date by the system's clock.
std::string show_printable(const std::string &text);
std::string show_ms(int64_t ns);
std::string show_ms_text(int64_t ns); // "12.345678", not padded
std::string show_date(uint64_t utc_ns);
int64_t show_since_start(const cap_session &s, const cap_record &r);
std::string show_interface(const cap_session &s, uint32_t interface);
std::string show_handle(int32_t handle); // the information device's by name
std::string show_call_status(uint8_t call, int32_t status);
std::string show_plx_status(int32_t status);
// The IOCTL a code names: "BRIZEL_IOCTL_REG_READ", else "IOCTL 0x12345678".
std::string show_ioctl(int32_t code);

#endif
