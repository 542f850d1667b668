# The one version number is the project's: the version resource and the
# library's own texts are generated from it, and the application header's
# macros must agree with it.
set(BRIZEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/os/brizel_version.h.in ${BRIZEL_GENERATED_DIR}/brizel_version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/api/brizel_qor.rc.in ${BRIZEL_GENERATED_DIR}/brizel_qor.rc @ONLY)

file(STRINGS ${PROJECT_SOURCE_DIR}/include/brizel_qor.h brizel_header_version
  REGEX "^#define BRIZEL_QOR_VERSION_(MAJOR|MINOR|PATCH|TWEAK|STRING) ")
set(brizel_expected
  "#define BRIZEL_QOR_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}"
  "#define BRIZEL_QOR_VERSION_MINOR ${PROJECT_VERSION_MINOR}"
  "#define BRIZEL_QOR_VERSION_PATCH ${PROJECT_VERSION_PATCH}"
  "#define BRIZEL_QOR_VERSION_TWEAK ${PROJECT_VERSION_TWEAK}"
  "#define BRIZEL_QOR_VERSION_STRING \"${PROJECT_VERSION}\"")
if(NOT brizel_header_version STREQUAL brizel_expected)
  message(FATAL_ERROR "include/brizel_qor.h has the version macros\n  ${brizel_header_version}\n"
    "but the project version is ${PROJECT_VERSION}: update the header's macros")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/brizel_qor.h)
