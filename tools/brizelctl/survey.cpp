// What the PLX driver reports beside what the library took. A board is the
// device that reads as it does (board_place.cpp); a device with a BRIZEL
// board's IDs that no board is, nor may be among devices alike, is one the
// library did not take, and this run's log of the load says why.
#include <algorithm>

#include "brizel_qor.h"
#include "json.h"
#include "survey.h"

namespace {

// Joins three sources into one survey: the PLX driver's list of PCI devices, the boards the
// library opens by index, and the library's log text of this run. survey_run gathers them and
// classify then gives each device its fate. The results hold pointers into scan.devices, so the
// scan must stay in place and unchanged while they are in use. The text, JSON and warning
// functions work from the finished survey. Handles opened here stay open until survey_close, which
// leaves the session's own handles alone.
void open_boards(session *s, survey *sv)
{
    for (int index = 0; index < BRIZEL_MAX_BOARDS; index++) {
        board_seen b;
        b.index = index;
        // A slot the session already holds is surveyed through that handle instead of a second
        // open; own is what later keeps survey_close from closing it.
        for (const held_board &h : s->held)
            if (h.index == index) {
                b.handle = h.handle;
                b.own = true;
                b.exclusive = h.exclusive;
            }
        if (!b.own) {
            int h = brizel_qor_open(index, 1, 1);
            // Boards fill the registry from slot 0 without gaps.
            if (h == BRIZEL_E_NODEV)
                return;
            // Other failures are recorded and the loop goes on, so a busy slot 1 does not hide
            // slot 2. Such an entry keeps handle 0, which survey_close skips.
            if (h < 0) {
                b.state = h == BRIZEL_E_BUSY ? board_state::busy : board_state::open_failed;
                b.status = h;
                sv->boards.push_back(b);
                continue;
            }
            b.handle = h;
        }
        // Only a board that answers is looked up in the scan. A silent one is still recorded with
        // its handle, so that it gets closed.
        if (!board_answers(b.handle, &b.why_silent)) {
            b.state = board_state::silent;
        } else {
            int st = board_place_find(sv->scan, b.handle, &b.place);
            if (st < 0) {
                b.state = board_state::unreadable;
                b.status = st;
            }
        }
        sv->boards.push_back(b);
    }
}

// Compares addresses, not contents, so d must point into the same scan that the board's place was
// found in.
bool is_board_of(const board_seen &b, const pci_device *d)
{
    return b.place.device == d ||
           std::find(b.place.alike.begin(), b.place.alike.end(), d) != b.place.alike.end();
}

void classify(survey *sv)
{
    // Stays empty when no log was found; devices not taken then simply have no log lines.
    load_causes causes;
    if (sv->log_found)
        load_causes_read(sv->log_text, &causes);
    for (const pci_device &d : sv->scan.devices) {
        device_seen ds;
        // Points at the scan's own element, which is why the loop takes d by reference: the
        // address of a copy would dangle after the round.
        ds.device = &d;
        // Tested first, so that pci_identify judges only a configuration whose read succeeded.
        if (d.read_status != 0) {
            ds.fate = device_fate::unreadable;
        } else if (pci_identify(d.config) == pci_match::other_subsystem) {
            ds.fate = device_fate::other_subsystem;
        } else if (pci_identify(d.config) == pci_match::other_bridge) {
            ds.fate = device_fate::other_bridge;
        } else {
            // Every matching board is collected, in index order, since devices that read alike
            // cannot be told apart and may each name the same boards.
            for (const board_seen &b : sv->boards)
                if (is_board_of(b, &d))
                    ds.boards.push_back(b.index);
            ds.fate = ds.boards.empty() ? device_fate::not_taken : device_fate::taken;
        }
        if (ds.fate == device_fate::not_taken) {
            // Lines that name this PLX index win. Without any, the device gets the lines that name
            // no index, so several devices may repeat the same ones.
            auto own = causes.by_index.find(d.index);
            ds.log_lines = own != causes.by_index.end() ? own->second : causes.rest;
        }
        sv->devices.push_back(ds);
    }
}

// Gives "board 0", "board 0 or 1" or "board 0, 1 or 2". An empty list would leave a bare "board ",
// but classify sets taken only when there is at least one board.
std::string boards_text(const std::vector<int> &boards)
{
    std::string text = "board ";
    for (size_t i = 0; i < boards.size(); i++)
        text += (i == 0 ? "" : i + 1 == boards.size() ? " or " : ", ") + std::to_string(boards[i]);
    return text;
}

const char *fate_name(device_fate f)
{
    switch (f) {
    case device_fate::taken: return "taken";
    case device_fate::not_taken: return "not_taken";
    case device_fate::other_subsystem: return "other_subsystem";
    case device_fate::other_bridge: return "other_bridge";
    case device_fate::unreadable: return "unreadable";
    }
    return "";
}

void print_device_lines(const device_seen &d)
{
    printf("  %s\n    %s\n", pci_device_heading(*d.device).c_str(), device_fate_text(d).c_str());
}

} // namespace

void survey_run(session *s, survey_depth depth, survey *sv)
{
    pci_scan_run(&sv->scan);
    // The library's log stream is one of the C runtime this tool shares.
    fflush(nullptr);
    // Read before open_boards, so what the survey's own opens may log is not part of log_text. A
    // non-empty nowhere means that no log is kept, and the read is skipped.
    sv->log_found = s->watch.nowhere.empty() && run_log_read(s->watch, &sv->log_path,
                                                             &sv->log_text);
    // Without this step boards stays empty, and classify reports each readable device with a
    // BRIZEL board's IDs as not taken.
    if (depth == survey_depth::boards)
        open_boards(s, sv);
    classify(sv);
}

void survey_close(survey *sv)
{
    for (board_seen &b : sv->boards) {
        if (!b.own && b.handle > 0) {
            int st = brizel_qor_close(b.handle);
            if (st < 0)
                report_failure("close board " + std::to_string(b.index), st);
        }
        // Cleared even after a failed close, so a second call closes nothing twice.
        b.handle = 0;
    }
}

size_t survey_count(const survey &sv, device_fate fate)
{
    size_t n = 0;
    for (const device_seen &d : sv.devices)
        n += d.fate == fate;
    return n;
}

// Boards that are busy, failed to open or could not be read are not counted, and so raise no
// warning.
size_t survey_silent(const survey &sv)
{
    size_t n = 0;
    for (const board_seen &b : sv.boards)
        n += b.state == board_state::silent;
    return n;
}

std::string device_fate_text(const device_seen &d)
{
    switch (d.fate) {
    case device_fate::taken: return "taken: " + boards_text(d.boards);
    case device_fate::not_taken: return "a BRIZEL board, not taken";
    case device_fate::other_subsystem:
    case device_fate::other_bridge: return "not taken: " + pci_why_not(d.device->config);
    case device_fate::unreadable: return "not taken: its IDs cannot be read";
    }
    return "";
}

std::vector<std::string> device_list_lines(const survey &sv, const char *prefix,
                                           const char *board_note, bars_shown bars)
{
    std::vector<std::string> lines;
    const pci_scan &scan = sv.scan;
    // Without the PLX driver, or behind another API version, there is nothing to list.
    if (scan.end != scan_end::complete && scan.end != scan_end::find_failed)
        return lines;
    size_t n = scan.devices.size();
    // When the scan failed before its first device, neither line is added and only the failure
    // line at the end appears.
    if (n == 0 && scan.end == scan_end::complete)
        lines.push_back(std::string(prefix) + "the PLX driver reports no PCI device");
    else if (n > 0)
        lines.push_back(std::string(prefix) + "the PLX driver reports " + std::to_string(n) +
                        " PCI device" + (n == 1 ? "" : "s") + ":");
    for (const device_seen &d : sv.devices) {
        lines.push_back("  " + pci_device_heading(*d.device));
        // With no configuration read there are no BARs to show, so the heading stands alone.
        if (d.fate == device_fate::unreadable)
            continue;
        // A board_note takes precedence over the log lines, which are then left out altogether.
        if (d.fate != device_fate::not_taken)
            lines.push_back("    " + device_fate_text(d));
        else if (board_note)
            lines.push_back("    a BRIZEL board, not taken: " + std::string(board_note));
        else if (d.log_lines.empty())
            lines.push_back("    a BRIZEL board, not taken: the library's log below says why");
        else
            lines.push_back("    a BRIZEL board, not taken; the library's log says why:");
        if (d.fate == device_fate::not_taken && !board_note)
            for (const std::string &line : d.log_lines)
                lines.push_back("      " + line);
        if (bars == bars_shown::no)
            continue;
        // If the sizes cannot be had, null is passed on below rather than this array, whose zeros
        // would pass for real sizes.
        uint32_t sizes[PCI_BARS] = {};
        int st = pci_bar_sizes(*d.device, sizes);
        for (int bar = 0; bar < PCI_BARS; bar++)
            lines.push_back("    " + bar_text(bar, pci_bar_view(d.device->config,
                                                                st == 0 ? sizes : nullptr, bar),
                                              bar_size_unknown(st)));
    }
    // The count of devices found doubles as the number of the one that failed: after devices 0 to
    // 2 the line names device 3. The PLX status is negated only to look up its name.
    if (scan.end == scan_end::find_failed)
        lines.push_back(std::string(prefix) + "the PLX driver could not list device " +
                        std::to_string(n) + ": status " + std::to_string(scan.status) + " (" +
                        status_text(-scan.status) + ")");
    return lines;
}

void survey_print_others(const survey &sv)
{
    if (survey_count(sv, device_fate::other_subsystem) == 0)
        return;
    printf("other devices of a supported bridge:\n");
    for (const device_seen &d : sv.devices)
        if (d.fate == device_fate::other_subsystem)
            print_device_lines(d);
}

std::vector<std::string> survey_hints(const survey &sv)
{
    std::vector<std::string> hints;
    if (survey_count(sv, device_fate::not_taken) > 0)
        hints.push_back(k_hint_not_attached);
    if (survey_silent(sv) > 0)
        hints.push_back(k_hint_silent);
    return hints;
}

// Prints nothing and returns EXIT_OK unless a device was not taken or a board is silent; either
// one alone gives EXIT_LEFT_OUT.
int survey_warn(const session *s, const survey &sv)
{
    size_t refused = survey_count(sv, device_fate::not_taken), silent = survey_silent(sv);
    if (refused == 0 && silent == 0)
        return EXIT_OK;
    for (const board_seen &b : sv.boards)
        if (b.state == board_state::silent)
            say("brizelctl: warning: board %d does not answer: %s; it may have been removed or "
                "lost power\n",
                b.index, b.why_silent.c_str());
    if (refused > 0)
        say("brizelctl: warning: the library did not take %u device%s with a BRIZEL board's "
            "IDs:\n",
            (unsigned)refused, refused == 1 ? "" : "s");
    for (const device_seen &d : sv.devices) {
        if (d.fate != device_fate::not_taken)
            continue;
        say("  %s\n", pci_device_heading(*d.device).c_str());
        for (const std::string &line : d.log_lines)
            say("%s\n", line.c_str());
    }
    // The log is mentioned only for devices not taken: its path if it was read, else the reason it
    // is not kept, else that it was not found. Silent boards alone print none of these.
    if (refused > 0 && sv.log_found)
        say("brizelctl: log: %s\n", sv.log_path.c_str());
    else if (refused > 0 && !s->watch.nowhere.empty())
        say("brizelctl: the library's log is not kept: %s\n", s->watch.nowhere.c_str());
    else if (refused > 0)
        say("brizelctl: the library's log of this run was not found\n");
    for (const std::string &hint : survey_hints(sv))
        say("brizelctl: hint: %s\n", hint.c_str());
    return EXIT_LEFT_OUT;
}

std::string bar_size_unknown(int status)
{
    return status == 0 ? "" : "size not known: PLX status " + std::to_string(status);
}

// A BAR of kind none has just its number and kind. For the others, size is null when unknown, and
// size_unknown then gives the reason.
void bars_json(json *j, const pci_config &c, const uint32_t *sizes, const std::string &size_unknown)
{
    json_array(j, "bars");
    for (int bar = 0; bar < PCI_BARS; bar++) {
        bar_view v = pci_bar_view(c, sizes, bar);
        json_object(j);
        json_int(j, "bar", bar);
        json_string(j, "kind", v.kind == bar_kind::io ? "io" : bar_kind_name(v.kind));
        if (v.kind != bar_kind::none) {
            json_int(j, "address", v.address);
            json_string(j, "address_hex", hex(v.address, 8));
            if (v.size_known)
                json_int(j, "size", v.size);
            else
                json_null(j, "size");
            if (!v.size_known)
                json_string(j, "size_unknown", size_unknown);
        }
        json_end_object(j);
    }
    json_end_array(j);
}

void device_json(json *j, const device_seen &d, bars_shown bars)
{
    const pci_device &p = *d.device;
    json_object(j);
    json_int(j, "plx_index", p.index);
    json_string(j, "location", pci_location(p));
    // The IDs come from the configuration space, so a failed read puts its status in their place.
    if (p.read_status != 0) {
        json_int(j, "read_status", p.read_status);
        json_string(j, "read_status_name", status_text(-p.read_status));
    } else {
        json_string(j, "ids", pci_id_pair(p.config.ids));
        json_string(j, "subsystem", pci_id_pair(p.config.subsystem));
    }
    json_string(j, "fate", fate_name(d.fate));
    json_array(j, "boards");
    for (int b : d.boards)
        json_int(j, nullptr, b);
    json_end_array(j);
    json_string(j, "why", device_fate_text(d));
    if (d.fate == device_fate::not_taken)
        json_strings(j, "log_lines", d.log_lines);
    if (bars == bars_shown::yes && p.read_status == 0) {
        uint32_t sizes[PCI_BARS] = {};
        int st = pci_bar_sizes(p, sizes);
        bars_json(j, p.config, st == 0 ? sizes : nullptr, bar_size_unknown(st));
    }
    json_end_object(j);
}

// Writes members into an object that the caller has already opened. The arrays appear even when
// empty and log becomes null when there is none, so the members are the same in each run. Devices
// that were taken, unreadable or behind another bridge are left out.
void survey_json(json *j, const survey &sv, bars_shown bars)
{
    json_array(j, "not_taken");
    for (const device_seen &d : sv.devices)
        if (d.fate == device_fate::not_taken)
            device_json(j, d, bars);
    json_end_array(j);
    json_array(j, "not_answering");
    for (const board_seen &b : sv.boards)
        if (b.state == board_state::silent) {
            json_object(j);
            json_int(j, "index", b.index);
            json_string(j, "why", b.why_silent);
            json_end_object(j);
        }
    json_end_array(j);
    json_array(j, "other_devices");
    for (const device_seen &d : sv.devices)
        if (d.fate == device_fate::other_subsystem)
            device_json(j, d, bars);
    json_end_array(j);
    json_strings(j, "hints", survey_hints(sv));
    if (sv.log_found)
        json_string(j, "log", sv.log_path);
    else
        json_null(j, "log");
}
