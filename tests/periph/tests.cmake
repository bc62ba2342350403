# Game folders and profiles, administrator mode, the second block reader, resource paths and
# splash, and the profile manager.
# The folders dialog, whose chosen game folder the profile manager reads.
set(PERIPH_TEST_LIBS nimbrel_pages nimbrel_app_test_support nimbrel_core nimbrel_ui nimbrel_app)
if(TARGET nimbrel_profiles)
  list(PREPEND PERIPH_TEST_LIBS nimbrel_profiles)
endif()
nimbrel_add_tests(periph LIBS ${PERIPH_TEST_LIBS})

# Administrator mode's saved state with a real credential store.
nimbrel_add_keyring_test(periph_keyring_admin_test ${CMAKE_CURRENT_SOURCE_DIR}/periph/keyring_admin.cpp
                         LIBS ${PERIPH_TEST_LIBS})
