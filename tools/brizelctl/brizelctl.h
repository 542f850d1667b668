// brizelctl: records and helpers shared by the command modules.
#ifndef BRIZELCTL_H
#define BRIZELCTL_H

#include <cstdint>
#include <string>
#include <vector>

enum {
    EXIT_OK = 0,
    EXIT_LIBRARY = 1,
    EXIT_USAGE = 2,
    EXIT_INTERRUPTED = 130, // the shells' convention for a run ended by SIGINT
};

// Options that hold for the whole invocation.
struct globals {
    int board_index = 0;
    bool exclusive = false;
    bool quiet = false;
    std::string log;
};

// Where this run's part of the library's log can be found after init: the
// file the library was pointed at, and the directories in which it would
// create a file of a generated name instead, with the names there before.
struct log_watch {
    std::string file;
    uintmax_t offset = 0;
    std::vector<std::string> dirs;
    std::vector<std::vector<std::string>> before;
    std::string nowhere; // why the log is not kept, when it is not
};

// One open of the library, and of the board once a command needs it.
struct session {
    globals g;
    int handle = 0;
    bool board_open = false;
    std::string log_note; // where the log goes, printed at the end when set
    log_watch watch;
};

enum class cmd_kind { info, list, reg, get, set, init, wait, monitor, heading };
enum class reg_action { read, write, modify };

struct item_def;

// A command line between two "--", checked and converted before anything runs.
struct command {
    cmd_kind kind = cmd_kind::info;
    std::string words; // the command as typed, for messages
    // reg
    reg_action action = reg_action::read;
    uint32_t def = 0;
    std::string reg_label;
    uint32_t value = 0;
    uint32_t mask = 0;
    // get, set
    const item_def *item = nullptr;
    int32_t set_value = 0;
    // wait, monitor
    uint32_t main_mask = 0;
    uint32_t board_mask = 0;
    bool board_given = false;
    uint32_t timeout_ms = 0;
    unsigned count = 1;
    unsigned seconds = 0; // monitor: 0 runs until interrupted
    // heading
    std::string text;
};

// Parses argv into the plan; returns -1 to go on, otherwise the exit code.
int parse_invocation(int argc, char **argv, globals *g, std::vector<command> *plan, bool *demo);
void demo_plan(unsigned seconds, std::vector<command> *plan);

// Numbers: "0x" hexadecimal or decimal, never octal.
bool parse_u32(const std::string &text, uint32_t *out);
std::string hex(uint32_t value, int digits);

// Tables.
struct reg_name {
    const char *name;
    uint32_t def;
    const char *help;
};
extern const reg_name k_reg_names[];
extern const int k_reg_name_count;
const reg_name *reg_find(const std::string &name);

enum class item_format { hex, dec, dec_hex };
struct item_def {
    const char *name;
    int code;
    int32_t query_item; // BRIZEL_IOCTL_QUERY: the item asked; -1 otherwise
    bool settable;
    int32_t min, max;
    item_format format;
    int digits;
    const char *unit;
    const char *help;
};
extern const item_def k_items[];
extern const int k_item_count;
const item_def *item_find(const std::string &name);
const char *ioctl_name(int code);
std::string status_text(int status);

// Session.
int session_init(const session *s);
int session_board(session *s);
int session_close(session *s);
int report_failure(const std::string &what, int status);
int board_ioctl(session *s, int code, void *arg, const std::string &context,
                int *status = nullptr);

// Log location, for the library's own run: -1 to go on, otherwise the exit code.
int log_prepare(session *s, bool demo);
// After a failed init: this run's cause lines from the log, the log's path, the
// PCI devices with why none was taken, and a hint.
void explain_init_failure(const log_watch &w);

// What differs between the systems (posix/, win32/).
bool sys_setenv(const char *name, const std::string &value);
std::vector<std::string> sys_log_dirs(); // per-user directories for the tool's logs, best first
const char *sys_null_device();
unsigned long sys_pid();

// Interrupts: a flag set by the signal handler, and a thread that ends the
// pending wait once it is set, since the handler itself may not call the library.
void interrupt_install();
bool interrupted();
struct canceller;
canceller *canceller_start(int handle);
void canceller_stop(canceller *c);

// Commands; each returns an exit code.
int run_info(session *s);
int run_list(session *s);
int run_reg(session *s, const command &c);
int run_get(session *s, const command &c);
int run_set(session *s, const command &c);
int run_init(session *s);
int run_wait(session *s, const command &c);
int run_monitor(session *s, const command &c);
std::string main_names(uint32_t mask);
std::string board_names(uint32_t mask);

#endif
