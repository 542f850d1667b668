# Runs one libFuzzer target for SECONDS (BRIZEL_FUZZ_SECONDS when set) from the
# committed corpus CORPUS, which it only reads: new inputs go to a scratch
# corpus under WORK, emptied first so every run starts from the same inputs,
# and a crashing input to WORK/crash-*.
if(DEFINED ENV{BRIZEL_FUZZ_SECONDS})
  set(SECONDS $ENV{BRIZEL_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE ${WORK}/corpus)
file(MAKE_DIRECTORY ${WORK}/corpus)
# -close_fd_mask=3: the library's and the simulator's messages go nowhere;
# libFuzzer, the sanitizers and the targets' traps keep their own output.
# -detect_leaks=0: the simulator keeps the memory of a reset system's BARs
# for mappings still in use, so nearly every input would trigger a leak scan
# of its own (ten times slower); the scan at exit still reports any leak, and
# the corpus replay in the other native presets checks each input.
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=30 -close_fd_mask=3 -detect_leaks=0
          -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus ${CORPUS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input is in ${WORK}/")
endif()
