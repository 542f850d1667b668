# Reliability suites (label "stress"), sized for CI by default; their knobs
# for long runs are in docs/testing.md.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/log.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/removal.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/storm.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sweep.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/unload.cmake)
