# Install layout, the CMake package and the CPack archive.
#   bin      the DLLs and the tool (Windows); the tool (Linux)
#   lib      import libraries (Windows); the shared libraries (Linux);
#            cmake/brizel_qor with the package files
#   include  brizel_qor.h
#   share/doc/brizel_qor  README.md and docs/
include(CMakePackageConfigHelpers)

set(BRIZEL_PACKAGE_DIR lib/cmake/brizel_qor)

# The application needs no simulator interface: the exported target is the
# library alone, its include directory and (Windows) its import library.
install(TARGETS brizel_qor EXPORT brizel_qorTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/include/brizel_qor.h DESTINATION include)

# The PLX API library the DLL imports, installed beside it; its import
# library and control header stay in the tree. A kit-bound package has no
# simulator: the kit's library is the one installed on the machine.
if(BRIZEL_PLX_LIBRARY)
elseif(WIN32)
  install(PROGRAMS $<TARGET_FILE:plxsim> DESTINATION bin)
else()
  install(PROGRAMS $<TARGET_FILE:plxsim> DESTINATION lib)
endif()
if(NOT WIN32)
  # Finds libplxsim.so beside it, wherever the tree is unpacked.
  set_target_properties(brizel_qor PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

if(TARGET brizelctl)
  install(TARGETS brizelctl RUNTIME DESTINATION bin)
  if(NOT WIN32)
    set_target_properties(brizelctl PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  endif()
endif()

# An import library for the Microsoft toolchain, made from the same
# module-definition file as the DLL's exports.
if(WIN32)
  find_program(BRIZEL_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(brizel_msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/brizel_qor.lib)
  add_custom_command(OUTPUT ${brizel_msvc_lib}
    COMMAND ${BRIZEL_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/api/brizel_qor.def
            -l ${brizel_msvc_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/api/brizel_qor.def
    COMMENT "Generating the MSVC import library brizel_qor.lib"
    VERBATIM)
  add_custom_target(brizel_qor_msvc_lib ALL DEPENDS ${brizel_msvc_lib})
  install(FILES ${brizel_msvc_lib} DESTINATION lib)
endif()

# README's links into docs/ keep working in the installed copy.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/brizel_qor)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION share/doc/brizel_qor)

install(EXPORT brizel_qorTargets NAMESPACE brizel_qor:: DESTINATION ${BRIZEL_PACKAGE_DIR})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/brizel_qorConfig.cmake CONTENT
  [[include("${CMAKE_CURRENT_LIST_DIR}/brizel_qorTargets.cmake")
]] @ONLY)
# The version file also refuses a consumer whose pointer size differs, so a
# native project cannot pick up the 32-bit DLL.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/brizel_qorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/brizel_qorConfig.cmake
  ${CMAKE_BINARY_DIR}/package/brizel_qorConfigVersion.cmake
  DESTINATION ${BRIZEL_PACKAGE_DIR})

set(CPACK_PACKAGE_NAME brizel_qor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver interface library for BRIZEL PCI input/output boards")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/out/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
