# Import libraries made the way a kit ships one: by the cross tools from a
# module-definition file, with the names that a caller of BRIZEL_PLX_CALL
# functions links against (decorated for __stdcall, "-k" importing them
# undecorated). Included by the simulator (a stand-in kit's import library)
# and by the bare-board kit of the tests (tests/kit), which define the PLX
# functions themselves. The dlltool is the cross compilers' own, for their
# architecture.
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "No dlltool beside the cross compilers (CMAKE_DLLTOOL)")
endif()

# Name and argument bytes of each PLX function the library calls.
set(BRIZEL_PLX_FUNCTIONS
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

# Writes <dir>/<dll>.def and adds the command that makes <dir>/<dll>.lib from
# it, importing the PLX functions from <dll>.dll in the convention `call`
# (empty or __stdcall); its full path goes into `out_var`.
function(brizel_kit_implib dll call dir out_var)
  set(functions ${BRIZEL_PLX_FUNCTIONS})
  set(def "LIBRARY ${dll}.dll\nEXPORTS\n")
  while(functions)
    list(POP_FRONT functions name bytes)
    if(call STREQUAL "__stdcall")
      string(APPEND def "    ${name}@${bytes}\n")
    else()
      string(APPEND def "    ${name}\n")
    endif()
  endwhile()
  set(def_file ${dir}/${dll}.def)
  set(def_old "")
  if(EXISTS ${def_file})
    file(READ ${def_file} def_old)
  endif()
  if(NOT def STREQUAL def_old)
    file(WRITE ${def_file} "${def}")
  endif()
  set(implib ${dir}/${dll}.lib)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def_file} -D ${dll}.dll -l ${implib}
    DEPENDS ${def_file}
    COMMENT "Generating the kit-style import library ${dll}.lib"
    VERBATIM)
  set(${out_var} ${implib} PARENT_SCOPE)
endfunction()

# The simulator's: BRIZEL_PLX_LIBRARY pointed at it links the library as
# against a kit; the stand-in configurations do so.
if(TARGET plxsim)
  brizel_kit_implib(${BRIZEL_SIM_NAME} "${BRIZEL_PLX_CALL}" ${CMAKE_BINARY_DIR}/kit
    BRIZEL_SIM_KIT_IMPLIB)
  add_custom_target(plx_kit_implib DEPENDS ${BRIZEL_SIM_KIT_IMPLIB})
  # Callers of __stdcall functions link the decorated names, which only this
  # import library has: the tests that call the simulator's PLX API need it.
  if(BRIZEL_PLX_CALL STREQUAL "__stdcall")
    target_link_libraries(plxsim INTERFACE ${BRIZEL_SIM_KIT_IMPLIB})
  endif()
endif()
