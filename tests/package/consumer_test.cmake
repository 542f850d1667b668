# Run by the package_consumer test: install, check the layout, build the
# consumer against the installed package, run it. Everything happens in
# WORK_DIR, emptied first; the caller's environment cannot steer it.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "package test: ${text}")
endfunction()

# Runs a command; its output goes to a file, so that a Wine server started
# by it cannot hold the test's pipe open.
function(run name)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "WORKING_DIRECTORY" "COMMAND")
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${R_COMMAND}
    WORKING_DIRECTORY ${R_WORKING_DIRECTORY}
    OUTPUT_FILE ${WORK_DIR}/${name}.out ERROR_FILE ${WORK_DIR}/${name}.err
    RESULT_VARIABLE result)
  file(READ ${WORK_DIR}/${name}.out out)
  file(READ ${WORK_DIR}/${name}.err err)
  set(run_output "${out}" PARENT_SCOPE)
  if(NOT result EQUAL 0)
    fail("${name} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

function(check_output name text)
  string(FIND "${run_output}" "${text}" at)
  if(at EQUAL -1)
    fail("the output of ${name} lacks \"${text}\":\n${run_output}")
  endif()
  message(STATUS "${name}: ${text}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/log)

foreach(var PLXSIM_SYSTEM BRIZEL_QOR_LOG_FILE LD_LIBRARY_PATH CMAKE_PREFIX_PATH brizel_qor_DIR
            brizel_qor_ROOT CFLAGS LDFLAGS)
  unset(ENV{${var}})
endforeach()
if(WINDOWS)
  set(ENV{BRIZEL_QOR_LOG_DIR} "Z:${WORK_DIR}/log")
else()
  set(ENV{BRIZEL_QOR_LOG_DIR} "${WORK_DIR}/log")
endif()

run(install COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
  include/brizel_qor.h
  lib/cmake/brizel_qor/brizel_qorConfig.cmake
  lib/cmake/brizel_qor/brizel_qorConfigVersion.cmake
  lib/cmake/brizel_qor/brizel_qorTargets.cmake
  share/doc/brizel_qor/README.md
  share/doc/brizel_qor/docs/api.md
  share/doc/brizel_qor/docs/packaging.md)
if(WINDOWS)
  list(APPEND expected bin/brizel_qor.dll bin/plxsim.dll lib/libbrizel_qor.dll.a lib/brizel_qor.lib)
else()
  list(APPEND expected lib/libbrizel_qor.so lib/libplxsim.so)
endif()
if(TOOL)
  list(APPEND expected bin/${TOOL})
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    fail("the installed tree lacks ${file}")
  endif()
endforeach()

set(configure_args -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  list(APPEND configure_args -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
if(SANITIZE_FLAGS)
  list(APPEND configure_args
    "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
endif()
run(configure COMMAND ${CMAKE_COMMAND} ${configure_args})

# Found in the prefix, not in some other installation.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found REGEX "^brizel_qor_DIR:")
if(NOT found STREQUAL "brizel_qor_DIR:PATH=${prefix}/lib/cmake/brizel_qor")
  fail("the package was found elsewhere: ${found}")
endif()

run(build COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

if(WINDOWS)
  # The DLLs are found in the current directory.
  run(consumer COMMAND ${EMULATOR} ${WORK_DIR}/build/consumer.exe WORKING_DIRECTORY ${prefix}/bin)
  check_output(consumer "version: 8.4.91.0")
  # The import library for the Microsoft toolchain, linked here by the
  # GNU linker, must name the DLL's exports as the loader finds them.
  run(link_msvc_lib COMMAND ${C_COMPILER} -std=c99 -I${prefix}/include ${CONSUMER_DIR}/main.c
    ${prefix}/lib/brizel_qor.lib -o ${WORK_DIR}/consumer_msvc_lib.exe)
  run(consumer_msvc_lib COMMAND ${EMULATOR} ${WORK_DIR}/consumer_msvc_lib.exe
    WORKING_DIRECTORY ${prefix}/bin)
  check_output(consumer_msvc_lib "version: 8.4.91.0")
else()
  run(consumer COMMAND ${WORK_DIR}/build/consumer)
  check_output(consumer "version: 8.4.91.0")
endif()
