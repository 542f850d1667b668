# Fuzzing: fuzz_api over the five exports, fuzz_sysfile over the simulator's
# system-file parser, fuzz_capture over the capture reader and brizelctl
# capture show (sources and corpus in fuzz/). In the native-fuzz preset
# (Clang, BRIZEL_SANITIZE=fuzzer) each runs under libFuzzer with ASan and
# UBSan for BRIZEL_FUZZ_SECONDS (default 12) from the committed corpus; in
# the other native presets each replays the corpus once. A long run:
#   BRIZEL_FUZZ_SECONDS=600 cmake --workflow --preset native-fuzz
if(WIN32)
  return()
endif()

set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
set(fuzz_tests) # what the loop below adds
set(fuzz_seconds 12)
if(DEFINED ENV{BRIZEL_FUZZ_SECONDS})
  set(fuzz_seconds $ENV{BRIZEL_FUZZ_SECONDS})
endif()

foreach(target api sysfile capture)
  add_executable(fuzz_${target} ${fuzz_dir}/fuzz_${target}.cpp ${fuzz_dir}/fuzz_trap.cpp)
  target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set(corpus ${fuzz_dir}/corpus/${target})
  if(BRIZEL_SANITIZE STREQUAL "fuzzer")
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz_${target}
      COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:fuzz_${target}> -DCORPUS=${corpus}
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz/${target} -DSECONDS=${fuzz_seconds}
              -P ${fuzz_dir}/run_fuzzer.cmake)
    list(APPEND fuzz_tests fuzz_${target})
    math(EXPR fuzz_timeout "${fuzz_seconds} * 2 + 120")
  else()
    target_sources(fuzz_${target} PRIVATE ${fuzz_dir}/replay_main.cpp)
    add_test(NAME fuzz_${target}_corpus COMMAND fuzz_${target} ${corpus})
    list(APPEND fuzz_tests fuzz_${target}_corpus)
    set(fuzz_timeout 300)
  endif()
endforeach()
target_link_libraries(fuzz_api PRIVATE brizel_core)
target_link_libraries(fuzz_sysfile PRIVATE plx_library)
target_link_libraries(fuzz_capture PRIVATE brizelctl_show)

set_tests_properties(${fuzz_tests} PROPERTIES LABELS stress TIMEOUT ${fuzz_timeout})
