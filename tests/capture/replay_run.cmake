# One replay case (capture.cmake): the capture made, copied or broken in
# DIR, replayed by brizelctl, its exit code and lines checked. Set by the
# case file that includes this one:
#   make           a program that makes the capture with BRIZEL_QOR_CAPTURE
#                  set, under Wine through the judge; or
#   SOURCE         a capture to copy
#   ENV            NAME=VALUE settings for the making program
#   SYSTEM         a system file of tests/tool for it
#   EDIT, PYTHON, EDITOR  how edit_capture.py breaks the capture
#   tool           brizelctl, under Wine through the judge (a crash: 70)
#   EXIT, OUT, ERR the exit code and patterns, each matching a later line
#   WINE           set when the programs run under Wine: they get Z: paths
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/logs)
set(capture ${DIR}/capture.pcapng)

# A file of ours as the programs see it.
function(as_arg out path)
  if(WINE)
    string(REPLACE "/" "\\" path "${path}")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

unset(ENV{PLXSIM_SYSTEM})
unset(ENV{BRIZEL_QOR_LOG_FILE})
set(ENV{BRIZEL_QOR_LOG_DIR} ${DIR}/logs)
if(make)
  foreach(setting IN LISTS ENV)
    string(FIND "${setting}" "=" at)
    string(SUBSTRING "${setting}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${setting}" ${at} -1 value)
    set(ENV{${name}} "${value}")
  endforeach()
  if(SYSTEM)
    get_filename_component(tests ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
    set(ENV{PLXSIM_SYSTEM} ${tests}/tool/${SYSTEM})
  endif()
  as_arg(arg ${capture})
  set(ENV{BRIZEL_QOR_CAPTURE} "${arg}")
  execute_process(COMMAND ${make} WORKING_DIRECTORY ${DIR}
    OUTPUT_FILE ${DIR}/make.out ERROR_FILE ${DIR}/make.err RESULT_VARIABLE made TIMEOUT 240)
  unset(ENV{BRIZEL_QOR_CAPTURE})
  unset(ENV{PLXSIM_SYSTEM})
  if(NOT made EQUAL 0 OR NOT EXISTS ${capture})
    file(READ ${DIR}/make.out out)
    file(READ ${DIR}/make.err err)
    message(FATAL_ERROR "making the capture failed (${made}):\n${out}\n${err}")
  endif()
else()
  file(COPY_FILE ${SOURCE} ${capture})
endif()

if(EDIT)
  execute_process(COMMAND ${PYTHON} ${EDITOR} ${capture} ${DIR}/edited.pcapng ${EDIT}
    OUTPUT_VARIABLE record RESULT_VARIABLE edited OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT edited EQUAL 0)
    message(FATAL_ERROR "edit_capture.py ${EDIT} failed (${edited}): ${record}")
  endif()
  set(capture ${DIR}/edited.pcapng)
  string(REPLACE "@RECORD@" "${record}" OUT "${OUT}")
endif()

as_arg(arg ${capture})
execute_process(COMMAND ${tool} capture replay ${arg} WORKING_DIRECTORY ${DIR}
  OUTPUT_FILE ${DIR}/stdout.txt ERROR_FILE ${DIR}/stderr.txt RESULT_VARIABLE result TIMEOUT 280)
file(STRINGS ${DIR}/stdout.txt out_lines)
file(STRINGS ${DIR}/stderr.txt err_lines)

set(failures "")
if(NOT result STREQUAL EXIT)
  string(APPEND failures "  exit code ${result}, expected ${EXIT}\n")
endif()
# Each pattern matches a line after the one the pattern before it matched.
foreach(stream out err)
  string(TOUPPER ${stream} var)
  set(from 0)
  foreach(pattern IN LISTS ${var})
    list(LENGTH ${stream}_lines n)
    set(found -1)
    set(i ${from})
    while(i LESS n)
      list(GET ${stream}_lines ${i} line)
      string(REPLACE "\r" "" line "${line}")
      if(line MATCHES "${pattern}")
        set(found ${i})
        break()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    if(found EQUAL -1)
      string(APPEND failures "  no line of the ${stream} matches: ${pattern}\n")
    else()
      math(EXPR from "${found} + 1")
    endif()
  endforeach()
endforeach()
if(failures)
  file(READ ${DIR}/stdout.txt out)
  file(READ ${DIR}/stderr.txt err)
  message(FATAL_ERROR "${failures}stdout:\n${out}\nstderr:\n${err}")
endif()
