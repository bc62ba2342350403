# The language files against the keys the program looks up (read from the sources).
nimbrel_add_tests(i18n LIBS nimbrel_launcher nimbrel_admin_ui nimbrel_app_test_support)
