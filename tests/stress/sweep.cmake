# The fault sweep: every PLX call and kernel failure point of one scenario,
# failed at each of its calls in turn. It links the library's code to reach
# the kernel failure points.
add_executable(stress_sweep
  ${CMAKE_CURRENT_LIST_DIR}/sweep/sweep_expect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sweep/sweep_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sweep/test_sweep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sweep/${BRIZEL_BACKEND}/sweep_os.cpp)
target_link_libraries(stress_sweep PRIVATE brizel_core test_support test_main)
brizel_judge(stress_sweep GTEST)
add_test(NAME stress_sweep COMMAND stress_sweep)
set_tests_properties(stress_sweep PROPERTIES LABELS stress TIMEOUT 600)
