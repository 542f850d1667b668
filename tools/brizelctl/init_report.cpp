// A failed init ends as -19 whatever the cause; the library's log of the run
// says which. The tool shows that run's framed reports, where the log is, and
// a hint read off the load's own messages.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "brizelctl.h"

namespace fs = std::filesystem;

namespace {

const std::string RULE(40, '=');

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
    {"Failed to add device", "a BRIZEL board was found but could not be attached"},
    {"No devices loaded.", "no board found: the PLX driver sees no BRIZEL board"},
};

bool read_from(const std::string &path, uintmax_t offset, std::string *text)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in || !in.seekg((std::streamoff)offset))
        return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !text->empty();
}

// The file the library was pointed at, or else a file of a generated name
// that appeared during the run (the newest, should there be several).
bool find_run_log(const log_watch &w, std::string *path, std::string *text)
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

// "hh:mm:ss.mmm: " with the hour padded by a blank, as the library stamps its lines.
std::string unstamped(const std::string &line)
{
    if (line.size() >= 14 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
        line[12] == ':' && line[13] == ' ')
        return line.substr(14);
    return line;
}

} // namespace

void explain_init_failure(const log_watch &w)
{
    if (!w.nowhere.empty()) {
        fprintf(stderr, "brizelctl: the library's log is not kept: %s\n", w.nowhere.c_str());
        return;
    }
    std::string path, text;
    if (!find_run_log(w, &path, &text)) {
        fprintf(stderr, "brizelctl: the library's log of this run was not found\n");
        return;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(unstamped(line));
        start = end + 1;
    }
    bool inside = false;
    for (const std::string &line : lines) {
        if (line == RULE)
            inside = !inside;
        if (inside || line == RULE)
            fprintf(stderr, "%s\n", line.c_str());
    }
    fprintf(stderr, "brizelctl: log: %s\n", path.c_str());
    for (const hint &h : k_hints)
        if (text.find(h.marker) != std::string::npos) {
            fprintf(stderr, "brizelctl: hint: %s\n", h.text);
            return;
        }
}
