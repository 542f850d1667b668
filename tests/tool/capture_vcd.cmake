# brizelctl capture vcd: the waveform of captures that the tool makes, checked
# by our own reader and through GTKWave's vcd2fst and fst2vcd (Debian's
# gtkwave), for the Windows tool too. Included by tool.cmake.
find_program(BRIZEL_PYTHON NAMES python3 REQUIRED)
set(capture_vcd_tool $<TARGET_FILE:brizelctl>)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # A crash makes the status 70.
  set(capture_vcd_tool ${brizel_judge_run} --status -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                       $<TARGET_FILE:brizelctl>)
endif()
add_test(NAME tool_capture_vcd_round_trip
  COMMAND bash ${tool_dir}/capture_vcd.sh ${tool_dir}/capture-two-boards.txt ${tool_work}/capture_vcd
          ${tool_dir}/vcd_check.py ${capture_vcd_tool})
set_tests_properties(tool_capture_vcd_round_trip PROPERTIES TIMEOUT 300 LABELS tool)
# Captures made record by record, for what a run cannot make happen at will.
add_test(NAME tool_capture_vcd_cases
  COMMAND ${BRIZEL_PYTHON} ${tool_dir}/capture_vcd_cases.py ${tool_work}/capture_vcd_cases
          ${capture_vcd_tool})
set_tests_properties(tool_capture_vcd_cases PROPERTIES TIMEOUT 300 LABELS tool)

# The checker itself, on a table of broken dumps and of pairs written apart.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME tool_vcd_check_refuses_broken_dumps
    COMMAND ${BRIZEL_PYTHON} ${tool_dir}/vcd_check_test.py)
  set_tests_properties(tool_vcd_check_refuses_broken_dumps PROPERTIES TIMEOUT 120 LABELS tool)
endif()
