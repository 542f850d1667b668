# The library's outside: exports, imports and version resource
# (scripts/check-surface.sh).
if(WIN32)
  # The cross tools' own, for the DLL's architecture.
  set(surface_tool ${CMAKE_OBJDUMP})
else()
  find_program(BRIZEL_NM NAMES nm REQUIRED)
  set(surface_tool ${BRIZEL_NM})
endif()
# The PLX library's file is the simulator's, under whatever name it is built:
# a stand-in for a kit carries the kit library's name.
add_test(NAME library_surface
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-surface.sh $<TARGET_FILE:brizel_qor> ${surface_tool}
          $<TARGET_FILE_NAME:plxsim>)
