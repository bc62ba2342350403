# Tests of the dashboard: the job panel's tabs, the breaks panel and the window's handlers,
# offscreen, with screenshots of the tabs while a replayed job drives them.
nimbrel_add_tests(dashboard LIBS nimbrel_dashboard nimbrel_breaks_test_support nimbrel_jobs_test_support
                  nimbrel_snapshot_replay nimbrel_app_test_support nimbrel_jobs nimbrel_breaks nimbrel_storage
                  nimbrel_core nimbrel_app)
