# The replay of captures (brizelctl capture replay): a capture the storm
# makes here, the captures kept in this directory, and captures broken on
# purpose, each replayed on the simulator (replay_run.cmake). Natively and,
# in the Windows presets, under Wine, programs and files alike.

set(capture_dir ${CMAKE_CURRENT_LIST_DIR})
set(capture_work ${CMAKE_CURRENT_BINARY_DIR}/capture)
find_program(BRIZEL_PYTHON NAMES python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# The command that runs a target: under Wine through the judge, GoogleTest's
# summary required (GTEST) or the status handed on (STATUS).
function(capture_command out target how)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    if(how STREQUAL "GTEST")
      set(judge --gtest)
    else()
      set(judge --status)
    endif()
    set(${out} ${brizel_judge_run} ${judge} -- ${CMAKE_CROSSCOMPILING_EMULATOR}
        $<TARGET_FILE:${target}> PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()

# replay_case(NAME [MAKE target [GTEST] [ARGS arg...] [ENV NAME=VALUE...] [SYSTEM file]]
#             [SOURCE file] [EDIT how] EXIT code [OUT re...] [ERR re...])
# MAKE runs the target with BRIZEL_QOR_CAPTURE set, SOURCE copies a kept
# capture; EDIT breaks it with edit_capture.py, whose record number stands
# for @RECORD@ in the patterns. Each pattern must match a line, in order.
function(replay_case name)
  cmake_parse_arguments(PARSE_ARGV 1 C "GTEST" "MAKE;SOURCE;EDIT;EXIT;SYSTEM" "ARGS;ENV;OUT;ERR")
  set(content "")
  if(C_MAKE)
    if(C_GTEST)
      capture_command(make ${C_MAKE} GTEST)
    else()
      capture_command(make ${C_MAKE} STATUS)
    endif()
    list(APPEND make ${C_ARGS})
  endif()
  capture_command(tool brizelctl STATUS)
  foreach(var make tool)
    string(APPEND content "set(${var}")
    foreach(v IN LISTS ${var})
      string(APPEND content " [==[${v}]==]")
    endforeach()
    string(APPEND content ")\n")
  endforeach()
  foreach(var ENV OUT ERR)
    string(APPEND content "set(${var}")
    foreach(v IN LISTS C_${var})
      string(APPEND content " [==[${v}]==]")
    endforeach()
    string(APPEND content ")\n")
  endforeach()
  foreach(var SOURCE EDIT EXIT SYSTEM)
    if(DEFINED C_${var})
      string(APPEND content "set(${var} [==[${C_${var}}]==])\n")
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND content "set(WINE 1)\n")
  endif()
  string(APPEND content "set(PYTHON [==[${BRIZEL_PYTHON}]==])\n")
  string(APPEND content "set(EDITOR [==[${capture_dir}/edit_capture.py]==])\n")
  string(APPEND content "set(DIR [==[${capture_work}/${name}]==])\n")
  string(APPEND content "include([==[${capture_dir}/replay_run.cmake]==])\n")
  file(GENERATE OUTPUT ${capture_work}/${name}.cmake CONTENT "${content}")
  add_test(NAME replay_${name} COMMAND ${CMAKE_COMMAND} -P ${capture_work}/${name}.cmake)
  set_tests_properties(replay_${name} PROPERTIES TIMEOUT 300 LABELS capture)
endfunction()

set(matched [[: the replay matched the capture, [0-9]+ records$]])

# The kept captures, made again when the library's behaviour changes on
# purpose (docs/capture.md): a run of the tool's one-shot commands on the
# simulator, a session of several threads on the bare-board kit, and a
# storm's short run whose decode came between a wait's time-out and its return.
foreach(kept tool-session kit-session storm-session)
  replay_case(${kept} SOURCE ${capture_dir}/${kept}.pcapng EXIT 0 OUT "${matched}")
endforeach()

# The storm's short run, captured on the simulator, and two loads of it.
set(storm_short BRIZEL_STORM_SECONDS=1 BRIZEL_STORM_THREADS=1 BRIZEL_STORM_BOARDS=1)
replay_case(storm_short_run MAKE stress_storm GTEST ENV ${storm_short} EXIT 0 OUT "${matched}")
replay_case(storm_two_loads MAKE stress_storm GTEST
  ENV BRIZEL_STORM_SECONDS=2 BRIZEL_STORM_THREADS=1 BRIZEL_STORM_BOARDS=1 BRIZEL_STORM_ROUNDS=2
  EXIT 0
  OUT [[: session 1 of 2: the replay matched its [0-9]+ records$]]
      [[: session 2 of 2: the replay matched its [0-9]+ records$]] "${matched}")

# Breaks the replay must find, each at the record broken: a reset value, the
# status of a service, a PLX call the library does not make.
replay_case(break_reset_value SOURCE ${capture_dir}/kit-session.pcapng EDIT reset-value EXIT 1
  OUT [[: the replay diverged at record @RECORD@$]]
      [[^  expected: .* BAR2 write 8-bit at 0x00 \(control\): 0x1E$]]
      [[^  happened: .* BAR2 write 8-bit at 0x00 \(control\): 0x1F$]] [[^  before it:$]])
replay_case(break_service_status SOURCE ${capture_dir}/kit-session.pcapng EDIT service-status
  EXIT 1
  OUT [[: the replay diverged at record @RECORD@$]]
      [[^  expected: .* brizel_qor_ioctl returned -22 EINVAL]]
      [[^  happened: .* brizel_qor_ioctl returned 0 OK]])
replay_case(break_extra_plx_call SOURCE ${capture_dir}/kit-session.pcapng EDIT extra-plx-call
  EXIT 1
  OUT [[: the replay diverged at record @RECORD@$]]
      [[^  expected: .* PlxPci_PciRegisterRead\(offset 0x08\) = 512 PLX_STATUS_OK, 0x068000AB$]]
      [[^  happened: .* PlxPci_PciRegisterRead\(offset 0x00\)]])

# What the replay does not take.
replay_case(a_flight_recorder_is_refused MAKE brizelctl ARGS info SYSTEM one-board.txt
  ENV BRIZEL_QOR_CAPTURE_RING=1 EXIT 2
  ERR [[^brizelctl: capture replay: .*: replay needs a whole capture \(this one is a flight]])
replay_case(a_file_that_is_no_capture SOURCE ${capture_dir}/edit_capture.py EXIT 2
  ERR [[^brizelctl: capture: .*: not a readable capture: not a pcapng file]])
