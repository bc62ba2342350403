# Tests of the reports database, the daily and job reports, the exports and the post-job report.
nimbrel_add_tests(reports LIBS nimbrel_reports nimbrel_storage nimbrel_app_test_support nimbrel_app)
