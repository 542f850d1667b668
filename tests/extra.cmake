# The library's outside: exports, imports and version resource.
if(WIN32)
  find_program(BRIZEL_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
  set(surface_tool ${BRIZEL_OBJDUMP})
else()
  find_program(BRIZEL_NM NAMES nm REQUIRED)
  set(surface_tool ${BRIZEL_NM})
endif()
# The PLX library's file is the simulator's, under whatever name it is built:
# a stand-in for a kit carries the kit library's name.
add_test(NAME library_surface
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-surface.sh $<TARGET_FILE:brizel_qor> ${surface_tool}
          $<TARGET_FILE_NAME:plxsim>)

# What the stand-in configurations build: the library bound to the stand-in
# kit, the stand-in itself and the end-to-end suite (CMakePresets.json).
file(GLOB standin_e2e CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_*.cpp)
add_custom_target(standin_suite)
add_dependencies(standin_suite brizel_qor plxsim prog_exit_open)
foreach(file ${standin_e2e})
  get_filename_component(name ${file} NAME_WE)
  add_dependencies(standin_suite e2e_${name})
endforeach()
if(TARGET e2e_test_alloc)
  add_dependencies(standin_suite e2e_test_alloc)
endif()
target_compile_definitions(unit_test_os_regio PRIVATE BRIZEL_SIM_FILE="$<TARGET_FILE_NAME:plxsim>")

# The PLX-only lister says that it runs on the simulator, by the hand-off.
add_test(NAME plx_list_says_simulated
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plx_list>)
set_tests_properties(plx_list_says_simulated PROPERTIES TIMEOUT 120
  PASS_REGULAR_EXPRESSION "PLX API 7\\.2\\.5\r?\nPLX platform: simulated \\($<TARGET_FILE_NAME:plxsim>\\)\r?\n")
add_dependencies(standin_suite plx_list)
