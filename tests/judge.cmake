# Under Wine a program's exit status alone does not say that it passed: a
# program that crashed can end with status 0. Its runs go through
# scripts/judge-run.sh, which also requires the program's own line of a
# passed run and fails on a crash that Wine reports (docs/testing.md).
# A caller that judges the status and the output itself runs the emulator
# through `${brizel_judge_run} --status --`: a crash makes the status 70.
set(brizel_judge_run bash ${PROJECT_SOURCE_DIR}/scripts/judge-run.sh)

# brizel_judge(TARGET GTEST | LINE text...): under the emulator, every test
# that runs TARGET passes only with status 0, no crash, and GoogleTest's
# summary of a passed run (GTEST) or each of the lines given (LINE).
function(brizel_judge target kind)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  if(kind STREQUAL "GTEST")
    set(args --gtest)
  elseif(kind STREQUAL "LINE" AND ARGN)
    set(args "")
    foreach(line IN LISTS ARGN)
      list(APPEND args --line "${line}")
    endforeach()
  else()
    message(FATAL_ERROR "brizel_judge(${target} GTEST | LINE text...), not: ${kind} ${ARGN}")
  endif()
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    ${brizel_judge_run} ${args} -- ${CMAKE_CROSSCOMPILING_EMULATOR})
endfunction()

