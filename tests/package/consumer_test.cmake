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

# The text of a README's first steps: after the first `heading`, from the
# end of the `first` that follows it up to the next `last`. Read as one
# string: a step may hold a semicolon, which a CMake list would split.
function(readme_steps file heading first last out)
  file(READ ${file} text)
  string(REPLACE "\r" "" text "${text}")  # README.txt has CRLF lines
  foreach(mark heading first)
    string(FIND "${text}" "${${mark}}" at)
    if(at EQUAL -1)
      fail("${file} has no first steps: \"${${mark}}\" not found")
    endif()
    string(LENGTH "${${mark}}" n)
    math(EXPR at "${at} + ${n}")
    string(SUBSTRING "${text}" ${at} -1 text)
  endforeach()
  string(FIND "${text}" "${last}" at)
  string(SUBSTRING "${text}" 0 ${at} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/log)

foreach(var PLXSIM_SYSTEM BRIZEL_QOR_LOG_FILE LD_LIBRARY_PATH CMAKE_PREFIX_PATH brizel_qor_DIR
            brizel_qor_ROOT CFLAGS LDFLAGS BRIZEL_QOR_LIBRARY PYTHONPATH PYTHONHOME)
  unset(ENV{${var}})
endforeach()
if(WINDOWS)
  set(ENV{BRIZEL_QOR_LOG_DIR} "Z:${WORK_DIR}/log")
else()
  set(ENV{BRIZEL_QOR_LOG_DIR} "${WORK_DIR}/log")
endif()

run(install COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout (docs/packaging.md).
set(expected include/brizel_qor.h)
foreach(f brizel_qorConfig.cmake brizel_qorConfigVersion.cmake brizel_qorTargets.cmake)
  list(APPEND expected ${LIBDIR}/cmake/brizel_qor/${f})
endforeach()
if(WINDOWS)
  set(binaries bin/brizel_qor.dll bin/plxsim.dll)
  if(EXAMPLE)
    list(APPEND binaries examples/${EXAMPLE})
  endif()
  list(APPEND expected README.txt lib/libbrizel_qor.dll.a lib/brizel_qor.lib lib/brizel_qor.def
    docs/api.md docs/packaging.md examples/wait_events.c examples/example_thread.h
    examples/system.txt share/brizel_qor/demo-system.txt bindings/dotnet/BrizelQor.cs
    bindings/python/brizel_qor.py bindings/python/brizel_capture.py
    bindings/python/brizel_qor-${VERSION}-${WHEEL_TAG}.whl wireshark/brizel_capture.lua)
else()
  set(binaries ${LIBDIR}/libbrizel_qor.so.${VERSION} ${LIBDIR}/libplxsim.so)
  list(APPEND expected ${LIBDIR}/libbrizel_qor.so ${LIBDIR}/libbrizel_qor.so.8
    ${LIBDIR}/pkgconfig/brizel_qor.pc ${DOCDIR}/README.md ${DOCDIR}/docs/api.md
    ${DOCDIR}/docs/packaging.md ${DOCDIR}/examples/wait_events.c ${DOCDIR}/examples/system.txt
    ${DATADIR}/brizel_qor/demo-system.txt
    ${DATADIR}/brizel_qor/bindings/dotnet/BrizelQor.cs
    ${DATADIR}/brizel_qor/bindings/python/brizel_qor.py
    ${DATADIR}/brizel_qor/bindings/python/brizel_capture.py
    ${DATADIR}/brizel_qor/bindings/python/brizel_qor-${VERSION}-${WHEEL_TAG}.whl
    ${DATADIR}/brizel_qor/wireshark/brizel_capture.lua)
endif()
string(REPLACE "," ";" tools "${TOOLS}")
foreach(tool ${tools})
  list(APPEND binaries bin/${tool})
endforeach()
foreach(file ${expected} ${binaries})
  if(NOT EXISTS ${prefix}/${file})
    fail("the installed tree lacks ${file}")
  endif()
endforeach()

# Each binary stripped, its debug information beside it and linked to it.
foreach(file ${binaries})
  run(sections COMMAND ${OBJDUMP} -h ${prefix}/${file})
  if(run_output MATCHES "[ \t]\\.debug_info[ \t]" OR NOT run_output MATCHES "[ \t]\\.gnu_debuglink[ \t]")
    fail("${file} is not stripped with a debug link:\n${run_output}")
  endif()
  if(NOT EXISTS ${prefix}/${file}.debug)
    fail("the installed tree lacks ${file}.debug")
  endif()
  run(sections COMMAND ${OBJDUMP} -h ${prefix}/${file}.debug)
  if(NOT run_output MATCHES "[ \t]\\.debug_info[ \t]")
    fail("${file}.debug holds no debug information:\n${run_output}")
  endif()
endforeach()
message(STATUS "stripped with debug files: ${binaries}")

if(NOT WINDOWS)
  # The shared library names its major version; the development link leads to it.
  run(dynamic COMMAND ${OBJDUMP} -p ${prefix}/${LIBDIR}/libbrizel_qor.so.${VERSION})
  if(NOT run_output MATCHES "SONAME +libbrizel_qor\\.so\\.8\n")
    fail("libbrizel_qor.so.${VERSION} lacks the SONAME libbrizel_qor.so.8:\n${run_output}")
  endif()
  file(REAL_PATH ${prefix}/${LIBDIR}/libbrizel_qor.so link_target)
  if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/libbrizel_qor.so
     OR NOT link_target STREQUAL "${prefix}/${LIBDIR}/libbrizel_qor.so.${VERSION}")
    fail("libbrizel_qor.so does not lead to libbrizel_qor.so.${VERSION}")
  endif()
endif()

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
  # The built example, run from the package against its own system file.
  if(EXAMPLE)
    set(ENV{PLXSIM_SYSTEM} "Z:${prefix}/examples/system.txt")
    run(example COMMAND ${EMULATOR} ${prefix}/examples/${EXAMPLE} WORKING_DIRECTORY ${prefix}/bin)
    unset(ENV{PLXSIM_SYSTEM})
    check_output(example "DONE")
  endif()

  # The ZIP, named for its architecture: the installed tree under one top
  # directory, its DLL of the build's architecture. The example's source,
  # built against the unpacked ZIP with the MinGW compiler as
  # docs/packaging.md shows, runs from its bin.
  run(cpack COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
  if(NOT EXISTS ${WORK_DIR}/cpack/${ARCHIVE}.zip)
    file(GLOB made RELATIVE ${WORK_DIR}/cpack ${WORK_DIR}/cpack/*.zip)
    fail("cpack made ${made}, not ${ARCHIVE}.zip")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
  run(unpack COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/cpack/${ARCHIVE}.zip
    WORKING_DIRECTORY ${WORK_DIR}/unpacked)
  file(GLOB top RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
  if(NOT top STREQUAL ARCHIVE)
    fail("the ZIP's top directories are ${top}, not ${ARCHIVE}")
  endif()
  set(zip ${WORK_DIR}/unpacked/${ARCHIVE})
  file(GLOB_RECURSE zipped RELATIVE ${zip} ${zip}/*)
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  if(NOT zipped STREQUAL installed)
    fail("the ZIP holds\n${zipped}\nthe installed tree\n${installed}")
  endif()
  run(zip_dll COMMAND ${OBJDUMP} -f ${zip}/bin/brizel_qor.dll)
  string(REGEX MATCH "file format [^\n]+" zip_format "${run_output}")
  run(built_dll COMMAND ${OBJDUMP} -f ${BUILD_DIR}/bin/brizel_qor.dll)
  string(REGEX MATCH "file format [^\n]+" built_format "${run_output}")
  if(NOT zip_format STREQUAL built_format)
    fail("the ZIP's DLL has the ${zip_format}, the built one the ${built_format}")
  endif()
  run(zip_example_build COMMAND ${C_COMPILER} -std=c99 -I${zip}/include ${zip}/examples/wait_events.c
    -L${zip}/lib -lbrizel_qor -o ${WORK_DIR}/wait_events_from_zip.exe)
  set(ENV{PLXSIM_SYSTEM} "Z:${zip}/examples/system.txt")
  run(zip_example COMMAND ${EMULATOR} ${WORK_DIR}/wait_events_from_zip.exe
    WORKING_DIRECTORY ${zip}/bin)
  unset(ENV{PLXSIM_SYSTEM})
  check_output(zip_example "saw DONE, TIMEOUT and CANCELLED")

  # One line end per file, CRLF in README.txt, which Windows users open in Notepad.
  run(line_ends COMMAND ${PYTHON} ${CHECK_LINE_ENDS} ${zip} --crlf README.txt)
  message(STATUS "${run_output}")

  # README.txt's first steps, as a user types them in cmd.exe in the
  # unpacked ZIP, each stopping the batch when it fails.
  readme_steps(${zip}/README.txt "\nFirst steps" "---\n\n" "\n\n" steps)
  string(REGEX REPLACE "(^|\n) +" "\\1" steps "${steps}")
  set(stop "\r\nif errorlevel 1 exit /b 1\r\n")
  string(REPLACE "\n" "${stop}" steps "${steps}")
  set(batch "@echo off\r\n${steps}${stop}")
  file(WRITE ${WORK_DIR}/first_steps.bat "${batch}")
  string(REPLACE "/" "\\" batch_path "Z:${WORK_DIR}/first_steps.bat")
  unset(ENV{BRIZEL_QOR_LOG_DIR})
  run(readme_first_steps COMMAND ${EMULATOR} cmd /c ${batch_path} WORKING_DIRECTORY ${zip})
  set(ENV{BRIZEL_QOR_LOG_DIR} "Z:${WORK_DIR}/log")
  check_output(readme_first_steps "version: 8.4.91.0")
  check_output(readme_first_steps "wait 3/3: done")
  check_output(readme_first_steps "saw DONE, TIMEOUT and CANCELLED")

  # The ZIP's wheel as pip reads it, made of the ZIP's own DLLs.
  set(bindings ${zip}/bindings/python)
  run(wheel_check COMMAND ${PYTHON} ${CHECK_WHEEL}
    ${bindings}/brizel_qor-${VERSION}-${WHEEL_TAG}.whl ${WHEEL_TAG} ${VERSION}
    brizel_qor/__init__.py=${bindings}/brizel_qor.py
    brizel_capture.py=${bindings}/brizel_capture.py
    brizel_qor/brizel_qor.dll=${zip}/bin/brizel_qor.dll brizel_qor/plxsim.dll=${zip}/bin/plxsim.dll)
  message(STATUS "${run_output}")
else()
  run(consumer COMMAND ${WORK_DIR}/build/consumer)
  check_output(consumer "version: 8.4.91.0")
  run(consumer_needs COMMAND ${OBJDUMP} -p ${WORK_DIR}/build/consumer)
  if(NOT run_output MATCHES "NEEDED +libbrizel_qor\\.so\\.8\n")
    fail("the consumer does not record libbrizel_qor.so.8:\n${run_output}")
  endif()

  # pkg-config finds the package from the .pc file's place alone.
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run(pkg_version COMMAND ${PKG_CONFIG} --modversion brizel_qor)
  check_output(pkg_version "${VERSION}")
  run(pkg_flags COMMAND ${PKG_CONFIG} --cflags --libs brizel_qor)
  string(STRIP "${run_output}" pkg_flags)
  separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
  separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
  run(pkg_build COMMAND ${C_COMPILER} -std=c99 ${sanitize} ${CONSUMER_DIR}/main.c ${pkg_flags}
    -o ${WORK_DIR}/consumer_pkg_config)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  run(consumer_pkg_config COMMAND ${WORK_DIR}/consumer_pkg_config)
  unset(ENV{LD_LIBRARY_PATH})
  check_output(consumer_pkg_config "version: 8.4.91.0")

  # The installed README's first steps, run in the prefix by a user's shell
  # whose `cc` is the build's C compiler (with its sanitizer, if any), with
  # nothing of the build's environment.
  readme_steps(${prefix}/${DOCDIR}/README.md "\n## First steps" "```sh\n" "```" steps)
  set(script "set -e\ncc() { command \"$BRIZEL_CC\" $BRIZEL_CC_FLAGS \"$@\"; }\n${steps}")
  file(WRITE ${WORK_DIR}/first_steps.sh "${script}")
  file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/tmp)
  set(ENV{BRIZEL_CC} ${C_COMPILER})
  set(ENV{BRIZEL_CC_FLAGS} "${SANITIZE_FLAGS}")
  set(ENV{HOME} ${WORK_DIR}/home)
  set(ENV{TMPDIR} ${WORK_DIR}/tmp)
  unset(ENV{XDG_STATE_HOME})
  unset(ENV{BRIZEL_QOR_LOG_DIR})
  run(readme_first_steps COMMAND bash ${WORK_DIR}/first_steps.sh WORKING_DIRECTORY ${prefix})
  check_output(readme_first_steps "version: 8.4.91.0")
  check_output(readme_first_steps "wait 3/3: done")  # the demo found its system file
  check_output(readme_first_steps "wait: done")
  check_output(readme_first_steps "saw DONE, TIMEOUT and CANCELLED")
  file(GLOB tool_logs ${WORK_DIR}/home/.local/state/brizel_qor/brizelctl_*.log)
  if(NOT tool_logs)
    fail("the tool run by the README's steps left no log in ~/.local/state/brizel_qor")
  endif()

  run(line_ends COMMAND ${PYTHON} ${CHECK_LINE_ENDS} ${prefix})
  message(STATUS "${run_output}")

  # Python as its users install it on a Debian without network: the Python steps of the
  # installed README, run in the prefix (the tree's wheel into a fresh venv by pip, from the
  # file alone, then the example, copied out of the tree, on the library and the simulator
  # that the wheel brought). A sanitized library loads into no Python without its runtime.
  if(NOT SANITIZE_FLAGS)
    set(bindings ${prefix}/${DATADIR}/brizel_qor/bindings/python)
    set(wheel ${bindings}/brizel_qor-${VERSION}-${WHEEL_TAG}.whl)
    run(wheel_check COMMAND ${PYTHON} ${CHECK_WHEEL} ${wheel} ${WHEEL_TAG} ${VERSION}
      brizel_qor/__init__.py=${bindings}/brizel_qor.py
      brizel_capture.py=${bindings}/brizel_capture.py
      brizel_qor/libbrizel_qor.so.8=${prefix}/${LIBDIR}/libbrizel_qor.so.${VERSION}
      brizel_qor/libplxsim.so=${prefix}/${LIBDIR}/libplxsim.so)
    message(STATUS "${run_output}")
    set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
    readme_steps(${prefix}/${DOCDIR}/README.md "\n## Python" "```sh\n" "```" steps)
    file(WRITE ${WORK_DIR}/python_steps.sh "set -e\n${steps}")
    run(readme_python COMMAND bash ${WORK_DIR}/python_steps.sh WORKING_DIRECTORY ${prefix})
    check_output(readme_python "version: ${VERSION}")
    check_output(readme_python "wait for channel 0: DONE")
    # What it loaded: the binding, the library and the simulator of the venv's package.
    set(venv ${WORK_DIR}/home/brizel-venv)
    set(run_dir ${WORK_DIR}/python_run)
    file(MAKE_DIRECTORY ${run_dir})
    string(CONCAT show_loaded "import brizel_qor, brizel_capture\nbrizel_qor.info()\n"
      "print(brizel_qor.__file__, brizel_capture.__file__)\nprint(open('/proc/self/maps').read())")
    run(wheel_loaded COMMAND ${venv}/bin/python -c "${show_loaded}" WORKING_DIRECTORY ${run_dir})
    foreach(file brizel_qor/__init__.py brizel_capture.py brizel_qor/libbrizel_qor.so.8
                 brizel_qor/libplxsim.so)
      if(NOT run_output MATCHES "${venv}/lib/python3[.0-9]*/site-packages/${file}")
        fail("the venv's Python took no ${file} of the wheel:\n${run_output}")
      endif()
    endforeach()
    if(run_output MATCHES "${prefix}/")
      fail("the venv's Python took files of the installed tree:\n${run_output}")
    endif()
    set(ENV{PLXSIM_SYSTEM} ${prefix}/${DOCDIR}/examples/system.txt)
    # The installed tree's binding, run in the tree, takes the tree's library.
    run(tree_example COMMAND ${PYTHON} ${bindings}/example.py WORKING_DIRECTORY ${run_dir})
    check_output(tree_example "wait for channel 0: DONE")
    set(from_tree "import sys\nsys.path.insert(0, '${bindings}')\n${show_loaded}")
    run(tree_loaded COMMAND ${PYTHON} -c "${from_tree}" WORKING_DIRECTORY ${run_dir})
    check_output(tree_loaded "${prefix}/${LIBDIR}/libbrizel_qor.so.${VERSION}")
    unset(ENV{PLXSIM_SYSTEM})
  endif()
endif()
