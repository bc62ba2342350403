# Game folders and profiles, administrator mode, the second block reader, resource paths and
# splash, and the profile manager.
set(PERIPH_TEST_LIBS nimbrel_app_test_support nimbrel_core nimbrel_ui nimbrel_app)
if(TARGET nimbrel_profiles)
  list(PREPEND PERIPH_TEST_LIBS nimbrel_profiles)
endif()
nimbrel_add_tests(periph LIBS ${PERIPH_TEST_LIBS})
