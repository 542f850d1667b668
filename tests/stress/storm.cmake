# The interrupt storm: threads making every kind of request on several boards
# while the simulator raises thousands of events a second. A few seconds by
# default; BRIZEL_STORM_SECONDS, _THREADS, _BOARDS, _ROUNDS, _REMOVALS, _SEED
# and _STALL_SECONDS size a longer run.
add_executable(stress_storm
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_wait_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_wait_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_watchdog.cpp)
target_link_libraries(stress_storm PRIVATE test_support test_main)
add_dependencies(stress_storm brizel_qor)
brizel_judge(stress_storm GTEST)
add_test(NAME stress_storm COMMAND stress_storm)
set_tests_properties(stress_storm PROPERTIES LABELS stress TIMEOUT 300)
# A test rack, short: every slot taken, many threads, two loads of the
# library with boards pulled and put back in each (scripts/soak.sh
# --many-boards runs it for an hour).
add_test(NAME stress_storm_many_boards COMMAND stress_storm)
set_tests_properties(stress_storm_many_boards PROPERTIES LABELS stress TIMEOUT 300
  ENVIRONMENT "BRIZEL_STORM_BOARDS=32;BRIZEL_STORM_THREADS=64;BRIZEL_STORM_ROUNDS=2;BRIZEL_STORM_REMOVALS=4;BRIZEL_STORM_SECONDS=6")
# The storm with a capture of it on: every thread and every board's interrupt
# thread write it at once (under TSan too); the storm's own checks must hold
# as without it.
add_test(NAME stress_storm_captured COMMAND stress_storm)
set_tests_properties(stress_storm_captured PROPERTIES LABELS stress TIMEOUT 300
  ENVIRONMENT "BRIZEL_QOR_CAPTURE=stress_storm_captured.pcapng;BRIZEL_QOR_CAPTURE_MAX=512;BRIZEL_STORM_SECONDS=3")
