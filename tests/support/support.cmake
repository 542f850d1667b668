# The helpers of tests/support that need neither the library's build nor the
# simulator, and the tests' main over them: the main project and the kit's
# (tests/kit) build them alike, each with its own flags and GoogleTest.
set(brizel_support_dir ${CMAKE_CURRENT_LIST_DIR})

# `os` is the platform's directory of tests/support: posix or win32.
function(brizel_support_libraries os)
  get_filename_component(tree ${brizel_support_dir}/../.. ABSOLUTE)
  add_library(test_support_core STATIC ${brizel_support_dir}/support.cpp
    ${brizel_support_dir}/${os}/support_os.cpp)
  target_include_directories(test_support_core PUBLIC ${tree})
  target_link_libraries(test_support_core PUBLIC GTest::gtest)
  if(NOT WIN32)
    target_link_libraries(test_support_core PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)
  endif()
  # GoogleTest's main, with GoogleTest's own threads running before the first test.
  add_library(test_main STATIC ${brizel_support_dir}/test_main.cpp)
  target_link_libraries(test_main PUBLIC test_support_core GTest::gtest)
endfunction()
