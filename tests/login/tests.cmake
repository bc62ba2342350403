# The login window, the remembered login, the settings pages, logs window, folders dialog,
# themes and chat window.
set(LOGIN_TEST_LIBS nimbrel_login nimbrel_pages nimbrel_test_backend nimbrel_app_test_support)
nimbrel_add_tests(login LIBS ${LOGIN_TEST_LIBS})

# The remembered login with a real credential store: a private D-Bus session with an unlocked
# gnome-keyring in the test's own HOME.
add_executable(login_keyring_test ${CMAKE_CURRENT_SOURCE_DIR}/login/keyring_login.cpp)
target_link_libraries(login_keyring_test PRIVATE ${LOGIN_TEST_LIBS} nimbrel_test_support GTest::gtest_main)
add_test(NAME login_keyring_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/isolate.sh
         ${CMAKE_CURRENT_SOURCE_DIR}/login/with_keyring.sh $<TARGET_FILE:login_keyring_test>)
set_tests_properties(login_keyring_test PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")
if(NIMBREL_NO_NAMESPACES)
  set_tests_properties(login_keyring_test PROPERTIES RESOURCE_LOCK game)
endif()
