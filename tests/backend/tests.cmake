# Tests against the local HTTPS stand-in for the backend (built in tools/test_backend).
nimbrel_add_tests(backend LIBS nimbrel_test_backend nimbrel_online nimbrel_storage nimbrel_app_test_support)
