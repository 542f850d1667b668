# Tests of brizelctl: each case runs the built tool on a simulated system
# file of this directory and checks its exit code and output (run_case.cmake).

set(tool_dir ${CMAKE_CURRENT_LIST_DIR})
set(tool_work ${CMAKE_CURRENT_BINARY_DIR}/tool)

# tool_case(NAME [PROGRAM target] [SYSTEM file] EXIT code ARGS ... [OUT re...] [ERR re...]
#           [NOT_OUT re...] [NOT_ERR re...] [OUT_LINES n] [ERR_LINES n]
#           [ENV_LOG name] [ENV_LOG_DIR name] [FILE name FILE_MATCH text] [NO_FILE name]
#           [CWD dir] [CLEAN_DIR] [LOGGED text] [SEED file] [INPUT line...] [INPUT_FILE file]
#           [NO_SYSTEM])
# NO_SYSTEM runs the tool with PLXSIM_SYSTEM unset.
function(tool_case name)
  set(one_value PROGRAM SYSTEM EXIT OUT_LINES ERR_LINES ENV_LOG ENV_LOG_DIR FILE FILE_MATCH NO_FILE
                CWD LOGGED SEED INPUT_FILE)
  cmake_parse_arguments(PARSE_ARGV 1 C "CLEAN_DIR;NO_SYSTEM" "${one_value}"
                        "ARGS;OUT;ERR;NOT_OUT;NOT_ERR;INPUT")
  if(NOT C_SYSTEM)
    set(C_SYSTEM one-board.txt)
  endif()
  if(NOT C_PROGRAM)
    set(C_PROGRAM brizelctl)
  endif()
  set(content "")
  foreach(var TOOL ARGS OUT ERR NOT_OUT NOT_ERR INPUT)
    if(var STREQUAL "TOOL" AND CMAKE_CROSSCOMPILING_EMULATOR)
      # The case judges the status and output; a crash makes the status 70.
      set(values ${brizel_judge_run} --status -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:${C_PROGRAM}>)
    elseif(var STREQUAL "TOOL")
      set(values $<TARGET_FILE:${C_PROGRAM}>)
    else()
      set(values ${C_${var}})
    endif()
    string(APPEND content "set(${var}")
    foreach(v IN LISTS values)
      string(APPEND content " [==[${v}]==]")
    endforeach()
    string(APPEND content ")\n")
  endforeach()
  foreach(var EXIT OUT_LINES ERR_LINES ENV_LOG ENV_LOG_DIR FILE FILE_MATCH NO_FILE CWD CLEAN_DIR
              LOGGED)
    if(DEFINED C_${var})
      string(APPEND content "set(${var} [==[${C_${var}}]==])\n")
    endif()
  endforeach()
  if(C_SEED)
    string(APPEND content "set(SEED [==[${tool_dir}/${C_SEED}]==])\n")
  endif()
  if(C_INPUT_FILE)
    string(APPEND content "set(INPUT_FILE [==[${tool_dir}/${C_INPUT_FILE}]==])\n")
  endif()
  string(APPEND content "set(DIR [==[${tool_work}/${name}]==])\n")
  if(C_NO_SYSTEM)
    string(APPEND content "set(SYSTEM \"\")\n") # run_case.cmake then unsets PLXSIM_SYSTEM
  else()
    string(APPEND content "set(SYSTEM [==[${tool_dir}/${C_SYSTEM}]==])\n")
  endif()
  string(APPEND content "include([==[${tool_dir}/run_case.cmake]==])\n")
  file(GENERATE OUTPUT ${tool_work}/${name}.cmake CONTENT "${content}")
  add_test(NAME tool_${name} COMMAND ${CMAKE_COMMAND} -P ${tool_work}/${name}.cmake)
  set_tests_properties(tool_${name} PROPERTIES TIMEOUT 300 LABELS tool)
endfunction()

set(usage_hint [[^Run 'brizelctl --help' or 'brizelctl COMMAND --help'\.$]])

# ---- the command line itself

tool_case(no_arguments_lists_the_commands EXIT 2
  OUT [[^Usage: brizelctl \[OPTIONS\] COMMAND$]] [[^Commands:$]] [[^  info ]] [[^  list ]]
      [[^  reg ]] [[^  get ]] [[^  set ]] [[^  init ]] [[^  wait ]] [[^  monitor ]] [[^  demo ]]
  ERR_LINES 0)
tool_case(help_lists_the_commands_and_chaining EXIT 0 ARGS --help
  OUT [[^Commands:$]] [[^  monitor ]] [[^  demo ]] [[separated by "--"]]
      [[resets the board when its last handle closes]]
  ERR_LINES 0)
foreach(cmd info list reg get set init wait monitor demo)
  tool_case(help_of_${cmd} EXIT 0 ARGS ${cmd} --help
    OUT "^Usage: brizelctl ${cmd} " ERR_LINES 0)
endforeach()
tool_case(help_of_reg_read_names_the_registers EXIT 0 ARGS reg read --help
  OUT [[^Usage: brizelctl reg read ]] [[^  --space S .*0\.\.7: 0\.\.5 BAR, 6 configuration, 7 alternate]]
      [[^Register names:$]] [[^  control ]] [[^  subsys-id ]])
tool_case(help_of_wait_states_the_ranges EXIT 0 ARGS wait --help
  OUT [[^  --main MASK .*0\.\.0x7F]] [[^  --board MASK .*0\.\.0x1FFFFFF]]
      [[^  --timeout MS .*0\.\.3600000]])
tool_case(help_of_set_names_the_items_with_their_ranges EXIT 0 ARGS set --help
  OUT [[^Items:$]] [[^  event-enable .* 0\.\.0x1FFFFFF$]] [[^  time-count .* 0\.\.0xFFFFFF$]]
      [[^  time-ms .* 0\.\.2000$]]
  NOT_OUT [[^  reg04 ]] [[^  board-type ]])
tool_case(help_in_a_later_command_runs_nothing EXIT 0 ARGS info -- get --help
  OUT [[^Usage: brizelctl get ]] NOT_OUT [[^version:]])

# Usage errors: exit code 2, a message and the hint, and nothing run.
set(usage_cases
  "unknown_command|frobnicate|unknown command 'frobnicate'"
  "unknown_command_after_a_good_one|info -- frobnicate|unknown command 'frobnicate'"
  "empty_command_between_separators|info -- -- list|an empty command between"
  "trailing_separator|info --|an empty command between"
  "global_option_in_a_later_command|info -- list --quiet|global option --quiet goes before"
  "two_commands_without_separator|info list|list"
  "reg_without_action|reg|reg: A subcommand is required"
  "reg_unknown_register|reg read nosuch|unknown register 'nosuch': not in {control,reg04,event-status,.*,subsys-id}, nor a reg_def number$"
  "reg_register_in_capitals|reg read REG14|unknown register 'REG14': not in {control,"
  "reg_read_with_a_value|reg read control 1|takes no value"
  "reg_write_without_value|reg write control|needs one VALUE"
  "reg_modify_without_mask|reg modify control 1|needs VALUE and MASK"
  "reg_partial_composition|reg read --space 2 --size 4|--space, --size and --offset go together"
  "reg_value_not_a_number|reg write reg14 12abc|reg write reg14: '12abc' is not a number \\(decimal, or hex with 0x\\)$"
  "reg_value_bare_hex_prefix|reg write reg14 0x|'0x' is not a number"
  "reg_value_sign_without_digits|reg write reg14 -|'-' is not a number"
  "get_unknown_item|get nosuch|nosuch not in"
  "get_without_item|get|ITEM is required"
  "set_read_only_item|set reg04 1|reg04 is read only"
  "set_query_item|set board-type 1|board-type is read only"
  "set_without_value|set time-ms|VALUE is required"
  "wait_timeout_not_a_number|wait --timeout soon|wait: --timeout: 'soon' is not a number"
  "set_value_not_a_number|set time-ms 1e3|VALUE: '1e3' is not a number"
  "monitor_mask_not_a_number|monitor --board zz|--board: 'zz' is not a number")
foreach(row IN LISTS usage_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 message)
  separate_arguments(args UNIX_COMMAND "${args}")
  tool_case(usage_${name} EXIT 2 ARGS ${args}
    ERR "^brizelctl: .*${message}" "${usage_hint}" OUT_LINES 0)
endforeach()

# Every value out of range is named in one wording, with the range it takes:
# CLI11's checks of options, the tool's own of values, signs and numbers
# beyond 32 bits alike. A usage error: nothing runs.
set(range_cases
  "board_index_above_31|--board-index 32 info|--board-index|32|0..31"
  "board_index_in_hex|--board-index 0x20 info|--board-index|0x20|0..31"
  "board_index_negative|--board-index -1 info|--board-index|-1|0..31"
  "board_index_after_the_command|info --board-index 99|--board-index|99|0..31"
  "reg_value_wider_than_register|reg write control 0x100|reg write control|0x100|0..0xFF"
  "reg_mask_wider_than_register|reg modify reg0c 1 0x10000|reg modify reg0c|0x10000|0..0xFFFF"
  "reg_value_beyond_32_bits|reg write reg14 0x100000000|reg write reg14|0x100000000|0..0xFFFFFFFF"
  "reg_value_negative|reg write reg14 -1|reg write reg14|-1|0..0xFFFFFFFF"
  "reg_space_8|reg read --space 8 --size 1 --offset 0|reg read: --space|8|0..7"
  "reg_size_0|reg read --space 2 --size 0 --offset 0|reg read: --size|0|1..4"
  "reg_size_5|reg read --space 2 --size 5 --offset 0|reg read: --size|5|1..4"
  "reg_offset_above_16_bits|reg write --space 2 --size 1 --offset 0x10000 1|reg write: --offset|0x10000|0..0xFFFF"
  "set_value_with_sign_bit|set time-ms 0x80000000|set time-ms|0x80000000|0..2000"
  "set_event_enable_with_sign_bit|set event-enable 0x80000000|set event-enable|0x80000000|0..0x1FFFFFF"
  "set_value_negative|set time-ms -1|set time-ms|-1|0..2000"
  "set_value_beyond_32_bits|set time-count 0x100000000|set time-count|0x100000000|0..0xFFFFFF"
  "wait_count_zero|wait --count 0|wait: --count|0|1..1000000"
  "wait_count_above_a_million|wait --count 1000001|wait: --count|1000001|1..1000000"
  "wait_time_out_above_an_hour|wait --timeout 3600001|wait: --timeout|3600001|0..3600000"
  "wait_time_out_beyond_32_bits|wait --timeout 99999999999|wait: --timeout|99999999999|0..3600000"
  "wait_time_out_negative|wait --timeout -5|wait: --timeout|-5|0..3600000"
  "wait_board_mask_beyond_the_control_event|wait --board 0x2000000|wait: --board|0x2000000|0..0x1FFFFFF"
  "wait_main_bit_7|wait --main 0x80|wait: --main|0x80|0..0x7F"
  "monitor_mask_beyond_the_control_event|monitor --board 0x2000000 --seconds 1|monitor: --board|0x2000000|0..0x1FFFFFF"
  "monitor_seconds_zero|monitor --seconds 0|monitor: --seconds|0|1..86400"
  "demo_seconds_above_a_day|demo --seconds 86401|demo: --seconds|86401|1..86400")
foreach(row IN LISTS range_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 subject)
  list(GET row 3 text)
  list(GET row 4 range)
  separate_arguments(args UNIX_COMMAND "${args}")
  string(REPLACE "." "\\." range "${range}")
  tool_case(range_${name} EXIT 2 ARGS ${args}
    ERR "^brizelctl: ${subject}: '${text}' is out of range: takes ${range}$" "${usage_hint}"
    ERR_LINES 2 OUT_LINES 0)
endforeach()
# Numbers are decimal unless they begin with 0x, in options that CLI11 converts too.
tool_case(option_with_a_leading_zero_is_decimal EXIT 0
  ARGS --quiet --board-index 00 wait --count 010 --timeout 1
  OUT [[^timeout ]] OUT_LINES 10)

tool_case(version EXIT 0 ARGS --version
  OUT "^brizelctl ${PROJECT_VERSION}$" OUT_LINES 1 ERR_LINES 0 CLEAN_DIR)
tool_case(version_runs_nothing EXIT 0 ARGS info --version -- list
  OUT "^brizelctl ${PROJECT_VERSION}$" OUT_LINES 1 ERR_LINES 0)
tool_case(help_names_the_version_option EXIT 0 ARGS --help OUT [[^  --version ]])

# Refusals that the tool can explain: after the library's status, why.
tool_case(board_that_does_not_exist EXIT 1 ARGS --board-index 5 get mode
  ERR [[^brizelctl: open board 5 failed: -19 \(ENODEV\)$]]
      [[^brizelctl: --board-index: '5' is out of range: takes 0\.\.0 \(the library found 1 board\)$]]
  ERR_LINES 2 OUT_LINES 0)

# A failed init is -19 whatever the cause: the tool shows the run's cause lines
# from the log (every line the library stamped but its load's own), the log,
# which is the tool's own in the per-user directory, the PCI devices that the
# PLX driver reports with why none was taken, and a hint.
if(WIN32)
  set(own_log [[^brizelctl: log: .*\\AppData\\Local\\brizel_qor\\logs\\brizelctl_[0-9]+_[0-9]+_[0-9]+\.log$]])
else()
  set(own_log [[^brizelctl: log: .*/state/brizel_qor/brizelctl_[0-9]+_[0-9]+_[0-9]+\.log$]])
endif()
set(init_failed [[^brizelctl: init failed: -19 \(ENODEV\)$]])
set(no_board_hint [[^brizelctl: hint: no board found: no PCI device with the IDs of a BRIZEL board. seat the board with power, then run 'plx_list' to see whether the PLX driver lists it$]])
set(rule [[^========================================$]])
set(no_driver_hint [[^brizelctl: hint: the PLX driver is not loaded: start the kit's driver, then run 'plx_list', which lists the PCI devices once the driver answers$]])
set(not_attached_hint [[^brizelctl: hint: a BRIZEL board was found but could not be attached: the lines above say why. 'brizelctl report' shows its BARs$]])
# Neither the log's stamps nor the load's own lines, nor a list where the PLX
# API cannot be asked.
set(load_lines [[^ ?[0-9]+:[0-9][0-9]:]] [[loading: version]] [[^No devices loaded\.$]]
  [[load failure: version]])
set(no_list [[PLX driver reports]] [[^  index ]])
set(foreign_device [[^  index 0, at 01:00\.0: 10B5:8112, subsystem 10B5:8112$]]
  [[^    not taken: not a supported bridge: device 10B5:8112, expected 10B5:906E or 10B5:9056$]])
tool_case(no_board_in_the_system SYSTEM no-boards.txt EXIT 1 ARGS info
  ERR "${init_failed}" "${own_log}" [[^brizelctl: the PLX driver reports 1 PCI device:$]]
      ${foreign_device} "${no_board_hint}"
  ERR_LINES 6 OUT_LINES 0 LOGGED "No devices loaded." CLEAN_DIR)
# The issue of a board whose subsystem is not ours: each device with its IDs,
# its place and why it is not one, by the identities of the device ID it has.
tool_case(devices_of_other_ids_say_why SYSTEM other-ids.txt EXIT 1 ARGS info
  ERR "${init_failed}" "${own_log}" [[^brizelctl: the PLX driver reports 4 PCI devices:$]]
      [[^  index 0, at 0A:03\.1: 10B5:9056, subsystem 1234:0001$]]
      [[^    not taken: not a BRIZEL board: subsystem 1234:0001, expected 10B5:3471 for device 10B5:9056. the board's configuration EEPROM sets the subsystem ID$]]
      [[^  index 1, at 02:00\.0: 10B5:9056, subsystem 10B5:9080$]]
      [[^    not taken: not a BRIZEL board: subsystem 10B5:9080, expected 10B5:3471 for device 10B5:9056. ]]
      [[^  index 2, at 03:00\.0: 10B5:906E, subsystem 10B5:3471$]]
      [[^    not taken: not a BRIZEL board: subsystem 10B5:3471, expected 10B5:9080 for device 10B5:906E. ]]
      [[^  index 3, at 04:00\.0: 10B5:8112, subsystem 10B5:8112$]]
      [[^    not taken: not a supported bridge: device 10B5:8112, expected 10B5:906E or 10B5:9056$]]
      [[^brizelctl: hint: no board found, but the bridge 10B5:9056 at 0A:03\.1 has subsystem 1234:0001 where a BRIZEL board has 10B5:3471 \(and 2 more devices above\): the board's configuration EEPROM sets the subsystem ID. program the EEPROM with the board's IDs, then run 'brizelctl list'$]]
  NOT_ERR ${load_lines} ERR_LINES 12 OUT_LINES 0)
tool_case(plx_driver_not_loaded SYSTEM no-driver.txt EXIT 1 ARGS list
  ERR "${init_failed}" "${rule}" [[^Device driver not loaded!$]]
      [[^Error Code: 516 \(0x204, PLX_STATUS_NO_DRIVER\)$]] "${rule}" "${own_log}"
      "${no_driver_hint}"
  NOT_ERR ${load_lines} ${no_list} OUT_LINES 0 LOGGED "Device driver not loaded!")
tool_case(plx_api_of_another_version SYSTEM old-api.txt EXIT 1 ARGS --quiet info
  ERR "${init_failed}" "${rule}" [[^PLX version mismatch \(expected 7\.2\.5, got 7\.2\.4\)\.$]]
      "${rule}" "${own_log}"
      [[^brizelctl: hint: the PLX API is not the version the library needs \(7\.2\.5\): install the kit of that version. 'plx_list' prints the version it finds$]]
  NOT_ERR ${load_lines} ${no_list} OUT_LINES 0)
# The BAR2 line is in the log, outside any framed report; the board, second on
# the bus, has the index that the log's report names.
tool_case(board_whose_attach_fails SYSTEM bad-board.txt EXIT 1 ARGS info
  ERR "${init_failed}"
      [[^[0-9]+\. _bar_io_acquire: BAR2 is I/O mapped, but should be memory mapped\.$]]
      [[^brizel: BAR2 access error\.$]]
      "${rule}" [[^Failed to add device \(index 1\)\.$]] [[^Error Code: -22$]] "${rule}"
      "${own_log}" [[^brizelctl: the PLX driver reports 2 PCI devices:$]] ${foreign_device}
      [[^  index 1, at 02:00\.0: 10B5:9056, subsystem 10B5:3471$]]
      [[^    a BRIZEL board, not taken: the library's lines above say why$]]
      "${not_attached_hint}"
  NOT_ERR ${load_lines} ERR_LINES 16 OUT_LINES 0)
# A log that earlier runs wrote to: only this run's lines count, for the cause
# lines and the hint alike.
tool_case(init_failure_shows_only_this_runs_lines SYSTEM no-boards.txt SEED earlier-run.log
  EXIT 1 ARGS --log earlier-run.log info
  ERR "${init_failed}" [[^brizelctl: log: .*earlier-run\.log$]] ${foreign_device}
      "${no_board_hint}"
  NOT_ERR [[_bar_io_acquire]] [[BAR2]] [[Failed to add device]] "${rule}" ERR_LINES 6
  FILE earlier-run.log FILE_MATCH "BAR2 is I/O mapped")
# The simulator names what is wrong with its system file, before the tool's lines.
set(system_file_cases
  "missing|missing.txt|missing\\.txt: "
  "a_directory|.|: is a directory, not a file$"
  "empty|empty.txt|empty\\.txt: no command in the file")
foreach(row IN LISTS system_file_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 file)
  list(GET row 2 message)
  tool_case(system_file_${name} SYSTEM ${file} EXIT 1 ARGS info
    ERR "^plxsim: system file .*${message}" "${init_failed}" "${own_log}"
        [[^brizelctl: the PLX driver reports no PCI device$]] "${no_board_hint}"
    ERR_LINES 5 OUT_LINES 0)
  tool_case(plx_list_system_file_${name} PROGRAM plx_list SYSTEM ${file} EXIT 1
    ERR "^plxsim: system file .*${message}" [[^plx_list: the simulated system file did not load]]
    OUT_LINES 0)
endforeach()
tool_case(system_file_with_byte_order_mark_and_crlf SYSTEM bom-crlf.txt EXIT 0 ARGS info
  OUT [[^boards: 2$]] ERR_LINES 0)
# A log the user chose is read back the same way: here a generated name in
# BRIZEL_QOR_LOG_DIR.
tool_case(init_failure_in_the_users_log_directory SYSTEM no-driver.txt ENV_LOG_DIR logs EXIT 1
  ARGS info
  ERR "${init_failed}" [[^Device driver not loaded!$]]
      [[^brizelctl: log: .*logs.brizel_qor_log_[0-9]+_[0-9.]+\.txt$]]
      "${no_driver_hint}"
  LOGGED "Device driver not loaded!")

# ---- plx_list

# It says that it runs on the simulator, by the hand-off; the stand-in
# presets run it by this name.
add_test(NAME plx_list_says_simulated
  COMMAND ${brizel_judge_run} --line "PLX API 7.2.5"
          --line "PLX platform: simulated ($<TARGET_FILE_NAME:plxsim>)"
          -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plx_list>)
set_tests_properties(plx_list_says_simulated PROPERTIES TIMEOUT 120)

tool_case(plx_list_help PROGRAM plx_list EXIT 0 ARGS --help
  OUT [[^usage: plx_list$]] ERR_LINES 0)
tool_case(plx_list_unknown_argument PROGRAM plx_list EXIT 2 ARGS --all
  ERR [[^plx_list: unknown argument '--all'$]] [[^usage: plx_list$]] OUT_LINES 0)
tool_case(plx_list_two_boards PROGRAM plx_list SYSTEM bom-crlf.txt EXIT 0
  OUT [[^PLX API 7\.2\.5$]] [[^0 +01:00\.0 +10B5:9056 +10B5:3471$]] [[^ +BAR2 +memory +32 bytes]]
      [[^1 +02:00\.0 +10B5:906E +10B5:9080$]] [[^2 devices$]]
  ERR_LINES 0)
tool_case(plx_list_driver_not_loaded PROGRAM plx_list SYSTEM no-driver.txt EXIT 1
  ERR [[^PLX driver not loaded \(status 516\)$]])
tool_case(failure_stops_the_rest EXIT 1 ARGS get mode -- set time-ms 2001 -- get board-type
  OUT [[^mode = 0$]] NOT_OUT [[^board-type]] ERR_LINES 2)

# ---- info and list

tool_case(info_prints_the_text EXIT 0 ARGS info
  OUT [[^version: 8\.4\.91\.0$]] [[^32-bit support: Yes]] [[^boards: 1$]] [[^models: BRIZEL$]]
      [[^PLX platform: simulated \([^/\()]+\.(dll|so)\)$]]
  OUT_LINES 5 ERR_LINES 0)
tool_case(info_with_two_boards SYSTEM two-boards.txt EXIT 0 ARGS info
  OUT [[^boards: 2$]] [[^models: BRIZEL,BRIZEL$]])
tool_case(list_one_board EXIT 0 ARGS list
  OUT [[^index +location +handle +type$]] [[^0 +01:00\.0 +0xCF07 \(52999\) +0x1A$]] [[^1 board$]]
      [[^PLX platform: simulated \(]] OUT_LINES 4)
tool_case(list_two_boards SYSTEM two-boards.txt EXIT 0 ARGS list
  OUT [[^0 +01:00\.0 +0xCF07 \(52999\) +0x1A$]] [[^1 +02:00\.0 +0xCF17 \(53015\) +0x1A$]]
      [[^2 boards$]] [[^PLX platform: simulated \(]] OUT_LINES 5)
tool_case(info_quiet_leaves_the_platform_out EXIT 0 ARGS --quiet info
  OUT [[^models: BRIZEL$]] NOT_OUT [[^PLX platform]] OUT_LINES 4)
tool_case(list_quiet SYSTEM two-boards.txt EXIT 0 ARGS --quiet list
  OUT [[^0 01:00\.0 0xCF07 0x1A$]] [[^1 02:00\.0 0xCF17 0x1A$]] OUT_LINES 2)
# A location is the PLX device that reads as the board does, not the n-th:
# here slot 0 is the driver's second device, at a place of its own.
tool_case(list_places_boards_by_what_they_read SYSTEM boards-behind-foreign.txt EXIT 0 ARGS list
  OUT [[^0 +0A:03\.1 +0xCF07 \(52999\) +0x1A$]] [[^1 +03:00\.0 +0xCF17 \(53015\) +0x1A$]]
      [[^2 boards$]]
  NOT_OUT [[01:00\.0]] ERR_LINES 0)
# Devices alike leave their boards' places unknown, with a line naming them.
tool_case(list_does_not_guess_between_devices_alike SYSTEM boards-alike.txt EXIT 0 ARGS list
  OUT [[^0 +\? +0xCF07 \(52999\) +0x1A$]] [[^1 +\? +0xCF17 \(53015\) +0x1A$]]
      [[^2 +03:00\.0 +0xCF27 \(53031\) +0x1A$]]
      [[^board 0: location not known: 05:00\.0 and 06:00\.0 read the same IDs and BARs$]]
      [[^board 1: location not known: 05:00\.0 and 06:00\.0 read the same IDs and BARs$]]
      [[^3 boards$]]
  ERR_LINES 0)
tool_case(list_quiet_marks_an_unknown_place SYSTEM boards-alike.txt EXIT 0 ARGS --quiet list
  OUT [[^0 \? 0xCF07 0x1A$]] [[^1 \? 0xCF17 0x1A$]] [[^2 03:00\.0 0xCF27 0x1A$]] OUT_LINES 3)
# The board this invocation holds unshared is read through its own handle.
tool_case(list_shows_a_board_held_unshared_as_busy SYSTEM boards-behind-foreign.txt EXIT 0
  ARGS --exclusive --board-index 1 init -- list
  OUT [[^0 +0A:03\.1 +0xCF07]] [[^1 +03:00\.0 +busy: open without sharing$]] [[^2 boards$]])
tool_case(list_shares_the_board_the_tool_holds EXIT 0 ARGS set reg14 0x42 -- list -- get reg14
  OUT [[^0 +01:00\.0 +0xCF07]] [[^reg14 = 0x000042$]])

# ---- boards left out
# A device with a BRIZEL board's IDs whose attach failed, while init found
# another: info and list end with a warning that names it, with this run's
# lines of the load about it, the log and a hint, and exit with 3; report
# names it among the PCI devices, with its lines and BARs. A device of a
# supported bridge with other subsystem IDs is information only.
set(left_out_warning [[^brizelctl: warning: the library did not take 1 device with a BRIZEL board's IDs:$]]
  [[^  index 1, at 02:00\.0: 10B5:9056, subsystem 10B5:3471$]]
  [[^[0-9]+\. _bar_io_acquire: BAR2 is I/O mapped, but should be memory mapped\.$]]
  [[^brizel: BAR2 access error\.$]] "${rule}" [[^Failed to add device \(index 1\)\.$]]
  [[^Error Code: -22$]] "${rule}" "${own_log}" "${not_attached_hint}")
tool_case(info_names_a_board_not_taken SYSTEM good-and-bad.txt EXIT 3 ARGS info
  OUT [[^boards: 1$]] [[^PLX platform: simulated]] OUT_LINES 5
  ERR ${left_out_warning} NOT_ERR ${load_lines} ERR_LINES 12 LOGGED "Failed to add device (index 1).")
tool_case(list_names_a_board_not_taken SYSTEM good-and-bad.txt EXIT 3 ARGS list
  OUT [[^0 +01:00\.0 +0xCF07 \(52999\) +0x1A$]] [[^1 board$]] OUT_LINES 4
  ERR ${left_out_warning} ERR_LINES 12)
tool_case(list_quiet_still_warns SYSTEM good-and-bad.txt EXIT 3 ARGS --quiet list
  OUT [[^0 01:00\.0 0xCF07 0x1A$]] OUT_LINES 1 ERR ${left_out_warning})
# Only a warning: the commands after it run, and the run ends with 3.
tool_case(board_not_taken_leaves_the_chain_running SYSTEM good-and-bad.txt EXIT 3
  ARGS info -- set reg14 0x42 -- get reg14
  OUT [[^boards: 1$]] [[^reg14 = 0x000042$]] ERR ${left_out_warning})
# A failure after it is the run's exit code.
tool_case(failure_after_a_board_not_taken_wins SYSTEM good-and-bad.txt EXIT 1
  ARGS list -- set time-ms 5000
  ERR [[^brizelctl: warning: the library did not take]] [[^brizelctl: set time-ms 5000: ]])
tool_case(report_names_a_board_not_taken SYSTEM good-and-bad.txt EXIT 0 ARGS report
  OUT [[^== board 0$]] [[^location: 01:00\.0$]] [[^== PCI devices$]]
      [[^the PLX driver reports 2 PCI devices:$]]
      [[^  index 0, at 01:00\.0: 10B5:9056, subsystem 10B5:3471$]] [[^    taken: board 0$]]
      [[^    BAR0: memory, 512 bytes, at 0xF0000000$]]
      [[^  index 1, at 02:00\.0: 10B5:9056, subsystem 10B5:3471$]]
      [[^    a BRIZEL board, not taken. the library's log says why:$]]
      [[^      [0-9]+\. _bar_io_acquire: BAR2 is I/O mapped, but should be memory mapped\.$]]
      [[^      Failed to add device \(index 1\)\.$]]
      [[^    BAR2: I/O, 32 bytes, at 0x0000E100$]] [[^== log: ]]
  NOT_OUT [[^== board 1$]] ERR_LINES 0)
# Each device gets its own lines of the load, and none of another's.
tool_case(boards_not_taken_each_with_its_own_lines SYSTEM two-bad-boards.txt EXIT 3 ARGS info
  ERR [[^brizelctl: warning: the library did not take 2 devices with a BRIZEL board's IDs:$]]
      [[^  index 1, at 02:00\.0: ]] [[BAR2 is I/O mapped]] [[^brizel: BAR2 access error\.$]]
      "${rule}" [[^Failed to add device \(index 1\)\.$]] [[^Error Code: -22$]] "${rule}"
      [[^  index 2, at 03:00\.0: 10B5:9056, subsystem 10B5:3471$]]
      [[^brizel: BAR2 size is 4 bytes. its registers need 32\.$]] "${rule}"
      [[^Failed to add device \(index 2\)\.$]] [[^Error Code: -14$]] "${rule}" "${own_log}"
      "${not_attached_hint}"
  ERR_LINES 20)
tool_case(report_of_a_bar_too_small SYSTEM two-bad-boards.txt EXIT 0 ARGS report
  OUT [[^  index 2, at 03:00\.0: 10B5:9056, subsystem 10B5:3471$]]
      [[^    a BRIZEL board, not taken. the library's log says why:$]]
      [[^      brizel: BAR2 size is 4 bytes. its registers need 32\.$]]
      [[^    BAR2: memory, 4 bytes, at 0xF8001000$]]
  NOT_OUT [[^== board 1$]])
# Another maker's card on a supported bridge, and a device of another kind, in
# place of the bad board: information, and exit code 0.
set(foreign_card [[^other devices of a supported bridge:$]]
  [[^  index 1, at 0A:03\.1: 10B5:9056, subsystem 1234:0001$]]
  [[^    not taken: not a BRIZEL board: subsystem 1234:0001, expected 10B5:3471 for device 10B5:9056. the board's configuration EEPROM sets the subsystem ID$]])
tool_case(info_lists_a_foreign_card SYSTEM good-and-foreign.txt EXIT 0 ARGS info
  OUT [[^boards: 1$]] ${foreign_card} [[^PLX platform: simulated]] ERR_LINES 0)
tool_case(list_lists_a_foreign_card SYSTEM good-and-foreign.txt EXIT 0 ARGS list
  OUT [[^0 +01:00\.0 +0xCF07]] [[^1 board$]] ${foreign_card} [[^PLX platform: simulated]]
  NOT_OUT [[8112]] ERR_LINES 0)
tool_case(list_quiet_leaves_a_foreign_card_out SYSTEM good-and-foreign.txt EXIT 0
  ARGS --quiet list OUT_LINES 1 ERR_LINES 0)
tool_case(report_tells_why_each_device_was_taken_or_not SYSTEM good-and-foreign.txt EXIT 0
  ARGS report
  OUT [[^== PCI devices$]] [[^the PLX driver reports 3 PCI devices:$]] [[^    taken: board 0$]]
      [[^  index 1, at 0A:03\.1: 10B5:9056, subsystem 1234:0001$]]
      [[^    not taken: not a BRIZEL board: subsystem 1234:0001, ]]
      [[^    BAR0: memory, 512 bytes, at 0xF8000000$]]
      [[^  index 2, at 03:00\.0: 10B5:8112, subsystem 10B5:8112$]]
      [[^    not taken: not a supported bridge: device 10B5:8112, ]] [[^== log: ]]
  ERR_LINES 0)
# Devices alike are both taken: the boards are one or the other.
tool_case(report_of_devices_alike SYSTEM boards-alike.txt EXIT 0 ARGS report
  OUT [[^  index 0, at 05:00\.0: ]] [[^    taken: board 0 or 1$]] [[^  index 1, at 06:00\.0: ]]
      [[^    taken: board 0 or 1$]] [[^  index 2, at 03:00\.0: ]] [[^    taken: board 2$]]
  ERR_LINES 0)

# ---- reg

tool_case(reg_reads_the_identification EXIT 0
  ARGS reg read vendor-id -- reg read device-id -- reg read subsys-vendor-id -- reg read subsys-id
  OUT [[^vendor-id \(0x0000000E: configuration space, offset 0x00, 2 bytes\) = 0x10B5 \(4277\)$]]
      [[^device-id \(0x0000004E: .*\) = 0x9056 ]] [[^subsys-vendor-id .* = 0x10B5 ]]
      [[^subsys-id .* = 0x3471 ]])
tool_case(reg_reads_the_second_board SYSTEM two-boards.txt EXIT 0
  ARGS --board-index 1 reg read device-id -- reg read subsys-id
  OUT [[^device-id .* = 0x906E ]] [[^subsys-id .* = 0x9080 ]])
tool_case(reg_names_numbers_and_compositions EXIT 0
  ARGS reg write reg14 0x123456 -- reg read reg14 -- reg modify reg14 0xAB00 0xFF00
       -- reg read 0x29A -- reg read --space 2 --size 2 --offset 0x14 -- reg read reg04
       -- reg read control
  OUT [[^reg14 \(0x0000029A: BAR2, offset 0x14, 4 bytes\) <- 0x00123456$]]
      [[^reg14 .* = 0x00123456 \(1193046\)$]]
      [[^reg14 .* <- 0x0000AB00 under mask 0x0000FF00$]]
      [[^reg14 \(0x0000029A: .* = 0x0012AB56 ]]
      [[^register \(0x0000028A: BAR2, offset 0x14, 2 bytes\) = 0xAB56 ]]
      [[^reg04 .* = 0xABCDEF12 ]]
      [[^control \(0x00000002: BAR2, offset 0x00, 1 byte\) = 0x17 ]]
  ERR_LINES 0)
tool_case(reg_quiet_prints_the_value_only EXIT 0
  ARGS --quiet reg write reg1c 0x5A -- reg read reg1c -- reg read reg0c -- reg write reg14 010
       -- reg read reg14
  OUT [[^0x5A$]] [[^0x0000$]] [[^0x0000000A$]] OUT_LINES 3)
# The library refuses with -22 alone; the tool then says why, by the
# library's checks in their order (the end of a region before its alignment),
# with the region's size as the PLX API reports it at the board's place.
set(reg_refusals
  "write_bar0|reg write 0x0 1|BRIZEL_IOCTL_REG_WRITE|BAR0, the bridge's registers, is read only"
  "write_configuration_space|reg write vendor-id 1|BRIZEL_IOCTL_REG_WRITE|configuration space is read only"
  "modify_configuration_space|reg modify device-id 1 1|BRIZEL_IOCTL_REG_MODIFY|configuration space is read only"
  "read_definition_with_bit_21|reg read 0x200000|BRIZEL_IOCTL_REG_READ|bits 21\\.\\.31 of a register definition must be 0"
  "read_misaligned|reg read --space 2 --size 4 --offset 2|BRIZEL_IOCTL_REG_READ|a 4-byte register must lie at an offset that is a multiple of 4, and 0x02 is not"
  "read_alternate_space|reg read --space 7 --size 1 --offset 0|BRIZEL_IOCTL_REG_READ|this board has no alternate space \\(space 7\\)"
  "read_beyond_bar2|reg read --space 2 --size 1 --offset 0x20|BRIZEL_IOCTL_REG_READ|offset 0x20 lies beyond the end of BAR2, which is 32 bytes \\(offsets 0x00\\.\\.0x1F\\)"
  "read_across_the_end_of_bar2|reg read --space 2 --size 2 --offset 0x1F|BRIZEL_IOCTL_REG_READ|the 2 bytes at offset 0x1F reach beyond the end of BAR2, which is 32 bytes"
  "read_beyond_bar0|reg read --space 0 --size 4 --offset 0x200|BRIZEL_IOCTL_REG_READ|offset 0x200 lies beyond the end of BAR0, which is 512 bytes \\(offsets 0x00\\.\\.0x1FF\\)"
  "write_beyond_configuration_space|reg write --space 6 --size 1 --offset 0x100 1|BRIZEL_IOCTL_REG_WRITE|offset 0x100 lies beyond the end of configuration space, which is 256 bytes"
  "read_an_unmapped_bar|reg read --space 1 --size 4 --offset 4|BRIZEL_IOCTL_REG_READ|the library maps only BAR0 and BAR2, so BAR1 has no register beyond offset 0"
  "read_an_absent_bar|reg read --space 3 --size 1 --offset 0|BRIZEL_IOCTL_REG_READ|BAR3 is not there: its size is 0"
  "write_3_bytes|reg write --space 2 --size 3 --offset 0 1|BRIZEL_IOCTL_REG_WRITE|a register in a BAR is 1, 2 or 4 bytes wide"
  "read_3_bytes_of_configuration_space_at_0xFA|reg read --space 6 --size 3 --offset 0xFA|BRIZEL_IOCTL_REG_READ|a 3-byte read of configuration space works at offsets up to 0xF9 and at 0xFC")
foreach(row IN LISTS reg_refusals)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 call)
  list(GET row 3 why)
  set(typed "${args}")
  separate_arguments(args UNIX_COMMAND "${args}")
  tool_case(reg_refused_${name} EXIT 1 ARGS ${args}
    ERR "^brizelctl: ${typed}: ${call} on board 0 failed: -22 \\(EINVAL\\)$"
        "^brizelctl: ${typed}: ${why}"
    ERR_LINES 2 OUT_LINES 0)
endforeach()
# The size is the board's own, not the usual one; an I/O BAR is named as such.
tool_case(reg_refusal_names_the_boards_own_bar_size SYSTEM wide-bar2.txt EXIT 1
  ARGS reg read --space 2 --size 1 --offset 0x3F -- reg read --space 2 --size 1 --offset 0x40
  OUT [[^register \(.*offset 0x3F, 1 byte\) = ]]
  ERR [[^brizelctl: .*: offset 0x40 lies beyond the end of BAR2, which is 64 bytes \(offsets 0x00\.\.0x3F\)$]]
  ERR_LINES 2)
tool_case(reg_refusal_names_an_io_bar SYSTEM wide-bar2.txt EXIT 1
  ARGS reg read --space 5 --size 4 --offset 0
  ERR [[^brizelctl: .*: BAR5 is an I/O BAR, which the library does not access$]] ERR_LINES 2)
# Where the board's place is not known, neither is its BAR's size: no guess.
tool_case(reg_refusal_without_a_known_place SYSTEM boards-alike.txt EXIT 1
  ARGS reg read --space 2 --size 1 --offset 0x20
  ERR [[^brizelctl: .*BRIZEL_IOCTL_REG_READ on board 0 failed: -22 \(EINVAL\)$]] ERR_LINES 1)

# ---- get, set and init

tool_case(get_every_item EXIT 0
  ARGS get event-enable -- get event-status -- get time-count -- get time-ms -- get time-us
       -- get mode -- get reg04 -- get reg0c -- get reg14 -- get reg1c -- get query-items
       -- get board-type
  OUT [[^event-enable = 0x00000000$]] [[^event-status = 0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]$]]
      [[^time-count = 0 \(0x000000\)$]] [[^time-ms = 0 ms$]] [[^time-us = 0 us$]] [[^mode = 0$]]
      [[^reg04 = 0xCDEF12$]] [[^reg0c = 0x0000$]] [[^reg14 = 0x000000$]] [[^reg1c = 0x00$]]
      [[^query-items = 2$]] [[^board-type = 0x1A$]]
  OUT_LINES 12 ERR_LINES 0)
tool_case(set_prints_what_the_board_reads_back EXIT 0
  ARGS set time-ms 100 -- get time-count -- set time-us 300 -- get time-count
       -- set time-count 0xFFFFFF -- get time-ms -- get time-us -- set reg0c 0xBEEF -- set reg14 7
       -- set reg1c 255 -- set event-enable 0x1000001
  OUT [[^time-ms set to 100, reads back 100 ms$]] [[^time-count = 333332 \(0x051614\)$]]
      [[^time-us set to 300, reads back 300 us$]] [[^time-count = 999 \(0x0003E7\)$]]
      [[^time-count set to 16777215, reads back 16777215 \(0xFFFFFF\)$]] [[^time-ms = 5033 ms$]]
      [[^time-us = 5033165 us$]] [[^reg0c set to 48879, reads back 0xBEEF$]]
      [[^reg14 set to 7, reads back 0x000007$]] [[^reg1c set to 255, reads back 0xFF$]]
      [[^event-enable set to 16777217, reads back 0x01000001$]])
tool_case(set_mode_also_enables_the_control_event EXIT 0
  ARGS set mode 1 -- get event-enable -- set event-enable 0x3 -- get mode
  OUT [[^mode set to 1, reads back 1$]] [[^event-enable = 0x01000000$]]
      [[^event-enable set to 3, reads back 0x00000003$]] [[^mode = 0$]])
tool_case(set_event_status_acknowledges EXIT 0 ARGS set event-status 0xFFFFFC
  OUT [[^event-status set to 16777212, reads back 0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]$]])
tool_case(set_quiet_prints_nothing EXIT 0 ARGS --quiet set reg1c 5 -- get reg1c
  OUT [[^0x05$]] OUT_LINES 1)
set(set_refusals
  "time_ms_above_2000|time-ms 2001|BRIZEL_IOCTL_TIME_MS|time-ms: '2001' is out of range: takes 0\\.\\.2000$"
  "time_us_above_2000000|time-us 2000001|BRIZEL_IOCTL_TIME_US|time-us: '2000001' is out of range: takes 0\\.\\.2000000$"
  "time_count_above_24_bits|time-count 0x1000000|BRIZEL_IOCTL_TIME_COUNT|time-count: '0x1000000' is out of range: takes 0\\.\\.0xFFFFFF$"
  "mode_2|mode 2|BRIZEL_IOCTL_CONTROL_BIT7|mode: '2' is out of range: takes 0\\.\\.1$"
  "event_enable_bit_25|event-enable 0x2000000|BRIZEL_IOCTL_EVENT_ENABLE|event-enable: '0x2000000' is out of range: takes 0\\.\\.0x1FFFFFF$"
  "reg0c_above_16_bits|reg0c 0x10000|BRIZEL_IOCTL_REG_0C|reg0c: '0x10000' is out of range: takes 0\\.\\.0xFFFF$"
  "reg1c_above_8_bits|reg1c 0x100|BRIZEL_IOCTL_REG_1C|reg1c: '0x100' is out of range: takes 0\\.\\.0xFF$")
foreach(row IN LISTS set_refusals)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 call)
  list(GET row 3 hint)
  separate_arguments(args UNIX_COMMAND "${args}")
  tool_case(set_refused_${name} EXIT 1 ARGS set ${args}
    ERR "^brizelctl: set .*: ${call} on board 0 failed: -22 \\(EINVAL\\)$" "^brizelctl: set ${hint}"
    ERR_LINES 2 OUT_LINES 0)
endforeach()
tool_case(init_resets_the_registers EXIT 0
  ARGS set reg14 0x55 -- set mode 1 -- set time-ms 10 -- init -- get reg14 -- get mode -- get time-ms
  OUT [[^board 0: registers initialized$]] [[^reg14 = 0x000000$]] [[^mode = 0$]] [[^time-ms = 0 ms$]])
tool_case(init_quiet_prints_nothing EXIT 0 ARGS --quiet init OUT_LINES 0 ERR_LINES 0)
tool_case(init_on_a_board_that_does_not_exist SYSTEM two-boards.txt EXIT 1 ARGS --board-index 2 init
  ERR [[^brizelctl: open board 2 failed: -19 \(ENODEV\)$]]
      [[^brizelctl: --board-index: '2' is out of range: takes 0\.\.1 \(the library found 2 boards\)$]]
  ERR_LINES 2)

# ---- wait (channels 0 and 1 raise an event every 20 ms)

set(wait_line [[, [0-9]+ ms$]])
tool_case(wait_done_by_channel_events EXIT 0
  ARGS set event-enable 0x3 -- wait --board 0x3 --timeout 10000
  OUT "^wait: done, main 0x00, board 0x00000003 \\(ch0 ch1\\)${wait_line}" ERR_LINES 0)
tool_case(wait_reports_only_the_events_asked_for EXIT 0
  ARGS set event-enable 0x3 -- wait --board 0x5 --timeout 10000
  OUT "^wait: done, main 0x00, board 0x00000001 \\(ch0\\)${wait_line}" ERR_LINES 0)
tool_case(wait_for_the_main_board_event EXIT 0
  ARGS set event-enable 0x1 -- wait --main 0x8 --timeout 10000
  OUT "^wait: done, main 0x08 \\(board\\), board 0x00000000${wait_line}" ERR_LINES 0)
# Only a done wait shows the events that ended it.
tool_case(wait_times_out_on_a_quiet_channel EXIT 0
  ARGS set event-enable 0x3 -- wait --board 0x4 --timeout 200
  OUT "^wait: timeout${wait_line}")
# Opening the board turned every enable off: the wait still runs, and the tool
# says why it cannot end by an event, with the line that lets it.
tool_case(wait_is_not_ended_by_events_not_enabled EXIT 0 ARGS wait --board 0x3 --timeout 200
  OUT "^wait: timeout${wait_line}"
  ERR [[^brizelctl: wait --board 0x3 --timeout 200: none of the events it waits for is enabled \(event-enable 0x00000000\), so no event can end it unless the same invocation enables them:$]]
      [[^    brizelctl set event-enable 0x3 -- wait --board 0x3 --timeout 200$]]
  ERR_LINES 2)
# The line keeps what is enabled, names the board index, and waits as typed.
set(unreachable_cases
  "others_enabled|one-board.txt|set event-enable 0x3 -- wait --board 0x4 --timeout 200|wait --board 0x4 --timeout 200|set event-enable 0x7"
  "every_board_event_by_default|one-board.txt|wait --timeout 200|wait --timeout 200|set event-enable 0x1FFFFFF"
  "the_main_board_event|one-board.txt|wait --main 0x8 --timeout 200|wait --main 0x8 --timeout 200|set event-enable 0x1FFFFFF"
  "the_control_event|one-board.txt|set event-enable 0xFFFFFF -- wait --board 0x1000000 --timeout 200|wait --board 0x1000000 --timeout 200|set event-enable 0x1FFFFFF"
  "a_board_of_another_index|two-boards.txt|--board-index 1 wait --board 0x1 --timeout 200|wait --board 0x1 --timeout 200|--board-index 1 set event-enable 0x1"
  "monitor|one-board.txt|monitor --seconds 1|monitor --seconds 1|set event-enable 0x1FFFFFF")
foreach(row IN LISTS unreachable_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 system)
  list(GET row 2 args)
  list(GET row 3 words)
  list(GET row 4 setting)
  separate_arguments(args UNIX_COMMAND "${args}")
  tool_case(warns_of_unreachable_events_${name} SYSTEM ${system} EXIT 0 ARGS ${args}
    ERR "^brizelctl: ${words}: none of the events it waits for is enabled \\(event-enable 0x[0-9A-F]+\\)"
        "^    brizelctl ${setting} -- ${words}$"
    ERR_LINES 2)
endforeach()
# Main events other than the board's come from the bridge, enabled or not.
tool_case(wait_for_bridge_events_is_not_warned_of EXIT 0 ARGS wait --main 0x1 --timeout 100
  OUT "^wait: timeout${wait_line}" ERR_LINES 0)
tool_case(wait_takes_the_ends_of_its_ranges EXIT 0
  ARGS wait --main 0x7F --board 0x1FFFFFF --timeout 200 -- set event-enable 0x1
       -- wait --main 0 --board 0x1 --timeout 3600000
  OUT "^wait: timeout${wait_line}" "^wait: done, main 0x00, board 0x00000001 \\(ch0\\)${wait_line}"
  ERR_LINES 0)
tool_case(wait_quiet_timeout EXIT 0 ARGS --quiet wait --board 0x4 --timeout 100
  OUT [[^timeout [0-9]+$]] OUT_LINES 1)
tool_case(wait_without_time_out EXIT 0 ARGS set event-enable 0x1 -- wait --board 0x1
  OUT "^wait: done, main 0x00, board 0x00000001 \\(ch0\\)${wait_line}")
tool_case(wait_defaults_to_every_board_event EXIT 0 ARGS set event-enable 0x2 -- wait --timeout 10000
  OUT "^wait: done, main 0x00, board 0x00000002 \\(ch1\\)${wait_line}")
tool_case(wait_several_times EXIT 0
  ARGS set event-enable 0x3 -- wait --board 0x3 --timeout 10000 --count 3
  OUT [[^wait 1/3: done, ]] [[^wait 2/3: done, ]] [[^wait 3/3: done, ]] OUT_LINES 4)
tool_case(wait_quiet EXIT 0 ARGS --quiet set event-enable 0x3 -- wait --board 0x3 --timeout 10000
  OUT [[^done 0x00 0x00000003 [0-9]+$]] OUT_LINES 1)

# ---- monitor

tool_case(monitor_counts_only_enabled_channels EXIT 0 ARGS monitor --board 0x1 --seconds 1
  OUT [[^monitor: board 0, events enabled 0x00000001, for 1 s$]]
      [[^channel +events +per second$]] [[^ch0 +[1-9][0-9]* +[0-9.]+$]] [[^ch1 +0 +0\.0$]]
      [[^ch2 +0 +0\.0$]] [[^ch23 +0 +0\.0$]] [[^control +0 +0\.0$]] [[^total +[1-9][0-9]* ]]
      [[^1\.[0-9][0-9] s, [0-9]+ waits: [1-9][0-9]* done, [0-9]+ timed out, 0 cancelled$]]
  ERR_LINES 0)
tool_case(monitor_refreshes_about_once_a_second EXIT 0
  ARGS set event-enable 0x3 -- monitor --seconds 2
  OUT [[^monitor: board 0, events enabled 0x00000003, for 2 s$]]
      [[^ +[0-9]+\.[0-9] s  ch0 [0-9]+ \([0-9.]+/s\)  ch1 [0-9]+ \([0-9.]+/s\)$]]
      [[^ch0 +[1-9][0-9]* ]] [[^ch1 +[1-9][0-9]* ]] [[^ch2 +0 ]])
tool_case(monitor_quiet_prints_the_table_only EXIT 0 ARGS --quiet monitor --board 0x2 --seconds 1
  OUT [[^ch0 +0 +0\.0$]] [[^ch1 +[1-9][0-9]* ]] [[^total ]]
  NOT_OUT [[^monitor:]] [[^channel]] [[ waits: ]] OUT_LINES 26)

# ---- the log, and the demo

tool_case(log_option_names_the_library_log EXIT 0 ARGS --log tool.log info
  OUT [[^models: BRIZEL$]] [[^log: .*tool\.log$]]
  FILE tool.log FILE_MATCH "BRIZEL Driver Interface Library")
tool_case(log_option_wins_over_the_environment EXIT 0 ENV_LOG env.log ARGS --log tool.log info
  OUT [[^log: .*tool\.log$]] ERR_LINES 0
  FILE tool.log FILE_MATCH "BRIZEL Driver Interface Library" NO_FILE env.log)
tool_case(log_option_that_cannot_be_opened EXIT 2 ARGS --log no/such/dir/tool.log info
  ERR [[^brizelctl: --log no/such/dir/tool\.log: the file cannot be opened for appending$]]
  OUT_LINES 0)
tool_case(log_of_the_users_choice EXIT 0 ENV_LOG env.log ARGS info
  OUT_LINES 5 ERR_LINES 0 FILE env.log FILE_MATCH "Device loaded:  BRIZEL")
# Without a choice the log goes to the per-user directory: nothing in the
# current directory, nothing of it on the standard output, also where the
# current directory cannot be written.
tool_case(log_stays_out_of_the_current_directory EXIT 0 ARGS info
  OUT_LINES 5 ERR_LINES 0 CLEAN_DIR)
tool_case(log_stays_off_the_output_in_a_read_only_directory EXIT 0 CWD /proc
  ARGS --quiet get time-ms
  OUT [[^0$]] OUT_LINES 1 ERR_LINES 0)
tool_case(log_quiet_keeps_the_path_to_itself EXIT 0 ARGS --quiet --log tool.log info
  NOT_OUT [[^log:]] FILE tool.log FILE_MATCH "Driver DLL")
tool_case(demo_runs_the_bring_up EXIT 0 ARGS demo --seconds 1
  OUT [[^== information device$]] [[^models: BRIZEL$]]
      [[^event-enable set to 3, reads back 0x00000003$]] [[^time-ms set to 100, reads back 100 ms$]]
      [[^wait 1/3: done, main 0x00, board 0x00000003 \(ch0 ch1\)]] [[^wait 3/3: done]]
      [[^== monitor for 1 s$]] [[^ch0 +[1-9][0-9]* ]] [[^ch1 +[1-9][0-9]* ]] [[^ch2 +0 ]]
      [[^log: .*brizelctl_[0-9_]+\.log$]]
  NOT_OUT [[^demo: ]] ERR_LINES 0 LOGGED "models: BRIZEL" CLEAN_DIR)
# Without PLXSIM_SYSTEM the demo takes its system file from beside the tool,
# where the build tree puts it as the package does.
tool_case(demo_finds_its_system_file NO_SYSTEM EXIT 0 ARGS demo --seconds 1
  OUT [[^demo: simulated system .*share.brizel_qor.demo-system\.txt \(PLXSIM_SYSTEM was not set\)$]]
      [[^== information device$]] [[^wait 1/3: done, main 0x00, board 0x00000003 \(ch0 ch1\)]]
      [[^ch0 +[1-9][0-9]* ]] [[^ch1 +[1-9][0-9]* ]]
  NOT_OUT [[^demo: no event]] ERR_LINES 0)
# The user's system file stands; when it raises no event the demo says so.
tool_case(demo_says_why_no_event_came SYSTEM quiet-board.txt EXIT 0 ARGS demo --seconds 1
  OUT [[^wait 1/3: timeout]] [[^total +0 ]]
      [[^demo: no event came: the simulated system .*quiet-board\.txt raises none on board 0$]]
  NOT_OUT [[^demo: simulated system]] ERR_LINES 0)
tool_case(demo_on_the_shipped_system SYSTEM ../../tools/demo-system.txt EXIT 0
  ARGS --log demo.log demo --seconds 1
  OUT [[^wait 1/3: done, main 0x00, board 0x00000003 \(ch0 ch1\)]] [[^ch0 +[1-9][0-9]* ]]
      [[^ch1 +[1-9][0-9]* ]] [[^log: .*demo\.log$]]
  FILE demo.log FILE_MATCH "BRIZEL Driver Interface Library")
# The README's commands, on the system file it names.
tool_case(readme_chain_on_the_shipped_system SYSTEM ../../tools/demo-system.txt EXIT 0
  ARGS set event-enable 0x3 -- wait --board 0x3 --timeout 2000 -- monitor --seconds 2
  OUT [[^event-enable set to 3, reads back 0x00000003$]]
      [[^wait: done, main 0x00, board 0x0000000[1-3] \(ch]] [[^ch0 +[1-9][0-9]* ]]
      [[^ch1 +[1-9][0-9]* ]]
  ERR_LINES 0)
tool_case(readme_register_read_on_the_shipped_system SYSTEM ../../tools/demo-system.txt EXIT 0
  ARGS reg read event-enable -- get time-us
  OUT [[^event-enable \(0x0000021A: BAR2, offset 0x10, 4 bytes\) = 0x00000000 \(0\)$]]
      [[^time-us = 0 us$]]
  ERR_LINES 0)

# ---- report: one text for a problem report

math(EXPR tool_bits "8 * ${CMAKE_SIZEOF_VOID_P}")
string(REPLACE "." "\\." tool_version "${PROJECT_VERSION}")
set(report_heading "^brizelctl report$"
  "^library: ${tool_version}, ${tool_bits}-bit \\(brizelctl ${tool_version}\\)$"
  "^PLX platform: simulated \\(.*plxsim\\.(dll|so)\\)$")
set(log_from_its_header [[^BRIZEL Driver Interface Library$]]
  "^DLL Version: ${tool_version}$" [[^Exe File: .*brizelctl]])
tool_case(report_tells_the_board_and_the_log EXIT 0 ARGS report
  OUT ${report_heading} [[^== information device$]] [[^boards: 1$]] [[^== board 0$]]
      [[^location: 01:00\.0$]] [[^IDs: 10B5:9056, subsystem 10B5:3471$]]
      [[^handle: 0xCF07, type: 0x1A$]] [[^BAR0: memory, 512 bytes, at 0x[0-9A-F]+$]]
      [[^BAR1: none$]] [[^BAR2: memory, 32 bytes, at 0x[0-9A-F]+$]] [[^registers:$]]
      [[^  control +0x[0-9A-F][0-9A-F]$]] [[^  reg04 +0xABCDEF12$]] [[^  vendor-id +0x10B5$]]
      [[^  subsys-id +0x3471$]] [[^  BAR0 0x1FC +0x[0-9A-F]+$]] [[^  BAR2 0x1F +0x[0-9A-F]+$]]
      [[^== log: ]] ${log_from_its_header} [[: Device loaded:  BRIZEL$]] [[^models: BRIZEL$]]
  ERR_LINES 0)
tool_case(report_of_two_boards SYSTEM two-boards.txt EXIT 0 ARGS report
  OUT [[^== board 0$]] [[^location: 01:00\.0$]] [[^IDs: 10B5:9056, subsystem 10B5:3471$]]
      [[^== board 1$]] [[^location: 02:00\.0$]] [[^IDs: 10B5:906E, subsystem 10B5:9080$]]
      [[^== log: ]]
  ERR_LINES 0)
tool_case(report_of_a_board_of_its_own_sizes SYSTEM wide-bar2.txt EXIT 0 ARGS report
  OUT [[^BAR2: memory, 64 bytes, at 0xF8001000$]] [[^BAR5: I/O, 64 bytes, at 0x0000D000$]]
      [[^  BAR2 0x3F +0x[0-9A-F]+$]]
  ERR_LINES 0)
tool_case(report_does_not_guess_a_place SYSTEM boards-alike.txt EXIT 0 ARGS report
  OUT [[^location: \? \(05:00\.0 and 06:00\.0 read the same IDs and BARs\)$]]
      [[^BAR0: memory, size not known, at 0xF8000000$]] [[^  subsys-id ]] [[^== board 1$]]
      [[^== board 2$]] [[^location: 03:00\.0$]] [[^BAR0: memory, 512 bytes, ]] [[^  BAR0 0x1FC ]]
  ERR_LINES 0)
# A board that the invocation holds unshared is read through its own handle,
# with what earlier commands set.
tool_case(report_reads_the_board_the_tool_holds EXIT 0
  ARGS --exclusive set reg14 0x42 -- report
  OUT [[^== board 0$]] [[^location: 01:00\.0$]] [[^  reg14 +0x00000042$]]
  ERR_LINES 0)
# Only this run's part of a log that earlier runs wrote to, from its header on.
tool_case(report_shows_this_runs_log_only SEED earlier-run.log EXIT 0
  ARGS --log earlier-run.log report
  OUT [[^== log: .*earlier-run\.log$]] ${log_from_its_header}
      [[^Env\. Var\.: BRIZEL_QOR_LOG_FILE: .*earlier-run\.log$]] [[: Device loaded:  BRIZEL$]]
      [[^log: .*earlier-run\.log$]]
  NOT_OUT [[_bar_io_acquire]] [[/opt/brizel/bin/brizelctl]])
# Also when init fails: what the tool can tell, the PCI devices and the log.
tool_case(report_after_a_failed_init SYSTEM no-boards.txt EXIT 1 ARGS report
  OUT [[^brizelctl report$]] [[^library: init failed, ]] [[^PLX platform: simulated]]
      [[^== PCI devices$]] [[^the PLX driver reports 1 PCI device:$]]
      [[^  index 0, at 01:00\.0: 10B5:8112, subsystem 10B5:8112$]]
      [[^    not taken: not a supported bridge: ]] [[^== log: ]] ${log_from_its_header}
      [[: No devices loaded\.$]]
  ERR "${init_failed}" "${no_board_hint}")

# ---- --json: parsed, and held to the text forms (json_check.py)
find_program(BRIZEL_TOOL_PYTHON NAMES python3 REQUIRED)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(json_tool ${brizel_judge_run} --status -- ${CMAKE_CROSSCOMPILING_EMULATOR})
  # The shell's lines come on the standard input, which the Wine wrappers do not pass.
  set(json_shell_tool ${brizel_judge_run} --status -- bash ${tool_dir}/wine_stdin.sh
                      ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  set(json_tool "")
  set(json_shell_tool "")
endif()
set(json_cases
  "list_of_a_board_not_taken|list|good-and-bad.txt"
  "list_of_a_foreign_card|list|good-and-foreign.txt"
  "list_of_devices_alike|list|boards-alike.txt"
  "info_of_a_board_not_taken|info|good-and-bad.txt"
  "info_of_a_foreign_card|info|good-and-foreign.txt"
  "report_of_a_board_not_taken|report|good-and-bad.txt"
  "report_of_devices_alike|report|boards-alike.txt"
  "report_of_its_own_sizes|report|wide-bar2.txt"
  "get_and_reg_read|values|one-board.txt"
  "monitor|monitor|one-board.txt"
  "failures|failures|one-board.txt"
  "after_a_failed_init|init-failure|no-boards.txt"
  "escaping|escaping|quiet-board.txt"
  "of_a_board_that_does_not_answer|gone|removed-on-wait.txt")
foreach(row IN LISTS json_cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 case)
  list(GET row 2 system)
  set(tool ${json_tool})
  if(case STREQUAL "gone")
    set(tool ${json_shell_tool})
  endif()
  add_test(NAME tool_json_${name}
    COMMAND ${BRIZEL_TOOL_PYTHON} ${tool_dir}/json_check.py ${case} ${tool_dir}/${system}
            ${tool_work}/json_${name} -- ${tool} $<TARGET_FILE:brizelctl>)
  set(json_env BRIZEL_VERSION=${PROJECT_VERSION})
  if(WIN32)
    list(APPEND json_env BRIZEL_JSON_WINDOWS=1)
  endif()
  set_tests_properties(tool_json_${name} PROPERTIES TIMEOUT 300 LABELS tool
    ENVIRONMENT "${json_env}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/shell.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/capture.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/capture_vcd.cmake)

# ---- a board that stops answering
# removed-on-wait.txt takes the board off the bus when the library's interrupt
# thread first waits for it, right after the open. The library then finds it
# gone and cancels and refuses its waits, so a wait right after the open says
# that the board does not answer, whether it was refused or cancelled. The
# shell goes on after that line, so its next line meets the board gone. The
# wait is for a bridge event: a wait for board events reads the enables first
# to warn, and that read may still find the board there.
set(gone_wait "wait --main 0x1 --timeout 5000")
set(silent [[board 0 does not answer: ]])
set(config_gone [[its configuration space reads all ones \(vendor ID 0xFFFF\). it may have been removed or lost power$]])
set(gone_wait_err "^brizelctl: ${gone_wait}: ${silent}${config_gone}")
tool_case(gone_board_wait_says_it_does_not_answer SYSTEM removed-on-wait.txt EXIT 1
  ARGS wait --main 0x1 --timeout 5000
  ERR "${gone_wait_err}" ERR_LINES 1 NOT_OUT [[^wait: ]])
# The monitor's settings fail first; its waits would get the wait's answer.
shell_case(gone_board_monitor_says_it_does_not_answer SYSTEM removed-on-wait.txt EXIT 1
  ARGS shell INPUT "${gone_wait}" "monitor --seconds 5"
  ERR "${gone_wait_err}"
      [[^brizelctl: monitor --seconds 5: BRIZEL_IOCTL_EVENT_ENABLE on board 0 failed: -517 \(PLX_STATUS_INVALID_OBJECT\)$]]
      "^brizelctl: monitor --seconds 5: ${silent}${config_gone}"
  ERR_LINES 3 NOT_OUT [[^monitor: ]])
shell_case(gone_board_register_read_is_no_value SYSTEM removed-on-wait.txt EXIT 1 ARGS shell
  INPUT "${gone_wait}" "reg read event-status"
  ERR "${gone_wait_err}" "^brizelctl: reg read event-status: ${silent}it reads all ones, and ${config_gone}"
  NOT_OUT [[0xFFFFFFFF]] ERR_LINES 2)
shell_case(gone_board_setting_is_no_value SYSTEM removed-on-wait.txt EXIT 1 ARGS shell
  INPUT "${gone_wait}" "get time-ms"
  ERR "${gone_wait_err}" "^brizelctl: get time-ms: ${silent}it reads all ones, and ${config_gone}"
  NOT_OUT [[^time-ms = ]] ERR_LINES 2)
shell_case(gone_board_failed_call_says_so SYSTEM removed-on-wait.txt EXIT 1 ARGS shell
  INPUT "${gone_wait}" "get event-enable"
  ERR "${gone_wait_err}"
      [[^brizelctl: get event-enable: BRIZEL_IOCTL_EVENT_ENABLE on board 0 failed: -517 \(PLX_STATUS_INVALID_OBJECT\)$]]
      "^brizelctl: get event-enable: ${silent}${config_gone}"
  ERR_LINES 3)
shell_case(gone_board_report_shows_no_values SYSTEM removed-on-wait.txt EXIT 0 ARGS shell
  INPUT "${gone_wait}" "report"
  ERR "${gone_wait_err}"
  OUT [[^== board 0$]] "^not answering: ${config_gone}" [[^== log: ]]
  NOT_OUT [[^registers:$]] [[FFFF:FFFF]] [[^BAR0: ]])
# list and info call it that too, and end with a warning and the exit code 3.
set(silent_warning "^brizelctl: warning: ${silent}${config_gone}"
  [[^brizelctl: hint: check the board's seat and power, then run 'brizelctl list' as a new invocation, whose init takes the boards anew$]])
shell_case(gone_board_list_says_it_does_not_answer SYSTEM removed-on-wait.txt EXIT 3 ARGS shell
  INPUT "${gone_wait}" "list"
  OUT [[^0 +\? +does not answer: its configuration space reads all ones \(vendor ID 0xFFFF\)$]]
      [[^1 board$]]
  ERR "${gone_wait_err}" ${silent_warning}
  NOT_OUT [[location not known]] ERR_LINES 3)
shell_case(gone_board_info_says_it_does_not_answer SYSTEM removed-on-wait.txt EXIT 3 ARGS shell
  INPUT "${gone_wait}" "info"
  OUT [[^boards: 1$]] ERR "${gone_wait_err}" ${silent_warning} ERR_LINES 3)
# A register that truly reads all ones, on a board that answers, is a value.
tool_case(all_ones_from_a_board_that_answers_is_a_value EXIT 0
  ARGS reg write reg1c 0xFF -- reg read reg1c
  OUT [[^reg1c .* = 0xFF \(255\)$]] ERR_LINES 0)

# Ctrl-C: SIGINT sent from the shell; Wine delivers it to the program as a Ctrl-C.
foreach(what wait monitor)
  add_test(NAME tool_${what}_ends_at_sigint
    COMMAND bash ${tool_dir}/interrupt.sh ${tool_dir}/one-board.txt ${tool_work}/interrupt_${what}
            ${what} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:brizelctl>)
  set_tests_properties(tool_${what}_ends_at_sigint PROPERTIES TIMEOUT 300 LABELS tool)
endforeach()

# The prune of the tool's own logs, on a directory seeded with dated files; the
# dates are set natively only.
if(NOT WIN32)
  add_test(NAME tool_log_prune_keeps_logs_in_use
    COMMAND bash ${tool_dir}/log_prune.sh ${tool_dir}/one-board.txt ${tool_work}/log_prune
            $<TARGET_FILE:brizelctl>)
  set_tests_properties(tool_log_prune_keeps_logs_in_use PROPERTIES TIMEOUT 300 LABELS tool)
endif()

