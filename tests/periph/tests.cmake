# Game folders and profiles, administrator mode, the second block reader, resource paths and splash.
nimbrel_add_tests(periph LIBS nimbrel_app_test_support nimbrel_core nimbrel_ui nimbrel_app)
