# Surprise removal: a board taken off the bus at every step of its life, and
# the simulator's removal itself. Each case prints the times of its closes
# and unloads.
brizel_add_test(stress_removal ${CMAKE_CURRENT_LIST_DIR}/removal/test_removal.cpp)
target_sources(stress_removal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/removal/removal_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/removal/test_removal_sim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unload/${BRIZEL_BACKEND}/unload_probe_os.cpp)
add_dependencies(stress_removal brizel_qor)
set_tests_properties(stress_removal PROPERTIES LABELS stress TIMEOUT 300)
