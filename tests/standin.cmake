# What the stand-in configurations build (CMakePresets.json): the library
# bound to the stand-in kit, the stand-in itself, the end-to-end suite, the
# surface check and the PLX-only lister.
add_custom_target(standin_suite)
add_dependencies(standin_suite brizel_qor plxsim plx_list prog_exit_open prog_exit_sim)
foreach(name ${e2e_tests} test_log_full test_capture)
  add_dependencies(standin_suite e2e_${name})
endforeach()
if(TARGET e2e_test_alloc)
  add_dependencies(standin_suite e2e_test_alloc)
endif()
