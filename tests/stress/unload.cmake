# Unload cycles: the library loaded and unloaded with boards open and waits
# pending. The cases with waits run hundreds of cycles natively and dozens
# under Wine, where each cycle costs far more; BRIZEL_UNLOAD_CYCLES sets any
# other count.
if(WIN32)
  set(unload_wait_cycles 24)
else()
  set(unload_wait_cycles 200)
endif()
brizel_add_test(stress_unload ${CMAKE_CURRENT_LIST_DIR}/unload/test_unload.cpp)
target_sources(stress_unload PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/unload/${BRIZEL_BACKEND}/unload_probe_os.cpp)
target_compile_definitions(stress_unload PRIVATE BRIZEL_UNLOAD_WAIT_CYCLES=${unload_wait_cycles})
add_dependencies(stress_unload brizel_qor)
set_tests_properties(stress_unload PROPERTIES LABELS stress TIMEOUT 300)
