# Tests of the overlay's start-up side: the telemetry mapping and the overlay's wiring into
# the program (offscreen).
nimbrel_add_tests(overlay_page LIBS nimbrel_launcher nimbrel_overlay_setup nimbrel_app_test_support)
