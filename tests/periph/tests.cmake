# Game folders and profiles, administrator mode, the second block reader, resource paths and
# splash, and the profile manager.
set(PERIPH_TEST_LIBS nimbrel_app_test_support nimbrel_core nimbrel_ui nimbrel_app)
if(TARGET nimbrel_profiles)
  list(PREPEND PERIPH_TEST_LIBS nimbrel_profiles)
endif()
nimbrel_add_tests(periph LIBS ${PERIPH_TEST_LIBS})

# Administrator mode's saved state with a real credential store: a private D-Bus session with
# an unlocked gnome-keyring in the test's own HOME.
add_executable(periph_keyring_admin_test ${CMAKE_CURRENT_SOURCE_DIR}/periph/keyring_admin.cpp)
target_link_libraries(periph_keyring_admin_test PRIVATE ${PERIPH_TEST_LIBS} nimbrel_test_support GTest::gtest_main)
add_test(NAME periph_keyring_admin_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/isolate.sh
         ${CMAKE_CURRENT_SOURCE_DIR}/login/with_keyring.sh $<TARGET_FILE:periph_keyring_admin_test>)
set_tests_properties(periph_keyring_admin_test PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")
if(NIMBREL_NO_NAMESPACES)
  set_tests_properties(periph_keyring_admin_test PROPERTIES RESOURCE_LOCK game)
endif()
