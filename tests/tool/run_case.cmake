# Runs brizelctl once and checks its exit code and output, line by line.
# Set by the case file that includes this one:
#   TOOL, ARGS     the command (emulator first under Wine) and its arguments
#   DIR            the case's working directory, emptied first
#   SYSTEM         the simulator's system file
#   EXIT           the expected exit code
#   OUT, ERR       regular expressions, each matching a later line than the one before
#   NOT_OUT, NOT_ERR  regular expressions that no line may match
#   OUT_LINES, ERR_LINES  the number of lines, when given
#   ENV_LOG        a file name in DIR for BRIZEL_QOR_LOG_FILE (unset otherwise)
#   FILE, FILE_MATCH   a file in DIR that must exist, and a text it must contain
#   NO_FILE        a file in DIR that must not exist
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(ENV{PLXSIM_SYSTEM} ${SYSTEM})
unset(ENV{BRIZEL_QOR_LOG_DIR})
unset(ENV{BRIZEL_QOR_LOG_FILE})
if(ENV_LOG)
  set(ENV{BRIZEL_QOR_LOG_FILE} ${DIR}/${ENV_LOG})
endif()

# Output goes to files: a Wine server started by the run would hold a pipe open.
execute_process(COMMAND ${TOOL} ${ARGS}
  WORKING_DIRECTORY ${DIR}
  OUTPUT_FILE ${DIR}/stdout.txt ERROR_FILE ${DIR}/stderr.txt
  RESULT_VARIABLE result TIMEOUT 300)
file(READ ${DIR}/stdout.txt out)
file(READ ${DIR}/stderr.txt err)
string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")

set(failures "")
function(fail text)
  set(failures "${failures}  ${text}\n" PARENT_SCOPE)
endfunction()

# Lines as numbered variables: output holds brackets, which lists would mangle.
function(split prefix text)
  set(n 0)
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" at)
    if(at EQUAL -1)
      set(${prefix}_${n} "${text}" PARENT_SCOPE)
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${at} line)
      set(${prefix}_${n} "${line}" PARENT_SCOPE)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${text}" ${at} -1 text)
    endif()
    math(EXPR n "${n} + 1")
  endwhile()
  set(${prefix}_count ${n} PARENT_SCOPE)
endfunction()

split(out "${out}")
split(err "${err}")

if(NOT "${result}" STREQUAL "${EXIT}")
  fail("exit code ${result}, expected ${EXIT}")
endif()

foreach(stream out err)
  string(TOUPPER ${stream} name)
  set(next 0)
  foreach(re IN LISTS ${name})
    set(found -1)
    set(i ${next})
    while(i LESS ${stream}_count)
      if("${${stream}_${i}}" MATCHES "${re}")
        set(found ${i})
        break()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    if(found EQUAL -1)
      fail("std${stream} lacks, after line ${next}, a line matching: ${re}")
    else()
      math(EXPR next "${found} + 1")
    endif()
  endforeach()
  foreach(re IN LISTS NOT_${name})
    set(i 0)
    while(i LESS ${stream}_count)
      if("${${stream}_${i}}" MATCHES "${re}")
        fail("std${stream} line ${i} matches what it must not: ${re}")
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
  endforeach()
  if(DEFINED ${name}_LINES AND NOT ${stream}_count EQUAL ${name}_LINES)
    fail("std${stream} has ${${stream}_count} lines, expected ${${name}_LINES}")
  endif()
endforeach()

if(FILE)
  if(NOT EXISTS ${DIR}/${FILE})
    fail("${FILE} was not written")
  else()
    file(READ ${DIR}/${FILE} content)
    string(FIND "${content}" "${FILE_MATCH}" at)
    if(at EQUAL -1)
      fail("${FILE} lacks: ${FILE_MATCH}")
    endif()
  endif()
endif()
if(NO_FILE AND EXISTS ${DIR}/${NO_FILE})
  fail("${NO_FILE} was written")
endif()

if(failures)
  message(FATAL_ERROR "brizelctl ${ARGS}\n${failures}--- stdout\n${out}--- stderr\n${err}")
endif()
