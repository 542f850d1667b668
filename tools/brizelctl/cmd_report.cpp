// report: one text to attach to a problem report. It reads and never writes:
// the versions, the platform, the information text, each board's place, IDs,
// BARs and registers, every PCI device that the PLX driver reports with its
// BARs and why it was or was not taken, and this run's log from its header on.
#include <cstdio>
#include <cstring>

#include "brizel_qor.h"
#include "brizelctl.h"
#include "json.h"
#include "os/os_bus.h"
#include "os/os_sys.h"
#include "survey.h"

namespace {

// read_log() searches for this text to find where the run's log starts, so it must match the
// header as it stands in the log.
const char *const LOG_HEADER = "BRIZEL Driver Interface Library";

// A result of 0 or less from os_sys_plx_file() means there is no path to show, and the buffer is
// then not read.
std::string plx_file()
{
    char path[1024];
    return os_sys_plx_file(path, sizeof path) > 0 ? path : "not known";
}

// Which PLX library this process is bound to, the library's and the tool's alike.
void print_heading(const std::string &library_version)
{
    printf("brizelctl report\n");
    // The pointer size gives the width of this process: 8 bytes make 64-bit. report_failed_init()
    // passes "init failed" in place of a version.
    printf("library: %s, %u-bit (brizelctl %s)\n", library_version.c_str(),
           (unsigned)(8 * sizeof(void *)), BRIZEL_QOR_VERSION_STRING);
    printf("PLX platform: %s (%s)\n", os_bus_bind() ? "simulated" : "kit", plx_file().c_str());
}

// The BAR sizes of the board's device, as the library took them; not known
// where the board's place is not.
struct bar_sizes {
    // While this is false, callers pass nullptr in place of size, so that the zeros are not shown
    // as real sizes.
    bool known = false;
    std::string why_not;
    uint32_t size[PCI_BARS] = {};
};

// st stays 0 when there is no device, so known has to test both. why_not is filled in either case
// and has meaning only while known is false.
bar_sizes sizes_of(const board_place &p)
{
    bar_sizes b;
    int st = p.device ? pci_bar_sizes(*p.device, b.size) : 0;
    b.known = p.device && st == 0;
    b.why_not = !p.device ? "size not known" : bar_size_unknown(st);
    return b;
}

// A register that the report reads: its value, or the library's refusal.
struct reg_value {
    std::string name;
    uint32_t def = 0;
    // 0 when the read succeeded, else the negative status. value may be shown only when this is 0.
    int status = 0;
    uint32_t value = 0;
};

// The registers that the bring-up checklist reads, and the last register of
// each region the library maps, which tells the size it took.
std::vector<reg_value> read_registers(int handle, const bar_sizes &sizes)
{
    std::vector<reg_value> regs;
    for (int i = 0; i < k_reg_name_count; i++)
        regs.push_back({k_reg_names[i].name, k_reg_names[i].def, 0, 0});
    if (sizes.known) {
        // The last register starts its own width before the end: a BAR0 of 512 bytes is read at
        // 508, 0x1FC. The lower test keeps the subtraction from wrapping, and the upper one leaves
        // out offsets above 0xFFFF.
        uint32_t bar0 = sizes.size[0], bar2 = sizes.size[2];
        if (bar0 >= 4 && bar0 - 4 <= 0xFFFF)
            regs.push_back({"BAR0 " + hex(bar0 - 4, 2), BRIZEL_REG_DEF(0, 4, bar0 - 4), 0, 0});
        // BAR2 is probed with a single byte, so its last register is at size - 1, for example 0xFF
        // in 256 bytes.
        if (bar2 >= 1 && bar2 - 1 <= 0xFFFF)
            regs.push_back({"BAR2 " + hex(bar2 - 1, 2), BRIZEL_REG_DEF(2, 1, bar2 - 1), 0, 0});
    }
    // A refusal is recorded with its register and the loop goes on, so one bad register does not
    // cost the report the others.
    for (reg_value &r : regs) {
        reg_req req = {r.def, 0, 0};
        int st = brizel_qor_ioctl(handle, BRIZEL_IOCTL_REG_READ, &req);
        // A status above 0 is no failure and is stored as 0, so that the printing code needs only
        // one test.
        r.status = st < 0 ? st : 0;
        r.value = req.value;
    }
    return regs;
}

// The width follows the definition: a 2-byte register gives four digits.
std::string reg_hex(const reg_value &r)
{
    return hex(r.value, 2 * (int)BRIZEL_REG_DEF_SIZE(r.def));
}

// What the report holds of one board, read once for the text and the JSON alike.
struct board_report {
    // Points into the survey's list of boards, so the survey must outlive this and its list must
    // not change until the report is printed.
    const board_seen *b = nullptr;
    int handle = 0; // the one read through, closed since
    // Negative when the type could not be read; type then holds no answer.
    int type_status = 0;
    int32_t type = 0;
    bar_sizes sizes;
    std::vector<reg_value> regs;
};

// Must run before survey_close(), as it reads through the board's open handle. Of a board that is
// not open it keeps only the link and the handle.
board_report read_board(const board_seen &b)
{
    board_report r;
    r.b = &b;
    r.handle = b.handle;
    if (b.state != board_state::open)
        return r;
    // Holds the query's name on the way in and the board's type on the way out.
    r.type = BRIZEL_QUERY_BOARD_TYPE;
    int st = brizel_qor_ioctl(b.handle, BRIZEL_IOCTL_QUERY, &r.type);
    r.type_status = st < 0 ? st : 0;
    r.sizes = sizes_of(b.place);
    r.regs = read_registers(b.handle, r.sizes);
    return r;
}

// Its configuration and registers would read as all ones: no values.
void print_board(const board_report &r)
{
    const board_seen &b = *r.b;
    printf("== board %d\n", b.index);
    // Each state but open prints its one reason and returns, since read_board() has collected no
    // registers, sizes or type for it.
    switch (b.state) {
    case board_state::silent:
        printf("not answering: %s; it may have been removed or lost power\n",
               b.why_silent.c_str());
        return;
    case board_state::open_failed:
        printf("open failed: %d (%s)\n", b.status, status_text(b.status).c_str());
        return;
    case board_state::busy: printf("busy: open without sharing\n"); return;
    case board_state::unreadable:
        printf("configuration space not readable: %d (%s)\n", b.status,
               status_text(b.status).c_str());
        return;
    case board_state::open: break;
    }
    const board_place &p = b.place;
    printf("location: %s%s\n", board_location(p).c_str(),
           p.why_unknown.empty() ? "" : (" (" + p.why_unknown + ")").c_str());
    printf("IDs: %s, subsystem %s\n", pci_id_pair(p.config.ids).c_str(),
           pci_id_pair(p.config.subsystem).c_str());
    // A failed type query costs only this line; the BARs and registers are still printed.
    if (r.type_status < 0)
        printf("type: not known: %d (%s)\n", r.type_status, status_text(r.type_status).c_str());
    else
        printf("handle: %s, type: %s\n", hex((uint32_t)r.handle, 4).c_str(),
               hex((uint32_t)r.type, 2).c_str());
    // All the BARs are shown even without sizes: the view then gets nullptr, and why_not supplies
    // the reason.
    for (int bar = 0; bar < PCI_BARS; bar++)
        printf("%s\n", bar_text(bar, pci_bar_view(p.config, r.sizes.known ? r.sizes.size : nullptr,
                                                  bar),
                                r.sizes.why_not)
                           .c_str());
    printf("registers:\n");
    for (const reg_value &reg : r.regs)
        if (reg.status < 0)
            printf("  %-18s refused: %d (%s)\n", reg.name.c_str(), reg.status,
                   status_text(reg.status).c_str());
        else
            printf("  %-18s %s\n", reg.name.c_str(), reg_hex(reg).c_str());
}

// These names are part of the JSON output. The first three are spelled as in the list command, so
// a change must be made in both places.
const char *board_state_name(board_state st)
{
    switch (st) {
    case board_state::open: return "open";
    case board_state::busy: return "busy";
    case board_state::silent: return "not_answering";
    case board_state::open_failed: return "open_failed";
    case board_state::unreadable: return "unreadable";
    }
    return "";
}

// The keys depend on the state. A board that is not open gets its index and state, and a reason or
// status where there is one; the rest follows only for an open board.
void board_json(json *j, const board_report &r)
{
    const board_seen &b = *r.b;
    json_object(j);
    json_int(j, "index", b.index);
    json_string(j, "state", board_state_name(b.state));
    if (b.state == board_state::silent)
        json_string(j, "why", b.why_silent);
    if (b.state == board_state::open_failed || b.state == board_state::unreadable) {
        json_int(j, "status", b.status);
        json_string(j, "status_name", status_text(b.status));
    }
    // The object must be closed before this early return, or what follows would be nested inside
    // it.
    if (b.state != board_state::open) {
        json_end_object(j);
        return;
    }
    const board_place &p = b.place;
    if (p.device)
        json_string(j, "location", pci_location(*p.device));
    else
        json_null(j, "location");
    if (!p.why_unknown.empty())
        json_string(j, "location_unknown", p.why_unknown);
    json_string(j, "ids", pci_id_pair(p.config.ids));
    json_string(j, "subsystem", pci_id_pair(p.config.subsystem));
    json_int(j, "handle", r.handle);
    json_string(j, "handle_hex", hex((uint32_t)r.handle, 4));
    // A type that could not be read is written as null with its status beside it, so a reader
    // never takes the query's own number for a type.
    if (r.type_status < 0) {
        json_null(j, "type");
        json_int(j, "type_status", r.type_status);
        json_string(j, "type_status_name", status_text(r.type_status));
    } else {
        json_int(j, "type", r.type);
        json_string(j, "type_hex", hex((uint32_t)r.type, 2));
    }
    bars_json(j, p.config, r.sizes.known ? r.sizes.size : nullptr, r.sizes.why_not);
    json_array(j, "registers");
    for (const reg_value &reg : r.regs) {
        json_object(j);
        json_string(j, "name", reg.name);
        json_int(j, "definition", reg.def);
        // A refused register stays in the list with a null value and the reason, so the names are
        // the same whether or not the read worked.
        if (reg.status < 0) {
            json_null(j, "value");
            json_int(j, "status", reg.status);
            json_string(j, "status_name", status_text(reg.status));
        } else {
            json_int(j, "value", reg.value);
            json_string(j, "value_hex", reg_hex(reg));
        }
        json_end_object(j);
    }
    json_end_array(j);
    json_end_object(j);
}

// This run's log from its header on; found says whether there is one.
struct run_log {
    // Empty when the log was found; print_log() and log_json() decide by this alone whether path
    // and lines count.
    std::string why_none; // "not kept: ...", or that it was not found
    std::string path;
    std::vector<std::string> lines;
};

// The library's log stream is one of the C runtime this tool shares; flushing
// every stream puts what the library has logged so far into the file.
run_log read_log(const log_watch &w)
{
    fflush(nullptr);
    run_log l;
    std::string text;
    // A log that is deliberately not kept is told apart from one that should exist but was not
    // found.
    if (!w.nowhere.empty()) {
        l.why_none = "not kept: " + w.nowhere;
        return l;
    }
    if (!run_log_read(w, &l.path, &text)) {
        l.why_none = "this run's log was not found";
        return l;
    }
    // Whatever stands before the header is cut off. Without a header the whole text is kept, as a
    // log with too much in it is more use than none.
    size_t start = text.find(LOG_HEADER);
    if (start == std::string::npos)
        start = 0;
    for (size_t at = start; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Lines may end in CR LF; the search stops at the line feed, so the carriage return is
        // taken off here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines are kept, so the report shows the log's own layout.
        l.lines.push_back(line);
        at = end + 1;
    }
    return l;
}

void print_log(const run_log &l)
{
    if (!l.why_none.empty()) {
        printf("== log: %s\n", l.why_none.c_str());
        return;
    }
    printf("== log: %s\n", l.path.c_str());
    for (const std::string &line : l.lines)
        printf("%s\n", line.c_str());
}

void log_json(json *j, const run_log &l)
{
    json_object(j, "log");
    if (l.why_none.empty()) {
        json_string(j, "file", l.path);
        json_strings(j, "lines", l.lines);
    } else {
        // A missing log gives a null file and the reason under "missing", with no "lines" key.
        json_null(j, "file");
        json_string(j, "missing", l.why_none);
    }
    json_end_object(j);
}

void print_devices(const survey &sv)
{
    printf("== PCI devices\n");
    std::vector<std::string> lines = device_list_lines(sv, "", nullptr, bars_shown::yes);
    // An empty list is taken as a failed scan, and the driver's status is shown in its place.
    if (lines.empty())
        printf("not listed: the PLX driver did not list its devices (status %d)\n",
               sv.scan.status);
    for (const std::string &line : lines)
        printf("%s\n", line.c_str());
}

void devices_json(json *j, const survey &sv)
{
    json_object(j, "pci_devices");
    json_bool(j, "complete", sv.scan.end == scan_end::complete);
    if (sv.scan.end != scan_end::complete)
        json_int(j, "status", sv.scan.status);
    json_array(j, "devices");
    // Devices are written even if the scan did not complete, so "complete" tells whether the list
    // can be relied on as whole.
    for (const device_seen &d : sv.devices)
        device_json(j, d, bars_shown::yes);
    json_end_array(j);
    json_end_object(j);
}

void library_json(json *j, const std::string &version)
{
    json_object(j, "library");
    // An empty version means that it is not known, as after a failed start, and is written as
    // null.
    if (version.empty())
        json_null(j, "version");
    else
        json_string(j, "version", version);
    json_int(j, "bits", (long long)(8 * sizeof(void *)));
    json_end_object(j);
}

} // namespace

int run_report(session *s, const command &c)
{
    std::string info;
    // Read first: without the information text there is no report, and the return comes before any
    // board is opened.
    int rc = info_read(&info);
    if (rc != EXIT_OK)
        return rc;
    survey sv;
    survey_run(s, survey_depth::boards, &sv);
    std::vector<board_report> boards;
    // All the board reads happen here, between the survey and its close. Printing afterwards works
    // from the stored results, so text and JSON show the same readings.
    for (const board_seen &b : sv.boards)
        boards.push_back(read_board(b));
    survey_close(&sv);
    // Read after the boards are closed, so that the log includes what the library wrote while they
    // were surveyed, read and closed.
    run_log log = read_log(s->watch);
    std::string version = text_value(info, "version: ");
    if (c.json) {
        json j;
        json_begin(&j, s, "report");
        library_json(&j, version);
        platform_json(&j);
        information_json(&j, info);
        // The text is given whole as well as split into keys, because the split drops lines
        // without ": ".
        json_string(&j, "information_text", info);
        json_array(&j, "boards");
        for (const board_report &r : boards)
            board_json(&j, r);
        json_end_array(&j);
        devices_json(&j, sv);
        log_json(&j, log);
        json_print(&j);
        return EXIT_OK;
    }
    print_heading(version);
    printf("== information device\n%s", info.c_str());
    for (const board_report &r : boards)
        print_board(r);
    print_devices(sv);
    print_log(log);
    return EXIT_OK;
}

// The report when the library did not start: the survey goes only as far as the PCI devices, and
// there is no information text and no board section. The device list and the log remain.
void report_failed_init(session *s, const command &c, size_t mark)
{
    survey sv;
    survey_run(s, survey_depth::devices, &sv);
    run_log log = read_log(s->watch);
    if (c.json) {
        json j;
        json_begin(&j, s, "report");
        library_json(&j, "");
        platform_json(&j);
        devices_json(&j, sv);
        log_json(&j, log);
        // The error joins the same document, so a JSON reader gets the report and the failure
        // together.
        json_error(&j, mark, EXIT_LIBRARY);
        json_print(&j);
        return;
    }
    print_heading("init failed");
    print_devices(sv);
    print_log(log);
    fflush(stdout);
}
