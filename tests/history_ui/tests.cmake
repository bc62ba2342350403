# The job history and statistics pages, the rankings panels and the job history wiring.
nimbrel_add_tests(history_ui LIBS nimbrel_main_window nimbrel_stats_ui nimbrel_rankings_ui nimbrel_history_ui nimbrel_storage_helpers
                  nimbrel_test_backend nimbrel_app_test_support)
target_include_directories(history_ui_storage_helpers_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/backend)
target_compile_definitions(history_ui_jobs_table_test PRIVATE
  HISTORY_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/history_ui/golden")
