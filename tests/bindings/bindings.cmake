# The bindings for other languages, run against the native library and the
# simulated board. A sanitized library cannot load into Mono or Python
# without its runtime preloaded, so they run in the unsanitized presets.
if(WIN32 OR BRIZEL_SANITIZE)
  return()
endif()

# header_dump prints every object-like constant of the application header and
# the header's name of every status, so a test can hold a binding's copies to
# them. Its source is generated from the header's #defines: a constant added
# to the header is checked without touching this file.
set(brizel_header ${PROJECT_SOURCE_DIR}/include/brizel_qor.h)
file(STRINGS ${brizel_header} header_defines REGEX "^#define BRIZEL_[A-Z0-9_]+[ \t]")
set(dump_lines "")
foreach(line ${header_defines})
  string(REGEX REPLACE "^#define (BRIZEL_[A-Z0-9_]+)[ \t]+(.*)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  if(name MATCHES "^BRIZEL_QOR_(CALL|INLINE)$")
    continue()
  endif()
  if(value MATCHES "^\"")
    string(APPEND dump_lines "    printf(\"string ${name} %s\\n\", ${name});\n")
  else()
    string(APPEND dump_lines "    printf(\"const ${name} %lld\\n\", (long long)(${name}));\n")
  endif()
endforeach()
set(header_dump_c ${CMAKE_CURRENT_BINARY_DIR}/header_dump.c)
file(CONFIGURE OUTPUT ${header_dump_c} CONTENT [[
/* Generated from brizel_qor.h by tests/bindings/bindings.cmake. */
#include <limits.h>
#include <stdio.h>

#include "brizel_qor.h"

int main(void)
{
    static const long far[] = {INT_MIN, INT_MIN + 1, -2000000, -100000, -10000, 10000, 100000,
                               INT_MAX};
    long s;
    unsigned i;
@dump_lines@
    for (s = -1200; s <= 2; s++)
        printf("status %ld %s\n", s, brizel_status_name((int)s));
    for (i = 0; i < sizeof far / sizeof far[0]; i++)
        printf("status %ld %s\n", far[i], brizel_status_name((int)far[i]));
    return 0;
}
]] @ONLY)
add_executable(header_dump ${header_dump_c})
target_include_directories(header_dump PRIVATE ${PROJECT_SOURCE_DIR}/include)

set(bindings_dir ${PROJECT_SOURCE_DIR}/bindings)
set(bindings_work ${CMAKE_CURRENT_BINARY_DIR}/bindings)
file(MAKE_DIRECTORY ${bindings_work}/log)
# The tests drive the simulator's default system (one board) through its
# control API; the examples run against a system whose channel 0 raises events.
file(WRITE ${bindings_work}/system.txt "board 9056\nperiodic 0 1 20\n")
set(bindings_env
  "LD_LIBRARY_PATH=set:$<TARGET_FILE_DIR:brizel_qor>"
  "BRIZEL_QOR_LOG_DIR=set:${bindings_work}/log"
  "BRIZEL_QOR_LOG_FILE=unset:"
  "BRIZEL_QOR_LIBRARY=unset:"
  "PLXSIM_SYSTEM=unset:"
  "BRIZEL_HEADER_DUMP=set:$<TARGET_FILE:header_dump>"
  "BRIZEL_NATIVE_LIBRARY=set:$<TARGET_FILE:brizel_qor>"
  "BRIZEL_TOOL=set:$<TARGET_FILE:brizelctl>")

# Python: Debian's pytest (python3-pytest) against the module in the source
# tree, each run by the interpreter pytest belongs to. The wheel, written at
# install, is installed into a fresh venv by the package test
# (tests/package).
find_program(BRIZEL_PYTEST NAMES pytest-3 pytest REQUIRED)
add_test(NAME binding_python
  COMMAND ${BRIZEL_PYTEST} -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_python.py)
find_program(BRIZEL_PYTHON NAMES python3 REQUIRED)
add_test(NAME binding_python_example COMMAND ${BRIZEL_PYTHON} ${bindings_dir}/python/example.py)
foreach(t binding_python binding_python_example)
  set_tests_properties(${t} PROPERTIES TIMEOUT 300 WORKING_DIRECTORY ${bindings_work}
    ENVIRONMENT_MODIFICATION "${bindings_env};PYTHONPATH=set:${bindings_dir}/python;PYTHONDONTWRITEBYTECODE=set:1")
endforeach()
set_property(TEST binding_python_example APPEND PROPERTY ENVIRONMENT_MODIFICATION
  "PLXSIM_SYSTEM=set:${bindings_work}/system.txt")

# The examples exit with 0 only when an event ended their wait.

# C#: compiled with Mono's mcs, run with mono; DllImport("brizel_qor") finds
# libbrizel_qor.so on LD_LIBRARY_PATH.
find_program(BRIZEL_MCS mcs REQUIRED)
find_program(BRIZEL_MONO mono REQUIRED)
foreach(program binding_test example)
  if(program STREQUAL "example")
    set(sources ${bindings_dir}/dotnet/Example.cs)
  else()
    set(sources ${CMAKE_CURRENT_LIST_DIR}/BindingTest.cs)
  endif()
  set(exe ${bindings_work}/dotnet_${program}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${BRIZEL_MCS} -nologo -warn:4 -warnaserror+ -out:${exe}
            ${bindings_dir}/dotnet/BrizelQor.cs ${sources}
    DEPENDS ${bindings_dir}/dotnet/BrizelQor.cs ${sources}
    COMMENT "Compiling the C# ${program} with mcs"
    VERBATIM)
  add_custom_target(dotnet_${program} ALL DEPENDS ${exe})
endforeach()
add_test(NAME binding_dotnet COMMAND ${BRIZEL_MONO} ${bindings_work}/dotnet_binding_test.exe)
add_test(NAME binding_dotnet_example COMMAND ${BRIZEL_MONO} ${bindings_work}/dotnet_example.exe)
foreach(t binding_dotnet binding_dotnet_example)
  set_tests_properties(${t} PROPERTIES TIMEOUT 300 WORKING_DIRECTORY ${bindings_work}
    ENVIRONMENT_MODIFICATION "${bindings_env}")
endforeach()
set_property(TEST binding_dotnet_example APPEND PROPERTY ENVIRONMENT_MODIFICATION
  "PLXSIM_SYSTEM=set:${bindings_work}/system.txt")

# The capture's readers outside the tool, on captures their tests make through
# the Python binding: brizel_capture.py, held to the tool's reader, whose
# reading capture_dump prints; and the dissector tools/brizel_capture.lua, run
# by tshark.
add_executable(capture_dump ${CMAKE_CURRENT_LIST_DIR}/capture_dump.cpp)
target_link_libraries(capture_dump PRIVATE brizel_capture_read)
find_program(BRIZEL_TSHARK tshark REQUIRED)
set(capture_env ${bindings_env}
  "PYTHONPATH=set:${bindings_dir}/python"
  "PYTHONDONTWRITEBYTECODE=set:1"
  "BRIZEL_CAPTURE_DUMP=set:$<TARGET_FILE:capture_dump>"
  "BRIZEL_TSHARK=set:${BRIZEL_TSHARK}"
  "BRIZEL_DISSECTOR=set:${PROJECT_SOURCE_DIR}/tools/brizel_capture.lua")
add_test(NAME capture_python_reader
  COMMAND ${BRIZEL_PYTEST} -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_capture.py)
add_test(NAME capture_dissector
  COMMAND ${BRIZEL_PYTEST} -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_dissector.py)
set_tests_properties(capture_python_reader capture_dissector PROPERTIES TIMEOUT 300
  LABELS capture WORKING_DIRECTORY ${bindings_work} ENVIRONMENT_MODIFICATION "${capture_env}")
