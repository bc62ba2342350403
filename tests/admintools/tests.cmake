# Tests of the administrator tools: time control against the real plug-in, the job creator's
# page, service and checks, and the dispatch lists.
nimbrel_add_tests(admintools LIBS nimbrel_main_window nimbrel_admin_ui nimbrel_models nimbrel_jobcreator nimbrel_app_test_support
                  nimbrel_core nimbrel_app)
