# The login window, the remembered login, the settings pages, logs window, folders dialog,
# themes and chat window.
set(LOGIN_TEST_LIBS nimbrel_login nimbrel_pages nimbrel_test_backend nimbrel_app_test_support)
nimbrel_add_tests(login LIBS ${LOGIN_TEST_LIBS})

# The remembered login with a real credential store.
nimbrel_add_keyring_test(login_keyring_test ${CMAKE_CURRENT_SOURCE_DIR}/login/keyring_login.cpp LIBS ${LOGIN_TEST_LIBS})
