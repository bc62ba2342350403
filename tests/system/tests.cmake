# The machine identifier and the autostart entry (HOME and XDG folders are the test's own).
nimbrel_add_tests(system LIBS nimbrel_app_test_support nimbrel_app)
