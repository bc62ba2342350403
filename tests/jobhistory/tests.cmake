# The job history services (built when the job tracker's library is in the tree).
if(TARGET nimbrel_history)
  nimbrel_add_tests(jobhistory LIBS nimbrel_history nimbrel_app_test_support nimbrel_app)
endif()
