# An import library for the simulator made the way a kit ships one: by the
# cross tools from a module-definition file, with the names that a caller of
# BRIZEL_PLX_CALL functions links against (decorated for __stdcall, "-k"
# importing them undecorated). BRIZEL_PLX_LIBRARY pointed at it links the
# library as against a kit; the stand-in configurations do so.
find_program(BRIZEL_MINGW_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)

# Name and argument bytes of each PLX function the library calls.
set(plx_functions
  PlxPci_ApiVersion 12
  PlxPci_DeviceClose 4
  PlxPci_DeviceFind 8
  PlxPci_DeviceOpen 8
  PlxPci_InterruptDisable 8
  PlxPci_InterruptEnable 8
  PlxPci_NotificationCancel 8
  PlxPci_NotificationRegisterFor 12
  PlxPci_NotificationStatus 12
  PlxPci_NotificationWait 16
  PlxPci_PciBarMap 12
  PlxPci_PciBarProperties 12
  PlxPci_PciBarUnmap 8
  PlxPci_PciRegisterRead 20)
set(kit_def "LIBRARY ${BRIZEL_SIM_NAME}.dll\nEXPORTS\n")
while(plx_functions)
  list(POP_FRONT plx_functions name bytes)
  if(BRIZEL_PLX_CALL STREQUAL "__stdcall")
    string(APPEND kit_def "    ${name}@${bytes}\n")
  else()
    string(APPEND kit_def "    ${name}\n")
  endif()
endwhile()
set(kit_def_file ${CMAKE_BINARY_DIR}/kit/${BRIZEL_SIM_NAME}.def)
if(EXISTS ${kit_def_file})
  file(READ ${kit_def_file} kit_def_old)
endif()
if(NOT kit_def STREQUAL kit_def_old)
  file(WRITE ${kit_def_file} "${kit_def}")
endif()

set(BRIZEL_SIM_KIT_IMPLIB ${CMAKE_BINARY_DIR}/kit/${BRIZEL_SIM_NAME}.lib)
add_custom_command(OUTPUT ${BRIZEL_SIM_KIT_IMPLIB}
  COMMAND ${BRIZEL_MINGW_DLLTOOL} -k -d ${kit_def_file} -D ${BRIZEL_SIM_NAME}.dll
          -l ${BRIZEL_SIM_KIT_IMPLIB}
  DEPENDS ${kit_def_file}
  COMMENT "Generating the kit-style import library ${BRIZEL_SIM_NAME}.lib"
  VERBATIM)
add_custom_target(plx_kit_implib DEPENDS ${BRIZEL_SIM_KIT_IMPLIB})

# Callers of __stdcall functions link the decorated names, which only this
# import library has: the tests that call the simulator's PLX API need it.
if(BRIZEL_PLX_CALL STREQUAL "__stdcall")
  target_link_libraries(plxsim INTERFACE ${BRIZEL_SIM_KIT_IMPLIB})
endif()
