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
    // info, list: a board left out, which the library did not take or which does not answer
    EXIT_LEFT_OUT = 3,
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

// A board that the session holds open until it ends.
struct held_board {
    int index;
    int handle;
    bool exclusive;
};

// One open of the library, and of each board once a command needs it.
struct session {
    globals g; // the running command's: the invocation's, or a shell line's
    // The board of g.board_index, when held (session_board, session_focus).
    int handle = 0;
    bool board_open = false;
    std::vector<held_board> held;
    std::string log_note; // where the log goes, printed at the end when set
    log_watch watch;
    unsigned waits_done = 0; // waits ended by an event, for the demo's closing word
    bool shell = false;      // lines of a shell, whose settings hold from line to line
    bool loaded = false;     // the library's init succeeded
    bool left_out = false;   // a command of the plan found a board left out
    std::string library_version; // the information text's, once read (session_library_version)
};

enum class cmd_kind {
    info, list, reg, get, set, init, wait, monitor, report, shell, heading, demo_end
};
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
    bool json = false; // one JSON object (monitor: one a line) in place of the text
};

// Parses argv into the plan; returns -1 to go on, otherwise the exit code.
int parse_invocation(int argc, char **argv, globals *g, std::vector<command> *plan, bool *demo);
void demo_plan(unsigned seconds, std::vector<command> *plan);

// Numbers: "0x" hexadecimal or decimal, never octal.
enum class number_kind { ok, out_of_range, not_a_number };
enum class number_base { dec, hex }; // how a range is written
number_kind parse_number(const std::string &text, uint32_t *out);
bool parse_u32(const std::string &text, uint32_t *out);
std::string hex(uint32_t value, int digits);
// Every range message has one wording: "'TEXT' is out of range: takes MIN..MAX".
std::string range_text(uint32_t min, uint32_t max, number_base base);
std::string out_of_range(const std::string &text, const std::string &range);
std::string not_a_number(const std::string &text);
// "" when text is a number in min..max (stored in *out unless null), else the message.
std::string check_number(const std::string &text, uint32_t min, uint32_t max, number_base base,
                         uint32_t *out);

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
std::string item_range(const item_def *it); // what set accepts, in the item's own base
const char *ioctl_name(int code);
std::string command_name(const command &c); // "info", "reg read", ...
std::string status_text(int status);

// The tool's messages on standard error, kept for a JSON failure object.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say_status(int status); // the library status of the failure being said
size_t said_mark();
std::vector<std::string> said_since(size_t mark);
bool said_status_since(size_t mark, int *status);

// Session.
int session_init(session *s);
// The library's version from the information text; "" when it cannot be read.
const std::string &session_library_version(session *s);
int session_board(session *s);
int session_close(session *s);
// After g changed: handle and board_open for g.board_index; a usage error when
// the board is held in the other sharing mode.
int session_focus(session *s);
// The commands of one invocation or shell line, in order, until one fails.
int run_plan(session *s, const std::vector<command> &plan);
int report_failure(const std::string &what, int status);
// Whether the board behind the handle answers. A board pulled from the bus,
// or whose bridge stopped answering, reads all ones in every region, its
// configuration space included, which a register that truly holds all ones
// does not make; why says what showed it.
bool board_answers(int handle, std::string *why);
// Whether value is all ones of a register of that many bytes.
bool all_ones(uint32_t value, uint32_t bytes);
// For a read that gave all ones: when the board does not answer, says so
// instead of showing the value, and gives EXIT_LIBRARY; else EXIT_OK.
int check_answers(const session *s, const std::string &context);
// For a wait that ended without an event: the same, for a board the library
// found gone and whose waits it cancelled.
int check_not_gone(const session *s, const std::string &context);
int board_ioctl(session *s, int code, void *arg, const std::string &context,
                int *status = nullptr);

// Log location, for the library's own run: -1 to go on, otherwise the exit code.
int log_prepare(session *s, bool demo);
// "log: FILE" at the end of a run, where log_note is set and not --quiet; on
// stderr when the output is JSON.
void log_note_print(const session &s, bool json);
bool plan_json(const std::vector<command> &plan);
// After a failed init: this run's cause lines from the log, the log's path, the
// PCI devices with why none was taken, and a hint.
void explain_init_failure(session *s);
// This run's part of the library's log and its path; false when it is not found.
bool run_log_read(const log_watch &w, std::string *path, std::string *text);
// The information device's text, and the number of boards it names (-1: none named).
int info_read(std::string *text);
int info_board_count(const std::string &text);
// The rest of the text's first line that begins with label; "" when none does.
std::string text_value(const std::string &text, const std::string &label);
// After an open of board index failed with status: why, when the tool can tell.
void explain_open_failure(int index, int status);

// What differs between the systems (posix/, win32/).
bool sys_setenv(const char *name, const std::string &value);
std::string sys_state_dir(); // the tool's per-user state directory; "" when there is none
std::vector<std::string> sys_log_dirs(); // per-user directories for the tool's logs, best first
const char *sys_null_device();
unsigned long sys_pid();
std::string sys_exe_path(); // "" when not known

// Interrupts: a flag set by the signal handler, and a thread that ends the
// pending wait once it is set, since the handler itself may not call the library.
void interrupt_install();
bool interrupted();
void interrupt_clear(); // for the shell, once the interrupted line has ended
struct canceller;
canceller *canceller_start(int handle);
void canceller_stop(canceller *c);

// Commands; each returns an exit code.
int run_info(session *s, const command &c);
int run_list(session *s, const command &c);
int run_reg(session *s, const command &c);
int run_get(session *s, const command &c);
int run_set(session *s, const command &c);
int run_init(session *s);
int run_wait(session *s, const command &c);
int run_monitor(session *s, const command &c);
int run_report(session *s, const command &c);
// A report after a failed init: what can be told without the library; mark
// is where the init's messages begin.
void report_failed_init(session *s, const command &c, size_t mark);
// The demo's system file, set before init; its closing word when no event came.
void demo_prepare(const session *s);
int run_demo_end(session *s);
// Before a wait: a warning when none of the events it waits for is enabled.
void warn_unreachable(session *s, const command &c, uint32_t main_mask, uint32_t board_mask);
// Wait events by name: "irq dma0", "ch0 ch1 control"; "" for none.
std::string main_names(uint32_t mask);
std::string board_names(uint32_t mask);
// A wait's completion in wait_req.flags: "done", "cancelled", "timeout", else "unknown".
const char *completion_name(uint32_t flags);

#endif
