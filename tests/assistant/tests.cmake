# Tests of the assistant's engine and rules.
nimbrel_add_tests(assistant LIBS nimbrel_assistant nimbrel_app_test_support nimbrel_app)
