# Tests of the overlay's start-up side: the telemetry mapping and the overlay's wiring into
# the program (offscreen).
nimbrel_add_tests(overlay_page LIBS nimbrel_launcher nimbrel_overlay_setup nimbrel_app_test_support)

# The overlay over the stand-in game window on its own X server, fed by gamesim through the
# real plug-in and the launcher.
if(TARGET overlay_page_overlay_game_test)
  add_dependencies(overlay_page_overlay_game_test fake_game_window overlay_icons)
  target_compile_definitions(overlay_page_overlay_game_test PRIVATE FAKE_GAME_WINDOW="$<TARGET_FILE:fake_game_window>")
endif()

# The real program with the overlay switched on (and edit mode) by a stand-in player, closed
# over and over while gamesim feeds it.
if(TARGET overlay_page_overlay_close_test AND TARGET nimbrel_entry)
  add_executable(overlay_program ${CMAKE_CURRENT_LIST_DIR}/helpers/overlay_program.cpp)
  target_link_libraries(overlay_program PRIVATE nimbrel_entry)
  add_dependencies(overlay_page_overlay_close_test overlay_program overlay_icons)
  target_compile_definitions(overlay_page_overlay_close_test PRIVATE OVERLAY_PROGRAM="$<TARGET_FILE:overlay_program>")
endif()
