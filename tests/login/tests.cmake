# The login window, the remembered login, the settings pages, logs window, folders dialog,
# themes and chat window.
set(LOGIN_TEST_LIBS nimbrel_login nimbrel_pages nimbrel_test_backend nimbrel_app_test_support)
nimbrel_add_tests(login LIBS ${LOGIN_TEST_LIBS})

# The remembered login with a real credential store.
nimbrel_add_keyring_test(login_keyring_test ${CMAKE_CURRENT_SOURCE_DIR}/login/keyring_login.cpp LIBS ${LOGIN_TEST_LIBS})

# The credential store against a Secret Service stand-in that answers after the store's time-out.
find_package(Qt6 REQUIRED COMPONENTS DBus)
add_executable(login_late_keychain_test ${CMAKE_CURRENT_SOURCE_DIR}/login/late_keychain.cpp)
target_link_libraries(login_late_keychain_test PRIVATE nimbrel_login nimbrel_app nimbrel_app_test_support Qt6::DBus
                      nimbrel_test_support GTest::gtest_main)
nimbrel_add_isolated_test(login_late_keychain_test ${CMAKE_CURRENT_SOURCE_DIR}/login/with_session_bus.sh
                          $<TARGET_FILE:login_late_keychain_test>)
# The keychain library is not instrumented: only freed memory that is overwritten shows a late
# answer that reaches a freed job.
set_property(TEST login_late_keychain_test APPEND PROPERTY ENVIRONMENT
             "ASAN_OPTIONS=max_free_fill_size=1048576:free_fill_byte=190")
