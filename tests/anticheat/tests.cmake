# The speed and validity checks, with a stand-in tracker and a real job database file.
nimbrel_add_tests(anticheat LIBS nimbrel_anticheat nimbrel_storage_test_support)
