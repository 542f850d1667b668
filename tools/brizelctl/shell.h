// brizelctl shell: command lines read one at a time, run on boards that stay
// open from line to line.
#ifndef BRIZELCTL_SHELL_H
#define BRIZELCTL_SHELL_H

#include <string>
#include <vector>

#include "brizelctl.h"

// The shell when the parsed command line asks for it: its exit code; -1 when
// it asks for no shell.
int shell_main(const globals &g, const std::vector<command> &plan);
std::string shell_footer(); // the help text of the shell command

enum class line_read { line, cleared, end };

// A line of the standard input without its line end; end at the end of the input.
line_read read_plain_line(std::string *line);
// The same where the system lets a signal end the wait for the line (posix/, win32/).
line_read read_script_line(std::string *line);

// Tab completion: the words that may stand where the cursor is, given the
// line before it, sorted; *start is where the word being completed begins.
std::vector<std::string> complete_candidates(const std::string &before, size_t *start);
std::string common_prefix(const std::vector<std::string> &words);

// The file of the shell's history: BRIZELCTL_HISTORY names one, "off" keeps
// none; else shell_history in the tool's state directory. "" for none.
std::string history_file();

// The prompt on a terminal, with line editing, completion and history where
// the system's console does not give them (posix/, win32/); the history is
// read from history (unless "") and each line added to it. cleared: Ctrl-C
// dropped the line.
struct line_editor;
// nullptr when input or output is no terminal
line_editor *editor_open(const char *prompt, const std::string &history);
line_read editor_read(line_editor *e, std::string *line);
void editor_close(line_editor *e);

#endif
