# Reliability suites (label "stress"): each suite is a file of its own beside
# this one, sized for CI by default; their knobs for long runs are in
# docs/testing.md.
file(GLOB stress_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM stress_suites ${CMAKE_CURRENT_LIST_FILE})
list(SORT stress_suites)
foreach(suite ${stress_suites})
  include(${suite})
endforeach()
