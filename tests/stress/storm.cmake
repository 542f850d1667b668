# The interrupt storm: threads making every kind of request on several boards
# while the simulator raises thousands of events a second. A few seconds by
# default; BRIZEL_STORM_SECONDS, _THREADS, _BOARDS, _SEED and _STALL_SECONDS
# size a longer run.
add_executable(stress_storm
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_wait_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_wait_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storm/storm_watchdog.cpp)
target_link_libraries(stress_storm PRIVATE test_support test_main)
add_dependencies(stress_storm brizel_qor)
add_test(NAME stress_storm COMMAND stress_storm)
set_tests_properties(stress_storm PROPERTIES LABELS stress TIMEOUT 300)
