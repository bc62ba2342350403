# Tests of the desktop program: the entry's steps, the main window, the launcher in this
# process, and the real program under Xvfb with openbox.
if(TARGET NimbrelHalvPro)
  # The real program and gamesim as the durability tests drive them.
  add_library(nimbrel_desktop_program_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/desktop/desktop_program.cpp)
  target_include_directories(nimbrel_desktop_program_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/desktop)
  target_link_libraries(nimbrel_desktop_program_support PUBLIC nimbrel_app_test_support nimbrel_test_support
                        SQLite::SQLite3 Qt6::Core)
  nimbrel_add_tests(desktop LIBS nimbrel_entry nimbrel_launcher nimbrel_app_test_support nimbrel_jobs_test_support
                    nimbrel_breaks_test_support nimbrel_desktop_program_support nimbrel_test_backend)
  add_dependencies(desktop_pictures_test pictures)
  # The same window on screens that hold its minimum (desktop_small_screen_test's own is smaller).
  foreach(screen 1280x1024 1920x1080)
    nimbrel_add_isolated_test(desktop_screen_${screen}_test $<TARGET_FILE:desktop_small_screen_test> --screen ${screen}x24)
  endforeach()
  foreach(t desktop_program_test desktop_durability_test desktop_kill_series_test desktop_two_days_test
            desktop_speed_verdict_test desktop_job_files_test)
    if(TARGET ${t})
      add_dependencies(${t} NimbrelHalvPro)
    endif()
  endforeach()
endif()
