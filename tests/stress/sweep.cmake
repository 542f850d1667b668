# The fault sweep: every PLX call and kernel failure point of one scenario,
# failed at each of its calls in turn. It links the library's code to reach
# the kernel failure points.
file(GLOB sweep_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/sweep/*.cpp ${CMAKE_CURRENT_LIST_DIR}/sweep/${BRIZEL_BACKEND}/*.cpp)
add_executable(stress_sweep ${sweep_sources})
target_link_libraries(stress_sweep PRIVATE brizel_core test_support GTest::gtest_main)
add_test(NAME stress_sweep COMMAND stress_sweep)
set_tests_properties(stress_sweep PROPERTIES LABELS stress TIMEOUT 600)
