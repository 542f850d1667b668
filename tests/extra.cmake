# The library's outside: exports, imports and version resource.
if(WIN32)
  find_program(BRIZEL_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
  set(surface_tool ${BRIZEL_OBJDUMP})
else()
  find_program(BRIZEL_NM NAMES nm REQUIRED)
  set(surface_tool ${BRIZEL_NM})
endif()
add_test(NAME library_surface
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-surface.sh $<TARGET_FILE:brizel_qor> ${surface_tool})
target_compile_definitions(unit_test_os_regio PRIVATE BRIZEL_SIM_FILE="$<TARGET_FILE_NAME:plxsim>")
