# Installs the build tree into a prefix under the build tree, then builds a
# separate project against the installed package and runs it.
include(GNUInstallDirs)
# Under Wine its programs run through scripts/judge-run.sh --status, so that
# a crash fails the run whatever status it ended with; one argument for -D.
set(package_emulator "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN "$<SEMICOLON>" package_emulator
    ${brizel_judge_run} --status -- ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
set(package_args
  -DBUILD_DIR=${CMAKE_BINARY_DIR}
  -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_consumer
  -DCONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
  -DGENERATOR=${CMAKE_GENERATOR}
  -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
  -DC_COMPILER=${CMAKE_C_COMPILER}
  -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
  -DEMULATOR=${package_emulator}
  -DWINDOWS=${WIN32}
  -DVERSION=${PROJECT_VERSION}
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
  -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
  -DDATADIR=${CMAKE_INSTALL_DATADIR}
  -DOBJDUMP=${CMAKE_OBJDUMP})
if(NOT WIN32)
  find_program(BRIZEL_PKG_CONFIG pkg-config REQUIRED)
  list(APPEND package_args -DPKG_CONFIG=${BRIZEL_PKG_CONFIG})
endif()
if(WIN32)
  math(EXPR package_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  list(APPEND package_args -DEXAMPLE=$<TARGET_FILE_NAME:wait_events> -DCPACK=${CMAKE_CPACK_COMMAND}
    -DARCHIVE=brizel_qor-${PROJECT_VERSION}-win${package_bits})
endif()
# A sanitized library loads only into a sanitized program.
if(BRIZEL_SANITIZE STREQUAL "address")
  list(APPEND package_args "-DSANITIZE_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer")
elseif(BRIZEL_SANITIZE STREQUAL "thread")
  list(APPEND package_args "-DSANITIZE_FLAGS=-fsanitize=thread")
endif()
list(APPEND package_args -DTOOLS=$<TARGET_FILE_NAME:brizelctl>,$<TARGET_FILE_NAME:plx_list>)
# The Python wheel: its tag, and pip's reading of it (check_wheel.py); on Linux
# it is installed into a fresh venv. Every text file of the package ends its
# lines one way (check_line_ends.py).
find_program(BRIZEL_WHEEL_PYTHON NAMES python3 REQUIRED)
if(WIN32)
  set(package_wheel_tag py3-none-$<IF:$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>,win_amd64,win32>)
else()
  string(TOLOWER "py3-none-linux_${CMAKE_SYSTEM_PROCESSOR}" package_wheel_tag)
endif()
list(APPEND package_args -DPYTHON=${BRIZEL_WHEEL_PYTHON} -DWHEEL_TAG=${package_wheel_tag}
  -DCHECK_WHEEL=${CMAKE_CURRENT_LIST_DIR}/check_wheel.py
  -DCHECK_LINE_ENDS=${CMAKE_CURRENT_LIST_DIR}/check_line_ends.py)
add_test(NAME package_consumer
  COMMAND ${CMAKE_COMMAND} ${package_args} -P ${CMAKE_CURRENT_LIST_DIR}/consumer_test.cmake)
set_tests_properties(package_consumer PROPERTIES TIMEOUT 600)

# The MSVC import library used by the Microsoft toolchain's rules: clang-cl
# and lld-link, without any C runtime.
if(WIN32)
  find_program(BRIZEL_CLANG_CL NAMES clang-cl-14 clang-cl REQUIRED)
  find_program(BRIZEL_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
  find_program(BRIZEL_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(msvc_target x86_64-pc-windows-msvc)
  else()
    set(msvc_target i686-pc-windows-msvc)
  endif()
  add_test(NAME package_msvc_consumer
    COMMAND ${CMAKE_COMMAND}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_msvc_consumer
      -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/msvc
      -DMSVC_TARGET=${msvc_target}
      -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include
      -DMSVC_LIB=${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/brizel_qor.lib
      -DDLL_DIR=$<TARGET_FILE_DIR:brizel_qor>
      -DCLANG_CL=${BRIZEL_CLANG_CL}
      -DLLD_LINK=${BRIZEL_LLD_LINK}
      -DDLLTOOL=${BRIZEL_DLLTOOL}
      -DOBJDUMP=${CMAKE_OBJDUMP}
      -DEMULATOR=${package_emulator}
      -P ${CMAKE_CURRENT_LIST_DIR}/msvc/msvc_consumer.cmake)
  set_tests_properties(package_msvc_consumer PROPERTIES TIMEOUT 300)
endif()
