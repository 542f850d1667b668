# Log contiguity: many threads writing reports and lines into one log at
# once, once through the library's modules (every report kind) and once
# through its exports. BRIZEL_LOG_STRESS_THREADS, _ROUNDS and _EXPORT_ROUNDS
# size them.
add_library(stress_log_check STATIC ${CMAKE_CURRENT_LIST_DIR}/log/log_check.cpp)
target_link_libraries(stress_log_check PUBLIC test_support)

brizel_add_test(stress_log_reports ${CMAKE_CURRENT_LIST_DIR}/log/stress_log_reports.cpp
                stress_log_check brizel_core)
brizel_add_test(stress_log_exports ${CMAKE_CURRENT_LIST_DIR}/log/stress_log_exports.cpp
                stress_log_check)
add_dependencies(stress_log_exports brizel_qor)
set_tests_properties(stress_log_reports stress_log_exports PROPERTIES LABELS stress TIMEOUT 300)
