# The job history services.
nimbrel_add_tests(jobhistory LIBS nimbrel_history nimbrel_app_test_support nimbrel_app)
