// A failed init ends as -19 whatever the cause; the library's log of the run
// says which. The tool shows that run's cause lines, where the log is, the
// PCI devices that the PLX driver reports with why none of them was taken,
// and a hint read off the load's own messages. A load that took some boards
// but not others says of each device it refused why, in lines of its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "brizelctl.h"
#include "survey.h"

namespace fs = std::filesystem;

const char *const k_hint_not_attached =
    "a BRIZEL board was found but could not be attached: the lines above say why; "
    "'brizelctl report' shows its BARs";
const char *const k_hint_silent =
    "check the board's seat and power, then run 'brizelctl list' as a new invocation, whose "
    "init takes the boards anew";

namespace {

struct hint {
    const char *marker;
    const char *text;
};

// In this order: the load's last message, "No devices loaded.", is always
// there, and its hint depends on the devices (no_board_hint).
const hint k_hints[] = {
    {"Device driver not loaded!",
     "the PLX driver is not loaded: start the kit's driver, then run 'plx_list', which lists "
     "the PCI devices once the driver answers"},
    {"PLX version mismatch",
     "the PLX API is not the version the library needs (7.2.5): install the kit of that "
     "version; 'plx_list' prints the version it finds"},
    {"Version retrieval failure.",
     "the PLX API does not report its version: 'plx_list' shows what the kit's library answers"},
    {"Device enumeration error",
     "the PLX driver could not list its devices: 'plx_list' shows how far it gets"},
    {"Failed to add device", k_hint_not_attached},
    {"Pre-open failure",
     "a PCI device could not be opened through the PLX driver: 'plx_list' shows which"},
};

// The load's own lines, the same in every run: the others of the run say why it failed.
const char *const k_load_lines[] = {
    "Driver DLL (QOR) loading: version ",
    "Device loaded:  ",
    "Driver DLL (QOR) loaded:  version ",
    "No devices loaded.",
    "Driver DLL (QOR) load failure: version ",
};
// The two lines that end the load, and the line of each device it attached.
const char *const k_load_end[] = {"Driver DLL (QOR) loaded:  version ",
                                  "Driver DLL (QOR) load failure: version "};
const char *const k_device_loaded = "Device loaded:  ";
const char *const k_rule = "========================================";
const char *const k_failed_add = "Failed to add device (index ";
const char *const k_pre_open = "Pre-open failure on index ";

bool read_from(const std::string &path, uintmax_t offset, std::string *text)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in || !in.seekg((std::streamoff)offset))
        return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !text->empty();
}

} // namespace

// The file the library was pointed at, or else a file of a generated name
// that appeared during the run (the newest, should there be several).
bool run_log_read(const log_watch &w, std::string *path, std::string *text)
{
    if (!w.file.empty() && read_from(w.file, w.offset, text)) {
        *path = w.file;
        return true;
    }
    for (size_t i = 0; i < w.dirs.size(); i++) {
        std::vector<std::string> now;
        std::error_code ec;
        for (fs::directory_iterator it(w.dirs[i], ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.rfind("brizel_qor_log_", 0) == 0 &&
                !std::binary_search(w.before[i].begin(), w.before[i].end(), name))
                now.push_back(name);
        }
        std::sort(now.begin(), now.end());
        if (!now.empty() && read_from((fs::path(w.dirs[i]) / now.back()).string(), 0, text)) {
            *path = (fs::path(w.dirs[i]) / now.back()).string();
            return true;
        }
    }
    return false;
}

namespace {

// "hh:mm:ss.mmm: " with the hour padded by a blank, as the library stamps
// every line it logs; the header before them and the information text after
// are not stamped.
bool unstamp(const std::string &line, std::string *text)
{
    if (line.size() < 14 || line[2] != ':' || line[5] != ':' || line[8] != '.' ||
        line[12] != ':' || line[13] != ' ')
        return false;
    *text = line.substr(14);
    return true;
}

bool load_line(const std::string &text)
{
    for (const char *fixed : k_load_lines)
        if (text.rfind(fixed, 0) == 0)
            return true;
    return false;
}

// The stamped lines of a log, without their stamps.
std::vector<std::string> stamped_lines(const std::string &log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start), text;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (unstamp(line, &text))
            lines.push_back(text);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> cause_lines(const std::string &log)
{
    std::vector<std::string> causes;
    for (const std::string &text : stamped_lines(log))
        if (!load_line(text))
            causes.push_back(text);
    return causes;
}

bool starts(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// After a failed init: what the devices tell, beside the log's last message.
std::string no_board_hint(const survey &sv)
{
    const device_seen *ours = nullptr;
    for (const device_seen &d : sv.devices)
        if (d.fate == device_fate::other_subsystem && !ours)
            ours = &d;
    if (!ours)
        return "no board found: no PCI device with the IDs of a BRIZEL board; seat the board "
               "with power, then run 'plx_list' to see whether the PLX driver lists it";
    size_t more = survey_count(sv, device_fate::other_subsystem) - 1;
    const pci_config &c = ours->device->config;
    return "no board found, but the bridge " + pci_id_pair(c.ids) + " at " +
           pci_location(*ours->device) + " has subsystem " + pci_id_pair(c.subsystem) +
           " where a BRIZEL board has " + pci_expected_subsystem(c) +
           (more ? " (and " + std::to_string(more) + " more devices above)" : "") +
           ": the board's configuration EEPROM sets the subsystem ID; program the EEPROM with "
           "the board's IDs, then run 'brizelctl list'";
}

} // namespace

std::string pci_device_heading(const pci_device &d)
{
    std::string where = "index " + std::to_string(d.index) + ", at " + pci_location(d) + ": ";
    if (d.read_status != 0)
        return where + "configuration space not readable: status " +
               std::to_string(d.read_status) + " (" + status_text(-d.read_status) + ")";
    return where + pci_id_pair(d.config.ids) + ", subsystem " + pci_id_pair(d.config.subsystem);
}

void load_causes_read(const std::string &log, load_causes *c)
{
    std::vector<std::string> pending;
    bool in_frame = false;
    std::string message; // the first line of the framed report being read
    for (const std::string &text : stamped_lines(log)) {
        if (starts(text, k_load_end[0]) || starts(text, k_load_end[1]))
            break;
        // An attached device's lines said nothing of another's.
        if (starts(text, k_device_loaded)) {
            pending.clear();
            continue;
        }
        if (load_line(text))
            continue;
        pending.push_back(text);
        if (text == k_rule) {
            if (in_frame && starts(message, k_failed_add)) {
                unsigned index = (unsigned)atoi(message.c_str() + strlen(k_failed_add));
                c->by_index[index] = pending;
                pending.clear();
            } else if (in_frame && starts(message, k_pre_open)) {
                // Its index is the registry's, not the PLX driver's.
                c->rest.insert(c->rest.end(), pending.begin(), pending.end());
                pending.clear();
            }
            in_frame = !in_frame;
            message.clear();
        } else if (in_frame && message.empty()) {
            message = text;
        }
    }
    c->rest.insert(c->rest.end(), pending.begin(), pending.end());
}

void explain_init_failure(session *s)
{
    const log_watch &w = s->watch;
    survey sv;
    survey_run(s, survey_depth::devices, &sv);
    if (!w.nowhere.empty())
        say("brizelctl: the library's log is not kept: %s\n", w.nowhere.c_str());
    else if (!sv.log_found)
        say("brizelctl: the library's log of this run was not found\n");
    std::vector<std::string> causes =
        sv.log_found ? cause_lines(sv.log_text) : std::vector<std::string>();
    for (const std::string &line : causes)
        say("%s\n", line.c_str());
    if (sv.log_found)
        say("brizelctl: log: %s\n", sv.log_path.c_str());
    const char *note = !causes.empty() ? "the library's lines above say why"
                                       : "the library's log says why";
    for (const std::string &line : device_list_lines(sv, "brizelctl: ", note, bars_shown::no))
        say("%s\n", line.c_str());
    if (!sv.log_found)
        return;
    for (const hint &h : k_hints)
        if (sv.log_text.find(h.marker) != std::string::npos) {
            say("brizelctl: hint: %s\n", h.text);
            return;
        }
    say("brizelctl: hint: %s\n", no_board_hint(sv).c_str());
}
