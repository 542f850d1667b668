# Tests of brizelctl capture show, on captures that brizelctl itself makes at
# test time (capture_files.sh, a fixture that every case here requires) and
# on bad files cut and bent from them. Included from tool.cmake, after
# shell.cmake.

set(capture_files ${tool_work}/capture_files)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # A shell's lines fill the capture that reaches its limit: shell.cmake's
  # emulator keeps the standard input.
  set(capture_tool ${brizel_judge_run} --status -- ${shell_emulator} $<TARGET_FILE:brizelctl>)
else()
  set(capture_tool $<TARGET_FILE:brizelctl>)
endif()
add_test(NAME tool_capture_files
  COMMAND bash ${tool_dir}/capture_files.sh ${tool_dir} ${capture_files} ${capture_tool})
set_tests_properties(tool_capture_files PROPERTIES TIMEOUT 300 LABELS tool
  FIXTURES_SETUP capture_files)

# capture_case(NAME FILE ... as tool_case): capture show on FILE of the fixture.
function(capture_case name file)
  tool_case(capture_${name} ARGS capture show ${capture_files}/${file} ${ARGN})
  set_tests_properties(tool_capture_${name} PROPERTIES FIXTURES_REQUIRED capture_files)
endfunction()

# ---- files that are no capture: one line that says why, exit code 2
set(unreadable [[^brizelctl: capture: .*/]])
set(not_pcapng "not a pcapng file: it does not begin with a section header")
set(bad_captures
  "cut_inside_the_header|cut-header.pcapng|the file ends inside its section header"
  "damaged_section_header|damaged-header.pcapng|the section header at byte 0 is damaged or \
big-endian"
  "another_major_version|version-2.pcapng|format version 2\\.0: this reader takes 1\\.x"
  "no_records|no-records.pcapng|the section holds no session record"
  "random_bytes|random.pcapng|${not_pcapng}"
  "empty_file|empty.pcapng|the file is empty"
  "missing_file|missing.pcapng|cannot be read \\(No such file or directory\\)")
foreach(row IN LISTS bad_captures)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 file)
  list(GET row 2 reason)
  string(REPLACE "." "\\." file_re "${file}")
  capture_case(refuses_${name} ${file} EXIT 2
    ERR "${unreadable}${file_re}: not a readable capture: ${reason}$" ERR_LINES 1 OUT_LINES 0)
  capture_case(summary_refuses_${name} ${file} --summary EXIT 2
    ERR "${unreadable}${file_re}: not a readable capture: ${reason}$" ERR_LINES 1 OUT_LINES 0)
endforeach()

# ---- the lines of a real capture
set(at [[^ *[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9] +[0-9]+  ]])
set(board "${at}01:00\\.0  ")
set(library "${at}library  ")
set(hex [[0x[0-9A-F]+]])
set(ioctl "${board}brizel_qor_ioctl\\(handle [0-9]+, ")
set(returns "${board}brizel_qor_ioctl BRIZEL_IOCTL_")
set(date [[20[0-9][0-9]-[01][0-9]-[0-3][0-9] [012][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]+ UTC]])
set(section_header " \\((32|64)-bit\\), (Linux|Windows), pid [0-9]+, PLX library .*plxsim.*, \
started ${date}, PLX API 7\\.2\\.5, linear, limit 64 MiB$")
capture_case(shows_each_record one.pcapng EXIT 0
  OUT "^== section 1: brizel_qor 8\\.4\\.91\\.0${section_header}"
      [[^   boards: 01:00\.0 index 0$]]
      "${library}brizel_qor_init\\(\\)$"
      "${library}PlxPci_ApiVersion: PLX_STATUS_OK, 7\\.2\\.5$"
      "${board}PlxPci_DeviceFind index 0: PLX_STATUS_OK, 01:00\\.0$"
      "${board}PlxPci_DeviceOpen: PLX_STATUS_OK$"
      "${board}PlxPci_PciRegisterRead offset 0x00: PLX_STATUS_OK, value 0x905610B5$"
      "${board}PlxPci_PciBarProperties BAR2: PLX_STATUS_OK, size 0x20$"
      "${board}PlxPci_PciBarMap BAR2: PLX_STATUS_OK, at ${hex}$"
      "${board}write event-status, 32 bits: 0x00FFFFFF$"
      "${board}PlxPci_InterruptDisable every source: PLX_STATUS_OK$"
      "${board}write BAR0 endian descriptor, 8 bits: 0x00$"
      "${library}PlxPci_DeviceFind index 1: PLX_STATUS_INVALID_OBJECT$"
      "${library}brizel_qor_init returns 0, after [0-9.]+ ms$"
      "${board}brizel_qor_open\\(index 0, share 1, open_ref 1\\)$"
      "${board}PlxPci_NotificationRegisterFor pci pci-abort local1 dma0 dma1: PLX_STATUS_OK$"
      "${board}brizel_qor_open returns handle [0-9]+, after [0-9.]+ ms$"
      "${board}brizel_qor_ioctl\\(handle [0-9]+, BRIZEL_IOCTL_EVENT_ENABLE, 3\\)$"
      "${board}write event-enable, 32 bits: 0x00000003$"
      "${board}brizel_qor_ioctl BRIZEL_IOCTL_EVENT_ENABLE returns 0, 3, after [0-9.]+ ms$"
      "${board}brizel_qor_ioctl\\(handle [0-9]+, BRIZEL_IOCTL_EVENT_ENABLE, -1 \\(get\\)\\)$"
      "${ioctl}BRIZEL_IOCTL_WAIT_EVENT, wait_req {flags 0, main 0x00, board 0x00000003 \
\\(ch0 ch1\\), timeout 2000 ms, count 0}\\)$"
      "${board}PlxPci_NotificationWait timeout infinite: PLX_STATUS_OK, after [0-9.]+ ms$"
      "${board}PlxPci_NotificationStatus: PLX_STATUS_OK, fired local1$"
      "${board}read  event-status, 32 bits: 0x0000000[123]$"
      "${returns}WAIT_EVENT returns 0, wait_req {flags done, main 0x00, board 0x0000000[123] \
\\((ch0|ch1|ch0 ch1)\\), elapsed [0-9]+ ms, count 0}, after [0-9.]+ ms$"
      "${ioctl}BRIZEL_IOCTL_WAIT_EVENT, wait_req {flags 0, main 0x00, board 0x00000004 \\(ch2\\), \
timeout 1 ms, count 0}\\)$"
      "${returns}WAIT_EVENT returns 0, wait_req {flags timeout, main 0x00, board 0x00000000, \
elapsed [0-9]+ ms, count 0}, after [0-9.]+ ms$"
      "${ioctl}BRIZEL_IOCTL_REG_READ, reg_req {0x0000001B \\(BAR3, 4 bytes at 0x0000\\), \
value 0x00000000, mask 0x00000000}\\)$"
      "${returns}REG_READ returns -22 EINVAL, after [0-9.]+ ms$"
      "${returns}REG_READ returns 0, reg_req {0x0000001E \\(configuration, 4 bytes at \
0x0000\\), value 0x905610B5, mask 0x00000000}, after [0-9.]+ ms$"
      "${board}brizel_qor_close\\(handle [0-9]+\\)$"
      "${board}write control, 8 bits: 0x1F$"
      "${board}PlxPci_NotificationWait timeout infinite: PLX_STATUS_CANCELED, after [0-9.]+ ms$"
      "${board}brizel_qor_close returns 0, after [0-9.]+ ms$"
      "${board}PlxPci_PciBarUnmap BAR2 at ${hex}: PLX_STATUS_OK$"
      "${board}PlxPci_DeviceClose: PLX_STATUS_OK$"
      "${library}note: the session ended \\(the library unloaded\\)$"
  ERR_LINES 0)

# The summary: what the session of capture_files.sh did, counted.
set(count [[ +]])
capture_case(summary_counts_what_the_session_did one.pcapng --summary EXIT 0
  OUT "^== section 1: brizel_qor 8\\.4\\.91\\.0${section_header}"
      [[^   boards: 01:00\.0 index 0$]]
      [[^  records [0-9]+, from [0-9.]+ to [0-9.]+ ms \([0-9.]+ ms\)$]]
      "^    brizel_qor_init${count}1$" "^    brizel_qor_open${count}1$"
      "^    brizel_qor_ioctl${count}[0-9]+$" "^      BRIZEL_IOCTL_WAIT_EVENT${count}2$"
      "^      BRIZEL_IOCTL_REG_READ${count}[0-9]+$" "^    brizel_qor_close${count}1$"
      "^  PLX calls$" "^    PlxPci_ApiVersion${count}1$" "^    PlxPci_DeviceFind${count}2$"
      "^    PlxPci_DeviceOpen${count}1$" "^    PlxPci_NotificationCancel${count}1$"
      "^    PlxPci_DeviceClose${count}1$"
      "^  register accesses$" "^    reads${count}[1-9][0-9]*$" "^    writes${count}[1-9][0-9]*$"
      "^  failures "
      "^    PlxPci_DeviceFind PLX_STATUS_INVALID_OBJECT${count}1$"
      "^    brizel_qor_ioctl BRIZEL_IOCTL_REG_READ -22 EINVAL${count}1$"
      "^  waits \\(BRIZEL_IOCTL_WAIT_EVENT\\)$"
      "^    done${count}1$" "^    cancelled${count}0$" "^    timeout${count}1$"
      "^    refused${count}0$"
      "^  busiest threads$" "^    thread [0-9]+${count}[0-9]+ records$"
      "^    thread [0-9]+${count}[0-9]+ records$"
  NOT_OUT "${at}" [[^    brizel_qor_read]]
  ERR_LINES 0)

# ---- --board: a location, or the index the load gave the board. In
# behind.pcapng a PLX device of another kind comes first, at 01:00.0; boards
# 0 and 1 are at 0A:03.1 and 03:00.0, and board 1 alone was opened.
capture_case(board_by_index behind.pcapng --board 1 EXIT 0
  OUT [[^   boards: 0A:03\.1 index 0, 03:00\.0 index 1. not attached: 01:00\.0$]]
      "${at}03:00\\.0  PlxPci_DeviceFind index 2: PLX_STATUS_OK, 03:00\\.0$"
      "${at}03:00\\.0  brizel_qor_open\\(index 1, share 1, open_ref 1\\)$"
      "${at}03:00\\.0  brizel_qor_ioctl\\(handle [0-9]+, BRIZEL_IOCTL_REG_READ, reg_req {control, "
      "${at}03:00\\.0  read  control, 8 bits: ${hex}$"
      "${at}03:00\\.0  PlxPci_DeviceClose: PLX_STATUS_OK$"
  NOT_OUT "${at}(library|01:00\\.0|0A:03\\.1)  " ERR_LINES 0)
capture_case(board_by_location behind.pcapng --board 0a:03.1 EXIT 0
  OUT "${at}0A:03\\.1  PlxPci_DeviceFind index 1: PLX_STATUS_OK, 0A:03\\.1$"
      "${at}0A:03\\.1  PlxPci_PciBarMap BAR2: PLX_STATUS_OK, at ${hex}$"
      "${at}0A:03\\.1  PlxPci_DeviceClose: PLX_STATUS_OK$"
  NOT_OUT "${at}(library|01:00\\.0|03:00\\.0)  " [[brizel_qor_open]] ERR_LINES 0)
capture_case(board_index_zero_is_the_first_attached behind.pcapng --board 0 EXIT 0
  OUT "${at}0A:03\\.1  PlxPci_DeviceFind index 1: "
  NOT_OUT "${at}(library|01:00\\.0|03:00\\.0)  " [[brizel_qor_open]] ERR_LINES 0)
# The device of another kind: opened, read, closed again by the load.
capture_case(board_not_attached behind.pcapng --board 01:00.0 EXIT 0
  OUT "${at}01:00\\.0  PlxPci_DeviceFind index 0: PLX_STATUS_OK, 01:00\\.0$"
      "${at}01:00\\.0  PlxPci_DeviceOpen: PLX_STATUS_OK$"
      "${at}01:00\\.0  PlxPci_PciRegisterRead offset 0x00: PLX_STATUS_OK, value ${hex}$"
      "${at}01:00\\.0  PlxPci_DeviceClose: PLX_STATUS_OK$"
  NOT_OUT "${at}(library|0A:03\\.1|03:00\\.0)  " [[PciBarMap]] ERR_LINES 0)
set(board_refusals
  "no_such_index|--board 2|--board 2: no such board in .*/behind\\.pcapng"
  "no_such_location|--board 07:00.0|--board 07:00\\.0: no such board in .*/behind\\.pcapng"
  "index_out_of_range|--board 32|--board: '32' is out of range: takes 0\\.\\.31"
  "neither|--board 1:2|--board: '1:2' is neither a PCI location \\(01:00\\.0\\) nor a board index"
  "function_out_of_range|--board 01:00.8|--board: '01:00\\.8' is neither a PCI location \
\\(01:00\\.0\\) nor a board index"
  "from_after_to|--from 5 --to 2|--from 5 is after --to 2"
  "negative_time|--to -3|--to -3: takes ms from the section's start, 0 or more")
foreach(row IN LISTS board_refusals)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 args)
  list(GET row 2 message)
  separate_arguments(args)
  capture_case(refuses_${name} behind.pcapng ${args} EXIT 2
    ERR "^brizelctl: capture show: ${message}$" ERR_LINES 1 OUT_LINES 0)
endforeach()

# The information device: by name, on the library's interface.
set(info [[\(information device\)]])
capture_case(information_device info.pcapng EXIT 0
  OUT "${library}brizel_qor_open\\(index -1 ${info}, share 0, open_ref 1\\)$"
      "${library}brizel_qor_open returns handle 0x8FA7 ${info}, after [0-9.]+ ms$"
      "${library}brizel_qor_read\\(handle 0x8FA7 ${info}, len [0-9]+\\)$"
      "${library}brizel_qor_read returns [1-9][0-9]* bytes, after [0-9.]+ ms$"
      "${library}brizel_qor_close\\(handle 0x8FA7 ${info}\\)$"
      "${library}brizel_qor_close returns 0, after [0-9.]+ ms$"
  ERR_LINES 0)

# ---- several sections: each under its header; --board by location in each.
capture_case(each_section_under_its_header two.pcapng EXIT 0
  OUT "^== section 1: brizel_qor 8\\.4\\.91\\.0${section_header}" [[^   boards: 01:00\.0 index 0$]]
      "${library}brizel_qor_init\\(\\)$" "${library}note: the session ended "
      "^== section 2: brizel_qor 8\\.4\\.91\\.0${section_header}"
      [[^   boards: 0A:03\.1 index 0, 03:00\.0 index 1. not attached: 01:00\.0$]]
      "${library}brizel_qor_init\\(\\)$" "${library}note: the session ended "
  ERR_LINES 0)
capture_case(board_in_each_section two.pcapng --board 01:00.0 --summary EXIT 0
  OUT "^== section 1: " "^    brizel_qor_open${count}1$" "^      BRIZEL_IOCTL_WAIT_EVENT${count}2$"
      "^== section 2: " "^  calls$" "^    none$" "^    PlxPci_DeviceOpen${count}1$"
      "^    PlxPci_DeviceClose${count}1$"
  NOT_OUT [[^    brizel_qor_init]] [[^    PlxPci_ApiVersion]] ERR_LINES 0)

# ---- a capture that reached its limit: its last record says so.
capture_case(limit_reached_says_so limit.pcapng EXIT 0
  OUT "^== section 1: .*, linear, limit 1 MiB$"
      "${board}brizel_qor_ioctl BRIZEL_IOCTL_REG_READ returns 0, reg_req {control, value ${hex}, "
      "${library}note: the capture reached its limit, nothing follows"
  NOT_OUT [[brizel_qor_close]] [[note: the session ended]] ERR_LINES 0)

# ---- a capture that stops early: shown up to its last whole block, and said so.
capture_case(stopped_early_says_so stopped.pcapng EXIT 0
  OUT "${board}brizel_qor_close returns 0, after " "${board}PlxPci_DeviceClose: PLX_STATUS_OK$"
  NOT_OUT [[note: the session ended]]
  ERR "^brizelctl: capture show: .*/stopped\\.pcapng: the capture stops early: a block at \
byte [0-9]+ is not whole \\(written by a process that ended in its middle\\?\\): read up to it$"
  ERR_LINES 1)

# ---- --thread, --from and --to, at the threads and times of the capture.
add_test(NAME tool_capture_selects_by_thread_and_time
  COMMAND bash ${tool_dir}/capture_select.sh ${capture_files}/one.pcapng
          ${tool_work}/capture_select ${capture_tool})
set_tests_properties(tool_capture_selects_by_thread_and_time PROPERTIES TIMEOUT 300 LABELS tool
  FIXTURES_REQUIRED capture_files)
