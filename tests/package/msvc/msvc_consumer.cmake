# Run by the package_msvc_consumer test: builds consumer.c as the Microsoft
# toolchain would for MSVC_TARGET, x86 or x64 (clang-cl, lld-link, brizel_qor.lib,
# no C runtime), and runs it under Wine beside the built DLLs. Everything
# happens in WORK_DIR.
cmake_minimum_required(VERSION 3.25)

function(run name)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "WORKING_DIRECTORY" "COMMAND")
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  # Output to files, so that a Wine server started here cannot hold a pipe open.
  execute_process(COMMAND ${R_COMMAND} WORKING_DIRECTORY ${R_WORKING_DIRECTORY}
    OUTPUT_FILE ${WORK_DIR}/${name}.out ERROR_FILE ${WORK_DIR}/${name}.err RESULT_VARIABLE result)
  file(READ ${WORK_DIR}/${name}.out out)
  file(READ ${WORK_DIR}/${name}.err err)
  set(run_output "${out}" PARENT_SCOPE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msvc consumer: ${name} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/log)
foreach(var PLXSIM_SYSTEM BRIZEL_QOR_LOG_FILE INCLUDE LIB)
  unset(ENV{${var}})
endforeach()
set(ENV{BRIZEL_QOR_LOG_DIR} "Z:${WORK_DIR}/log")

# The three kernel32 functions the consumer calls, with the argument bytes
# that decorate their __stdcall names on x86 ("-k" imports them undecorated);
# x64 has one calling convention and plain names.
set(kernel32_functions ExitProcess 4 GetStdHandle 4 WriteFile 20)
if(MSVC_TARGET MATCHES "^x86_64-")
  set(machine x64)
  set(dlltool_machine i386:x86-64)
  set(decorated OFF)
else()
  set(machine x86)
  set(dlltool_machine i386)
  set(decorated ON)
endif()
set(def "LIBRARY kernel32.dll\nEXPORTS\n")
while(kernel32_functions)
  list(POP_FRONT kernel32_functions name bytes)
  if(decorated)
    string(APPEND def "    ${name}@${bytes}\n")
  else()
    string(APPEND def "    ${name}\n")
  endif()
endwhile()
file(WRITE ${WORK_DIR}/kernel32.def "${def}")
run(kernel32 COMMAND ${DLLTOOL} -m ${dlltool_machine} -k -d ${WORK_DIR}/kernel32.def
  -l ${WORK_DIR}/kernel32.lib)
# /Gz makes __stdcall the default on x86 (x64 has only one convention); /X
# and -ffreestanding keep every system header out but the compiler's own
# stdint.h; /GS- needs no runtime's cookie. Arguments after -- are files,
# though they start with a slash.
run(compile COMMAND ${CLANG_CL} --target=${MSVC_TARGET} /nologo /c /Gz /GS- /Od /X /W4 /WX
  /clang:-ffreestanding /clang:-std=c89 /clang:-pedantic-errors -I${INCLUDE_DIR}
  /Fo${WORK_DIR}/consumer.obj -- ${SOURCE_DIR}/consumer.c)
run(link COMMAND ${LLD_LINK} /nologo /nodefaultlib /entry:consumer_entry /subsystem:console
  /machine:${machine} ${WORK_DIR}/consumer.obj ${MSVC_LIB} ${WORK_DIR}/kernel32.lib
  /out:${WORK_DIR}/consumer.exe)

# Nothing but the DLL and kernel32 is imported.
run(imports COMMAND ${OBJDUMP} -p ${WORK_DIR}/consumer.exe)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${run_output}")
if(NOT imports STREQUAL "DLL Name: brizel_qor.dll;DLL Name: kernel32.dll")
  message(FATAL_ERROR "msvc consumer: the program imports ${imports}")
endif()

run(consumer COMMAND ${EMULATOR} ${WORK_DIR}/consumer.exe WORKING_DIRECTORY ${DLL_DIR})
foreach(text "version: 8.4.91.0\n" "boards: 1\n" "register 0x14 round trip: ok\n")
  string(FIND "${run_output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "msvc consumer: the output lacks \"${text}\":\n${run_output}")
  endif()
endforeach()
message(STATUS "msvc consumer:\n${run_output}")
