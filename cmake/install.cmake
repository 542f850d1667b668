# Install layout, the CMake package and the CPack archive.
#
# Windows, shaped for Windows users (the ZIP):
#   README.txt  what is where, and the first commands
#   bin         the DLL, the tools, the simulator (with their .debug files)
#   lib         both import libraries, the module-definition file, cmake/brizel_qor
#   include     brizel_qor.h
#   examples    the C example's sources, its built program and its system file
#   bindings    the C# and Python bindings
#   wireshark   the dissector of captures
#   docs        the documentation
# Linux, by GNUInstallDirs:
#   bin                     the tools
#   lib                     libbrizel_qor.so.8 with its links, libplxsim.so,
#                           pkgconfig/brizel_qor.pc, cmake/brizel_qor
#   include                 brizel_qor.h
#   share/doc/brizel_qor    README.md, docs/, examples/ (sources)
#   share/brizel_qor        bindings/, wireshark/
# Every binary is installed stripped, its debug information in a file of the
# same name plus .debug beside it, linked by .gnu_debuglink. A package bound to
# a kit's library (BRIZEL_PLX_LIBRARY) has no simulator: the tools and the
# library load the kit's library, installed with the kit or beside them.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# The Windows packages, one per architecture with the same layout: the 32-bit
# DLL for 32-bit processes, the 64-bit one for 64-bit processes. Each package's
# Python wheel is tagged with the platform pip installs it on.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(brizel_win_bits 64)
  set(brizel_win_machine x64)
  set(brizel_llvm_machine i386:x86-64)
  set(brizel_wheel_platform win_amd64)
elseif(WIN32)
  set(brizel_win_bits 32)
  set(brizel_win_machine x86)
  set(brizel_llvm_machine i386)
  set(brizel_wheel_platform win32)
else()
  string(TOLOWER "linux_${CMAKE_SYSTEM_PROCESSOR}" brizel_wheel_platform)
endif()
set(brizel_wheel brizel_qor-${PROJECT_VERSION}-py3-none-${brizel_wheel_platform}.whl)

if(WIN32)
  set(BRIZEL_INSTALL_DOCDIR docs)
  set(BRIZEL_INSTALL_EXAMPLEDIR examples)
  set(BRIZEL_INSTALL_BINDINGDIR bindings)
  set(BRIZEL_INSTALL_WIRESHARKDIR wireshark)
  set(BRIZEL_INSTALL_SIMDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(BRIZEL_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR}/docs)
  set(BRIZEL_INSTALL_EXAMPLEDIR ${CMAKE_INSTALL_DOCDIR}/examples)
  set(BRIZEL_INSTALL_BINDINGDIR ${CMAKE_INSTALL_DATADIR}/brizel_qor/bindings)
  set(BRIZEL_INSTALL_WIRESHARKDIR ${CMAKE_INSTALL_DATADIR}/brizel_qor/wireshark)
  set(BRIZEL_INSTALL_SIMDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(BRIZEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brizel_qor)

# The binaries to strip, relative to the prefix. Each is removed before it is
# installed again, so the stripping always starts from the built file.
set(brizel_binaries "")
macro(brizel_binary target dir)
  list(APPEND brizel_binaries "${dir}/$<TARGET_FILE_NAME:${target}>|$<TARGET_FILE:${target}>")
endmacro()
if(WIN32)
  brizel_binary(brizel_qor ${CMAKE_INSTALL_BINDIR})
else()
  brizel_binary(brizel_qor ${CMAKE_INSTALL_LIBDIR})
endif()
if(NOT BRIZEL_PLX_LIBRARY)
  brizel_binary(plxsim ${BRIZEL_INSTALL_SIMDIR})
endif()
brizel_binary(brizelctl ${CMAKE_INSTALL_BINDIR})
brizel_binary(plx_list ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  brizel_binary(wait_events ${BRIZEL_INSTALL_EXAMPLEDIR})
endif()
install(CODE "
  foreach(entry IN ITEMS ${brizel_binaries})
    string(REGEX REPLACE \"[|].*\" \"\" file \"\${entry}\")
    file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
  endforeach()")

# The application needs no simulator interface: the exported target is the
# library alone, its include directory and (Windows) its import library.
install(TARGETS brizel_qor EXPORT brizel_qorTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/brizel_qor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The PLX API library the DLL imports, installed beside it; its import
# library and control header stay in the tree. A kit-bound package has no
# simulator: the kit's library is the one installed on the machine.
if(NOT BRIZEL_PLX_LIBRARY)
  install(PROGRAMS $<TARGET_FILE:plxsim> DESTINATION ${BRIZEL_INSTALL_SIMDIR})
endif()
if(NOT WIN32)
  # Finds libplxsim.so, or the kit's library, beside it wherever the tree is
  # unpacked; a kit's library installed elsewhere is found as the system
  # finds libraries.
  set_target_properties(brizel_qor PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# The tools are bound to the same PLX library as the library: they run
# beside it. plx_list lists the PCI devices through the PLX API alone.
set(brizel_tools brizelctl plx_list)
install(TARGETS ${brizel_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  file(RELATIVE_PATH brizel_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${brizel_tools} PROPERTIES INSTALL_RPATH "$ORIGIN/${brizel_bin_to_lib}")
endif()

if(WIN32)
  # An import library for the Microsoft toolchain, made from the same
  # module-definition file as the DLL's exports, which is shipped too.
  find_program(BRIZEL_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(brizel_msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/brizel_qor.lib)
  add_custom_command(OUTPUT ${brizel_msvc_lib}
    COMMAND ${BRIZEL_DLLTOOL} -m ${brizel_llvm_machine} -d ${PROJECT_SOURCE_DIR}/api/brizel_qor.def
            -l ${brizel_msvc_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/api/brizel_qor.def
    COMMENT "Generating the MSVC import library brizel_qor.lib"
    VERBATIM)
  add_custom_target(brizel_qor_msvc_lib ALL DEPENDS ${brizel_msvc_lib})
  install(FILES ${brizel_msvc_lib} ${PROJECT_SOURCE_DIR}/api/brizel_qor.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  # pkg-config, relocatable: the prefix is found from the .pc file's place.
  file(RELATIVE_PATH brizel_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" brizel_pc_to_prefix "${brizel_pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/brizel_qor.pc.in
    ${CMAKE_BINARY_DIR}/package/brizel_qor.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/brizel_qor.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# Documentation. On Windows README.txt (CRLF) leads into docs/; elsewhere
# README.md keeps its links into docs/ working beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${BRIZEL_INSTALL_DOCDIR})
if(WIN32)
  # The parts that differ between a package on the simulator and one bound to
  # a kit's library.
  if(BRIZEL_PLX_LIBRARY)
    string(CONCAT BRIZEL_README_PLX
      "This package is bound to a PLX kit: the library loads the kit's ${brizel_win_bits}-bit API\n"
      "library, ${BRIZEL_PLX_RUNTIME_NAME}, which is not in this package. Install the kit,\n"
      "so that the Windows loader finds that DLL (beside the application, in the\n"
      "system directory or on PATH) and the kit's driver runs for the board.\n"
      "docs\\hardware.md tells how to deploy the DLL and bring a board up.")
    string(CONCAT BRIZEL_README_PLX_ROW "  (installed by the kit)  "
      "${BRIZEL_PLX_RUNTIME_NAME}, the PLX API library the DLL loads")
    set(BRIZEL_README_EXAMPLES "wait_events.c and its built wait_events.exe")
    set(BRIZEL_README_WHEEL_HOLDS "the binding and this DLL (the kit installs its PLX API library)")
    set(BRIZEL_README_PYTHON_SYSTEM "")
    string(CONCAT BRIZEL_README_STEPS
      "  set PATH=%CD%\\bin;%PATH%\n"
      "  brizelctl info\n"
      "  brizelctl list\n"
      "  plx_list")
  else()
    string(CONCAT BRIZEL_README_PLX
      "This package holds the simulated PLX platform (bin\\plxsim.dll) in place of\n"
      "the PLX API library of a real installation: everything here runs without a\n"
      "board. The simulated system is chosen by the environment variable\n"
      "PLXSIM_SYSTEM (a system file, see docs\\simulator.md); without it there is one\n"
      "quiet board. This package cannot drive a board: the DLL bound to the PLX kit\n"
      "is built as docs\\hardware.md, \"Building against the kit\", describes.")
    set(BRIZEL_README_PLX_ROW
      "  bin\\plxsim.dll          the simulated PLX platform the library loads")
    set(BRIZEL_README_DEMO_ROW
      "  share\\brizel_qor\\       demo-system.txt, the board that brizelctl demo drives\n")
    string(CONCAT BRIZEL_README_EXAMPLES
      "wait_events.c, its built wait_events.exe and the\n"
      "                          system file it runs against")
    set(BRIZEL_README_WHEEL_HOLDS "the binding, this DLL and the simulated PLX platform")
    set(BRIZEL_README_PYTHON_SYSTEM "  set PLXSIM_SYSTEM=%CD%\\examples\\system.txt\n")
    string(CONCAT BRIZEL_README_STEPS
      "  set PATH=%CD%\\bin;%PATH%\n"
      "  brizelctl info\n"
      "  brizelctl demo\n"
      "  set PLXSIM_SYSTEM=%CD%\\examples\\system.txt\n"
      "  examples\\wait_events.exe")
  endif()
  # Which processes the package is for, and its twin for the others.
  if(brizel_win_bits EQUAL 64)
    string(CONCAT BRIZEL_README_HOSTS
      "This package holds the 64-bit DLL, for 64-bit processes on 64-bit Windows:\n"
      "Python from its x64 installer, .NET applications built for x64 (or for\n"
      "AnyCPU without \"Prefer 32-bit\"), 64-bit LabVIEW. A 32-bit process cannot\n"
      "load it and needs brizel_qor-${PROJECT_VERSION}-win32.zip, which has the same layout.")
  else()
    string(CONCAT BRIZEL_README_HOSTS
      "This package holds the 32-bit DLL, for 32-bit processes: applications on\n"
      "32-bit Windows and 32-bit applications on 64-bit Windows (under WOW64),\n"
      "such as a 32-bit Python or LabVIEW and .NET applications built for x86. A\n"
      "64-bit process cannot load it and needs brizel_qor-${PROJECT_VERSION}-win64.zip,\n"
      "which has the same layout.")
  endif()
  # configure_file's NEWLINE_STYLE ends only the template's own lines with CRLF, not the
  # lines inside a multi-line substitution: every line gets CRLF after the substitution.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package-readme.txt.in
    ${CMAKE_BINARY_DIR}/package/README.lf.txt @ONLY NEWLINE_STYLE UNIX)
  file(READ ${CMAKE_BINARY_DIR}/package/README.lf.txt brizel_readme)
  string(REPLACE "\n" "\r\n" brizel_readme "${brizel_readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/package/README.crlf.txt "${brizel_readme}")
  configure_file(${CMAKE_BINARY_DIR}/package/README.crlf.txt ${CMAKE_BINARY_DIR}/package/README.txt
    COPYONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
else()
  # The installed tree's own README: its commands run in the prefix (the
  # source README's run in a checkout).
  if(BRIZEL_PLX_LIBRARY)
    string(CONCAT BRIZEL_README_PLX
      "This tree is bound to a PLX kit: the library loads the kit's API library,\n"
      "`${BRIZEL_PLX_RUNTIME_NAME}`, which is not in this tree; install the kit so that the\n"
      "system finds it. [docs/hardware.md](docs/hardware.md) tells how to bring a board up.")
    set(BRIZEL_README_PLX_ROW
      "| (installed by the kit) | `${BRIZEL_PLX_RUNTIME_NAME}`, the PLX API library the library loads |")
    set(BRIZEL_README_WHEEL_HOLDS "the binding and the library (the kit installs its PLX API library)")
    set(BRIZEL_README_PYTHON_SYSTEM "")
    string(CONCAT BRIZEL_README_STEPS
      "bin/brizelctl info      # the library's information text, or why no board loaded\n"
      "bin/brizelctl list      # the boards with index, type and PCI location\n"
      "bin/plx_list            # every PCI device the PLX API library sees\n"
      "bin/brizelctl report    # one text to attach to a problem report")
  else()
    string(CONCAT BRIZEL_README_PLX
      "This tree holds the simulated PLX platform (`${CMAKE_INSTALL_LIBDIR}/libplxsim.so`) in place of\n"
      "the PLX API library of a board: everything here runs without a board. The simulated system\n"
      "is chosen by the environment variable `PLXSIM_SYSTEM` (a system file,\n"
      "[docs/simulator.md](docs/simulator.md)); without it there is one quiet board. The build\n"
      "that drives a board is described in [docs/hardware.md](docs/hardware.md).")
    set(BRIZEL_README_PLX_ROW
      "| `${CMAKE_INSTALL_LIBDIR}/libplxsim.so` | the simulated PLX platform the library loads |")
    set(BRIZEL_README_DEMO_ROW
      "| `${CMAKE_INSTALL_DATADIR}/brizel_qor/demo-system.txt` | the board that `brizelctl demo` drives |\n")
    set(BRIZEL_README_WHEEL_HOLDS "the binding, the library and the simulated PLX platform")
    set(BRIZEL_README_PYTHON_SYSTEM
      "export PLXSIM_SYSTEM=$PWD/${CMAKE_INSTALL_DOCDIR}/examples/system.txt\n")
    string(CONCAT BRIZEL_README_STEPS
      "bin/brizelctl info      # the library's information text\n"
      "bin/brizelctl demo      # bring-up, waits and a monitor on a board raising events\n"
      "export PLXSIM_SYSTEM=$PWD/${CMAKE_INSTALL_DATADIR}/brizel_qor/demo-system.txt  # that board\n"
      "bin/brizelctl set event-enable 0x3 -- wait --board 0x3 --timeout 2000\n"
      "out=\${TMPDIR:-/tmp}/wait_events   # the example, built against this tree\n"
      "cc -std=c99 -Iinclude ${CMAKE_INSTALL_DOCDIR}/examples/wait_events.c -L${CMAKE_INSTALL_LIBDIR} -lbrizel_qor -pthread -Wl,-rpath,$PWD/${CMAKE_INSTALL_LIBDIR} -o $out\n"
      "PLXSIM_SYSTEM=$PWD/${CMAKE_INSTALL_DOCDIR}/examples/system.txt BRIZEL_QOR_LOG_DIR=\${TMPDIR:-/tmp} $out")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install-readme.md.in
    ${CMAKE_BINARY_DIR}/package/README.md @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The system file of brizelctl's demo, found from the tool's own place.
if(NOT BRIZEL_PLX_LIBRARY)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/demo-system.txt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/brizel_qor)
endif()

# The C example with the system file its test runs it against (on the
# simulator only); on Windows also the built program.
set(brizel_example_sources ${PROJECT_SOURCE_DIR}/examples/wait_events.c
  ${PROJECT_SOURCE_DIR}/examples/example_thread.h)
if(NOT BRIZEL_PLX_LIBRARY)
  file(WRITE ${CMAKE_BINARY_DIR}/package/system.txt
    "# A simulated BRIZEL board whose channel 0 raises an event every 20 ms.\n"
    "board 9056\nperiodic 0 1 20\n")
  list(APPEND brizel_example_sources ${CMAKE_BINARY_DIR}/package/system.txt)
endif()
install(FILES ${brizel_example_sources} DESTINATION ${BRIZEL_INSTALL_EXAMPLEDIR})
if(WIN32)
  install(TARGETS wait_events RUNTIME DESTINATION ${BRIZEL_INSTALL_EXAMPLEDIR})
endif()

# Without what a pip install in the source tree leaves behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/ DESTINATION ${BRIZEL_INSTALL_BINDINGDIR}
  PATTERN "__pycache__" EXCLUDE PATTERN "build" EXCLUDE PATTERN "*.egg-info" EXCLUDE)
# The dissector that names a capture's fields for Wireshark and tshark.
install(FILES ${PROJECT_SOURCE_DIR}/tools/brizel_capture.lua
  DESTINATION ${BRIZEL_INSTALL_WIRESHARKDIR})

install(EXPORT brizel_qorTargets NAMESPACE brizel_qor:: DESTINATION ${BRIZEL_PACKAGE_DIR})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/brizel_qorConfig.cmake CONTENT
  [[include("${CMAKE_CURRENT_LIST_DIR}/brizel_qorTargets.cmake")
]] @ONLY)
# The version file also refuses a consumer whose pointer size differs, so a
# project cannot pick up the DLL of the other width.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/brizel_qorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/brizel_qorConfig.cmake
  ${CMAKE_BINARY_DIR}/package/brizel_qorConfigVersion.cmake
  DESTINATION ${BRIZEL_PACKAGE_DIR})

# Last: strip what was installed, keeping the debug information of the
# built file beside it.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy not found: the install strips the binaries with it")
endif()
install(CODE "
  foreach(entry IN ITEMS ${brizel_binaries})
    string(REGEX REPLACE \"[|].*\" \"\" file \"\${entry}\")
    string(REGEX REPLACE \".*[|]\" \"\" built \"\${entry}\")
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
    get_filename_component(dir \"\${installed}\" DIRECTORY)
    get_filename_component(name \"\${installed}\" NAME)
    message(STATUS \"Stripping: \${installed}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${built}\" \"\${installed}.debug\"
      RESULT_VARIABLE r1)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded --add-gnu-debuglink=\${name}.debug \${name}
      WORKING_DIRECTORY \"\${dir}\" RESULT_VARIABLE r2)
    if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0)
      message(FATAL_ERROR \"stripping \${installed} failed\")
    endif()
    file(CHMOD \"\${installed}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()")

# After the stripping: the Python wheel of this platform, which pip installs whole, with the
# library and (on the simulator) the simulated PLX platform inside (cmake/make_wheel.py, no
# setuptools, no network). Written from the installed files, not the built ones: those are
# stripped, and the installed Linux library's run path $ORIGIN finds the simulator beside it
# in the wheel where the built one's points into the build tree.
find_program(BRIZEL_WHEEL_PYTHON NAMES python3 REQUIRED)
# Each entry is an installed file and its name in the wheel's package.
if(WIN32)
  set(brizel_wheel_files
    "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:brizel_qor>=$<TARGET_FILE_NAME:brizel_qor>")
else()
  set(brizel_wheel_files
    "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:brizel_qor>=$<TARGET_SONAME_FILE_NAME:brizel_qor>")
endif()
if(NOT BRIZEL_PLX_LIBRARY)
  list(APPEND brizel_wheel_files
    "${BRIZEL_INSTALL_SIMDIR}/$<TARGET_FILE_NAME:plxsim>=$<TARGET_FILE_NAME:plxsim>")
endif()
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(files)
  foreach(entry IN ITEMS ${brizel_wheel_files})
    list(APPEND files --package-file \"\${root}/\${entry}\")
  endforeach()
  message(STATUS \"Writing the Python wheel: \${root}/${BRIZEL_INSTALL_BINDINGDIR}/python\")
  execute_process(COMMAND \"${BRIZEL_WHEEL_PYTHON}\" \"${PROJECT_SOURCE_DIR}/cmake/make_wheel.py\"
      --out \"\${root}/${BRIZEL_INSTALL_BINDINGDIR}/python\" --version ${PROJECT_VERSION}
      --tag py3-none-${brizel_wheel_platform}
      --package \"${PROJECT_SOURCE_DIR}/bindings/python/brizel_qor.py\"
      --module \"${PROJECT_SOURCE_DIR}/bindings/python/brizel_capture.py\" \${files}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"writing the Python wheel failed\")
  endif()")

set(CPACK_PACKAGE_NAME brizel_qor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver interface library for BRIZEL PCI input/output boards")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/out/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win${brizel_win_bits})
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
