# Tests of brizelctl shell. The lines come on the standard input, which is
# no terminal, so the shell prompts for nothing and prints the commands'
# output only. Included by tool.cmake, whose tool_case and patterns it uses.

# The Wine wrappers run programs on /dev/null, so under Wine the input goes
# through one that keeps it.
set(shell_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
if(shell_emulator)
  set(shell_emulator bash ${tool_dir}/wine_stdin.sh ${shell_emulator})
endif()
# tool_case on that emulator; arguments that are empty strings do not come through.
function(shell_case name)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${shell_emulator})
  tool_case(${name} ${ARGN})
endfunction()

tool_case(help_lists_the_shell EXIT 0 ARGS --help OUT [[^  shell ]] ERR_LINES 0)
tool_case(help_of_shell EXIT 0 ARGS shell --help
  OUT [[^Usage: brizelctl shell]] [[exit code of the last]] ERR_LINES 0)

# Boards stay open from line to line, each board on its own handle: a close
# in between would reset the registers set by an earlier line.
shell_case(shell_keeps_the_board_open_between_lines EXIT 0
  INPUT "set reg14 0x42" "reg write reg1c 0x5A" "get reg14" "reg read reg1c"
  OUT [[^reg14 set to 66, reads back 0x000042$]] [[^reg1c .* <- 0x5A$]] [[^reg14 = 0x000042$]]
      [[^reg1c .* = 0x5A ]]
  NOT_OUT [[brizelctl>]] ERR_LINES 0 ARGS shell)
# A wait on events no line enabled: the hint is the line to type first, and
# once a line has enabled them the wait is not warned about.
shell_case(shell_warns_of_a_wait_no_line_enabled EXIT 0 ARGS shell
  INPUT "wait --board 0x1 --timeout 100" "set event-enable 0x1" "wait --board 0x1 --timeout 100"
  ERR [[^brizelctl: wait --board 0x1 --timeout 100: none of the events it waits for is enabled \(event-enable 0x00000000\), so no event can end it unless a line before it enables them:$]]
      [[^    set event-enable 0x1$]]
  ERR_LINES 2 OUT [[^event-enable set to 1]])
shell_case(shell_holds_every_board_it_used SYSTEM two-boards.txt EXIT 0 ARGS shell
  INPUT "set reg14 5" "--board-index 1 set reg14 7" "get reg14" "--board-index 1 get reg14"
  OUT [[^reg14 = 0x000005$]] [[^reg14 = 0x000007$]] ERR_LINES 0)
# Options given before 'shell' are every line's; a line's own hold for it alone.
shell_case(shell_line_options_hold_for_that_line SYSTEM two-boards.txt EXIT 0
  ARGS --board-index 1 shell
  INPUT "reg read device-id" "--board-index 0 reg read device-id" "--quiet get mode" "get mode"
        "reg read device-id"
  OUT [[^device-id .* = 0x906E ]] [[^device-id .* = 0x9056 ]] [[^0$]] [[^mode = 0$]]
      [[^device-id .* = 0x906E ]]
  OUT_LINES 5 ERR_LINES 0)
shell_case(shell_quiet_for_every_line EXIT 0 ARGS --quiet shell
  INPUT "get mode" "set reg1c 5" "get reg1c"
  OUT [[^0$]] [[^0x05$]] OUT_LINES 2 ERR_LINES 0)
# The board held unshared is the shell's own, so list reads its place.
shell_case(shell_holds_the_board_unshared EXIT 0 ARGS --exclusive shell
  INPUT "init" "list" "--exclusive get mode"
  OUT [[^0 +01:00\.0 +busy: open without sharing$]] [[^1 board$]] [[^mode = 0$]] ERR_LINES 0)

# A line chains commands as the command line does: the first failure stops
# the rest of that line only.
shell_case(shell_line_chains_commands EXIT 0 ARGS shell
  INPUT "set reg14 0x42 -- get reg14" "get mode -- set time-ms 2001 -- get board-type"
        "get reg1c"
  OUT [[^reg14 = 0x000042$]] [[^mode = 0$]] [[^reg1c = 0x00$]]
  ERR [[^brizelctl: set time-ms 2001: BRIZEL_IOCTL_TIME_MS on board 0 failed: -22 \(EINVAL\)$]]
  NOT_OUT [[^board-type]])

# The shell exits with the code of the last line that ran: blank lines and
# comments run nothing; exit leaves at once.
set(exit_code_cases
  "last_line_failed|1|get mode,set time-ms 5000"
  "failure_then_success|0|set time-ms 5000,get mode"
  "last_line_a_usage_error|2|get mode,frobnicate"
  "blank_lines_and_comments_keep_the_code|1|set time-ms 5000,# a comment,   "
  "help_is_a_line_that_ran|0|set time-ms 5000,help"
  "exit_keeps_the_code|1|set time-ms 5000,exit,get reg14"
  "quit_keeps_the_code|1|set time-ms 5000,quit,get reg14"
  "no_line_at_all|0|")
foreach(row IN LISTS exit_code_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 code)
  list(GET row 2 lines)
  string(REPLACE "," ";" lines "${lines}")
  # No lines would be no INPUT at all, and the input ctest's own.
  if(lines STREQUAL "")
    set(input INPUT_FILE empty.txt)
  else()
    set(input INPUT ${lines})
  endif()
  shell_case(shell_exit_code_${name} EXIT ${code} ARGS shell ${input} NOT_OUT [[^reg14 = ]])
endforeach()
shell_case(shell_reads_nothing_after_exit EXIT 0 ARGS shell INPUT "   exit  " "get mode"
  OUT_LINES 0 ERR_LINES 0)

# Refused lines: a message as on the command line, and the shell goes on.
set(refused_line_cases
  "unknown_command|frobnicate|unknown command 'frobnicate'$"
  "global_option_in_a_later_command|info -- list --quiet|the global option --quiet goes before"
  "empty_command_between_separators|info -- -- list|an empty command between"
  "log_on_a_line|--log other.log info|--log holds for the whole shell: give it before 'shell'$"
  "shell_in_the_shell|shell|already in the shell$"
  "shell_in_a_chain|info -- shell|already in the shell$"
  "exit_with_an_argument|exit 3|exit takes no argument$"
  "other_sharing_mode|--exclusive get reg14|board 0 is open shared since an earlier line, and stays so until the shell ends: leave out --exclusive for it, or leave the shell and start 'brizelctl --exclusive shell'$"
  "version_on_a_line|--version|--version goes on the command line, as 'brizelctl --version', not on a shell line$")
foreach(row IN LISTS refused_line_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 line)
  list(GET row 2 message)
  shell_case(shell_refuses_${name} EXIT 0 ARGS shell INPUT "set reg14 9" "${line}" "get reg14"
    OUT [[^reg14 set to 9]] [[^reg14 = 0x000009$]] ERR "^brizelctl: ${message}"
    NOT_OUT [[^version:]] [[^index ]] NO_FILE other.log)
endforeach()

# A board held unshared since an earlier line: the message says how to go on,
# and that way works.
shell_case(shell_says_how_to_go_on_with_a_board_held_unshared EXIT 0 ARGS shell
  INPUT "--exclusive set reg14 9" "get reg14" "--exclusive get reg14"
  ERR [[^brizelctl: board 0 is open without sharing since an earlier line, and stays so until the shell ends: give --exclusive on each line for it, or leave the shell and start it again$]]
  OUT [[^reg14 = 0x000009$]] ERR_LINES 1)
# A usage error points at the shell's help, not the command line's.
shell_case(shell_usage_error_points_at_its_help EXIT 2 ARGS shell INPUT "frobnicate"
  ERR [[^brizelctl: unknown command 'frobnicate'$]] [[^Type 'help' or 'help COMMAND'\.$]]
  NOT_ERR [[brizelctl --help]] ERR_LINES 2)
# help leaves out the options that a line refuses.
shell_case(shell_help_leaves_out_what_a_line_refuses EXIT 0 ARGS shell INPUT "help"
  OUT [[^  --board-index N ]] [[^  --quiet ]] [[^Commands:$]]
  NOT_OUT [[^  --log ]] [[^  --version ]] ERR_LINES 0)
# The command line's help still has them.
tool_case(help_names_the_log_option EXIT 0 ARGS --help OUT [[^  --log FILE ]] [[^  --version ]])

# The shell's own command line: refused before it reads a line.
set(shell_usage_cases
  "chained_after|shell -- info|shell runs alone, not chained with \"--\"$"
  "chained_before|info -- shell|shell runs alone, not chained with \"--\"$"
  "with_an_argument|shell extra|shell: .*extra"
  "board_index_out_of_range|shell --board-index 32|--board-index: '32' is out of range: takes 0\\.\\.31$"
  "log_that_cannot_be_opened|--log no/x.log shell|--log no/x\\.log: the file cannot be opened")
foreach(row IN LISTS shell_usage_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 message)
  separate_arguments(args UNIX_COMMAND "${args}")
  shell_case(shell_usage_${name} EXIT 2 ARGS ${args} INPUT "info"
    ERR "^brizelctl: ${message}" OUT_LINES 0)
endforeach()

shell_case(shell_help_lists_the_commands_and_its_own EXIT 0 ARGS shell INPUT "help" "help wait"
  OUT [[^Commands:$]] [[^  monitor ]] [[^  shell ]] [[^In the shell:$]] [[^  exit, quit ]]
      [[^Usage: brizelctl wait ]] [[^  --timeout MS ]]
  ERR_LINES 0)
# A script saved on Windows: CR LF line ends, none after the last line.
shell_case(shell_reads_a_windows_script EXIT 0 ARGS shell INPUT_FILE shell-windows-script.txt
  OUT [[^reg14 set to 66, reads back 0x000042$]] [[^reg14 = 0x000042$]] ERR_LINES 0)
string(REPEAT " " 5000 spaces)
shell_case(shell_reads_a_long_line EXIT 0 ARGS shell INPUT "get${spaces}mode"
  OUT [[^mode = 0$]] OUT_LINES 1 ERR_LINES 0)

# Init at the start: when it fails no line can run.
shell_case(shell_init_failure SYSTEM no-boards.txt EXIT 1 ARGS shell INPUT "info"
  ERR "${init_failed}" "${no_board_hint}" OUT_LINES 0)
shell_case(shell_log_option_names_the_log EXIT 0 ARGS --log shell.log shell INPUT "info"
  OUT [[^models: BRIZEL$]] [[^log: .*shell\.log$]] OUT_LINES 6
  FILE shell.log FILE_MATCH "BRIZEL Driver Interface Library")
shell_case(shell_log_is_named_after_a_demo_only EXIT 0 ARGS shell
  INPUT "info" "demo --seconds 1" "get time-ms"
  OUT [[^models: BRIZEL$]] [[^wait 3/3: done]] [[^log: .*brizelctl_[0-9_]+\.log$]]
      [[^time-ms = 100 ms$]]
  LOGGED "models: BRIZEL" CLEAN_DIR)

# Windows ends no read of a pipe at Ctrl-C.
if(WIN32)
  set(read_at_sigint read-goes-on)
else()
  set(read_at_sigint read-ends)
endif()
add_test(NAME tool_shell_goes_on_after_sigint
  COMMAND bash ${tool_dir}/shell_interrupt.sh ${read_at_sigint} ${tool_dir}/one-board.txt
          ${tool_work}/shell_interrupt ${shell_emulator} $<TARGET_FILE:brizelctl>)
set_tests_properties(tool_shell_goes_on_after_sigint PROPERTIES TIMEOUT 300 LABELS tool)
# On a terminal: the prompt, line editing and history of libedit.
if(NOT WIN32)
  add_test(NAME tool_shell_on_a_terminal
    COMMAND bash ${tool_dir}/shell_terminal.sh ${tool_dir}/one-board.txt
            ${tool_work}/shell_terminal $<TARGET_FILE:brizelctl>)
  set_tests_properties(tool_shell_on_a_terminal PROPERTIES TIMEOUT 300 LABELS tool)
endif()
# Typed in tmux: Tab completion, on a terminal and in Wine's console alike, and
# natively the history from one shell to the next.
if(WIN32)
  add_test(NAME tool_shell_completes_in_the_console
    COMMAND bash ${tool_dir}/shell_tmux.sh windows ${tool_dir}/one-board.txt
            ${tool_work}/shell_tmux ${shell_emulator} $<TARGET_FILE:brizelctl>)
  set_tests_properties(tool_shell_completes_in_the_console PROPERTIES TIMEOUT 300 LABELS tool)
else()
  add_test(NAME tool_shell_completes_and_recalls_the_last_session
    COMMAND bash ${tool_dir}/shell_tmux.sh native ${tool_dir}/one-board.txt
            ${tool_work}/shell_tmux $<TARGET_FILE:brizelctl>)
  set_tests_properties(tool_shell_completes_and_recalls_the_last_session PROPERTIES
    TIMEOUT 300 LABELS tool)
endif()
