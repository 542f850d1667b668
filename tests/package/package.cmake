# Installs the build tree into a prefix under the build tree, then builds a
# separate project against the installed package and runs it.
set(package_args
  -DBUILD_DIR=${CMAKE_BINARY_DIR}
  -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_consumer
  -DCONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
  -DGENERATOR=${CMAKE_GENERATOR}
  -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
  -DC_COMPILER=${CMAKE_C_COMPILER}
  -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
  -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
  -DWINDOWS=${WIN32})
# A sanitized library loads only into a sanitized program.
if(BRIZEL_SANITIZE STREQUAL "address")
  list(APPEND package_args "-DSANITIZE_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer")
elseif(BRIZEL_SANITIZE STREQUAL "thread")
  list(APPEND package_args "-DSANITIZE_FLAGS=-fsanitize=thread")
endif()
if(TARGET brizelctl)
  list(APPEND package_args -DTOOL=$<TARGET_FILE_NAME:brizelctl>)
endif()
add_test(NAME package_consumer
  COMMAND ${CMAKE_COMMAND} ${package_args} -P ${CMAKE_CURRENT_LIST_DIR}/consumer_test.cmake)
set_tests_properties(package_consumer PROPERTIES TIMEOUT 600)
