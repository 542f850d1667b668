// brizelctl: the PCI devices that the PLX driver reports beside the boards
// that the library holds: which device each board is, which devices with a
// BRIZEL board's IDs the library did not take and what this run's log says of
// them, which devices of a supported bridge carry other subsystem IDs, and
// which boards no longer answer. info, list and report each show it; so does
// a failed init, for the devices alone.
#ifndef BRIZELCTL_SURVEY_H
#define BRIZELCTL_SURVEY_H

#include <map>

#include "brizelctl.h"
#include "pci.h"

struct json;

enum class board_state {
    open,        // read through a handle, and answers
    busy,        // held unshared by another part of this process: not read
    silent,      // does not answer
    open_failed, // the open failed with status
    unreadable,  // its configuration space could not be read through the library: status
};

struct board_seen {
    int index = 0;
    board_state state = board_state::open;
    int handle = 0;         // open for the survey, or the session's own
    bool own = false;       // the session's handle, which the survey leaves open
    bool exclusive = false; // the session holds it unshared
    int status = 0;
    std::string why_silent;
    board_place place;
};

enum class device_fate {
    taken,           // a board of the library's: boards names which
    not_taken,       // a BRIZEL board's IDs, but the library did not take it
    other_subsystem, // a supported bridge with other subsystem IDs
    other_bridge,    // not a supported bridge
    unreadable,      // its configuration space could not be read through the PLX API
};

struct device_seen {
    const pci_device *device = nullptr;
    device_fate fate = device_fate::other_bridge;
    std::vector<int> boards;            // taken: the board, or the boards of devices alike
    std::vector<std::string> log_lines; // not_taken: this run's lines of the load that say why
};

// Whether the boards are opened too, or only the devices listed (after a failed init).
enum class survey_depth { devices, boards };

struct survey {
    pci_scan scan;
    std::vector<board_seen> boards;    // index order; places point into scan
    std::vector<device_seen> devices;  // scan order
    bool log_found = false;
    std::string log_path, log_text;    // this run's part of the library's log
};

// The survey holds the boards it opened until survey_close; it is not to be copied.
void survey_run(session *s, survey_depth depth, survey *sv);
void survey_close(survey *sv);

// This run's lines of the load that say why devices were not taken: by the PLX
// index that a "Failed to add device (index N)." report names, and the others.
struct load_causes {
    std::map<unsigned, std::vector<std::string>> by_index;
    std::vector<std::string> rest;
};
void load_causes_read(const std::string &log, load_causes *c);

size_t survey_count(const survey &sv, device_fate fate);
size_t survey_silent(const survey &sv);
// "taken: board 0", "not taken: not a supported bridge: ...", and so on.
std::string device_fate_text(const device_seen &d);

// The devices that the PLX driver reports, as lines: the list's own begin
// with prefix; each device has its heading and what became of it, a device
// with a board's IDs that was not taken board_note, or where that is null its
// lines of the log; and its BARs when asked.
enum class bars_shown { no, yes };
std::vector<std::string> device_list_lines(const survey &sv, const char *prefix,
                                           const char *board_note, bars_shown bars);
// On stdout: the devices of a supported bridge with other subsystem IDs, as information.
void survey_print_others(const survey &sv);
// On stderr, last: each device with a board's IDs that the library did not
// take, with its lines, and each board that does not answer; the log and a hint.
// EXIT_LEFT_OUT when there was any, else EXIT_OK.
int survey_warn(const session *s, const survey &sv);
// The same, as members of a JSON object: not_taken, not_answering, other_devices, hints, log.
void survey_json(json *j, const survey &sv, bars_shown bars);
void device_json(json *j, const device_seen &d, bars_shown bars);
// "bars": the six BARs; size_unknown says why the sizes are not known, where sizes is null.
void bars_json(json *j, const pci_config &c, const uint32_t *sizes, const std::string &size_unknown);
// "size not known: PLX status N" for a failed pci_bar_sizes; "" for 0.
std::string bar_size_unknown(int status);
extern const char *const k_hint_not_attached;
extern const char *const k_hint_silent;
// The hints of survey_warn, none when there is nothing to warn of.
std::vector<std::string> survey_hints(const survey &sv);

#endif
