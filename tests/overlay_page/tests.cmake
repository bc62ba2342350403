# Tests of the overlay's start-up side: the telemetry mapping.
nimbrel_add_tests(overlay_page LIBS nimbrel_overlay_setup nimbrel_app)
