// A failed init ends as -19 whatever the cause; the library's log of the run
// says which. The tool shows that run's cause lines, where the log is, the
// PCI devices that the PLX driver reports with why none of them was taken,
// and a hint read off the load's own messages.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "brizelctl.h"
#include "pci.h"

namespace fs = std::filesystem;

namespace {

struct hint {
    const char *marker;
    const char *text;
};

// In this order: the load's last message, "No devices loaded.", is always there.
const hint k_hints[] = {
    {"Device driver not loaded!", "the PLX driver is not loaded"},
    {"PLX version mismatch", "the PLX API is not the version the library needs (7.2.5)"},
    {"Version retrieval failure.", "the PLX API does not report its version"},
    {"Device enumeration error", "the PLX driver could not list its devices"},
    {"Failed to add device",
     "a BRIZEL board was found but could not be attached (plx_list shows its BARs)"},
    {"Pre-open failure", "a PCI device could not be opened through the PLX driver"},
    {"No devices loaded.",
     "no board found: no PCI device with the IDs of a BRIZEL board (plx_list shows every device)"},
};

// The load's own lines, the same in every run: the others of the run say why it failed.
const char *const k_load_lines[] = {
    "Driver DLL (QOR) loading: version ",
    "Device loaded:  ",
    "Driver DLL (QOR) loaded:  version ",
    "No devices loaded.",
    "Driver DLL (QOR) load failure: version ",
};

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

std::vector<std::string> cause_lines(const std::string &log)
{
    std::vector<std::string> causes;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start), text;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (unstamp(line, &text) && !load_line(text))
            causes.push_back(text);
        start = end + 1;
    }
    return causes;
}

void print_device(FILE *out, const pci_device &d, const char *board_note)
{
    std::string where = "  index " + std::to_string(d.index) + ", at " + pci_location(d) + ": ";
    if (d.read_status != 0) {
        fprintf(out, "%sconfiguration space not readable: status %d (%s)\n", where.c_str(),
                d.read_status, status_text(-d.read_status).c_str());
        return;
    }
    fprintf(out, "%s%s, subsystem %s\n", where.c_str(), pci_id_pair(d.config.ids).c_str(),
            pci_id_pair(d.config.subsystem).c_str());
    if (pci_identify(d.config) == pci_match::board)
        fprintf(out, "    a BRIZEL board, not taken: %s\n", board_note);
    else
        fprintf(out, "    not taken: %s\n", pci_why_not(d.config).c_str());
}

} // namespace

// Without the PLX driver, or behind another API version, there is nothing to
// list; the log's report and the hint say so.
void print_pci_devices(FILE *out, const char *prefix, const char *board_note)
{
    pci_scan scan;
    pci_scan_run(&scan);
    if (scan.end != scan_end::complete && scan.end != scan_end::find_failed)
        return;
    size_t n = scan.devices.size();
    if (n == 0 && scan.end == scan_end::complete)
        fprintf(out, "%sthe PLX driver reports no PCI device\n", prefix);
    else if (n > 0)
        fprintf(out, "%sthe PLX driver reports %u PCI device%s:\n", prefix, (unsigned)n,
                n == 1 ? "" : "s");
    for (const pci_device &d : scan.devices)
        print_device(out, d, board_note);
    if (scan.end == scan_end::find_failed)
        fprintf(out, "%sthe PLX driver could not list device %u: status %d (%s)\n", prefix,
                (unsigned)n, scan.status, status_text(-scan.status).c_str());
}

void explain_init_failure(const log_watch &w)
{
    std::string path, text;
    bool found = false;
    if (!w.nowhere.empty())
        fprintf(stderr, "brizelctl: the library's log is not kept: %s\n", w.nowhere.c_str());
    else if (!run_log_read(w, &path, &text))
        fprintf(stderr, "brizelctl: the library's log of this run was not found\n");
    else
        found = true;
    std::vector<std::string> causes = found ? cause_lines(text) : std::vector<std::string>();
    for (const std::string &line : causes)
        fprintf(stderr, "%s\n", line.c_str());
    if (found)
        fprintf(stderr, "brizelctl: log: %s\n", path.c_str());
    print_pci_devices(stderr, "brizelctl: ",
                      !causes.empty() ? "the library's lines above say why"
                                      : "the library's log says why");
    if (!found)
        return;
    for (const hint &h : k_hints)
        if (text.find(h.marker) != std::string::npos) {
            fprintf(stderr, "brizelctl: hint: %s\n", h.text);
            return;
        }
}
