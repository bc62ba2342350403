# Tests of the desktop program: the entry's steps, the main window, the launcher in this
# process, and the real program under Xvfb with openbox.
if(TARGET NimbrelHalvPro)
  nimbrel_add_tests(desktop LIBS nimbrel_entry nimbrel_launcher nimbrel_app_test_support nimbrel_jobs_test_support
                    nimbrel_breaks_test_support)
  add_dependencies(desktop_pictures_test pictures)
  foreach(t desktop_program_test)
    if(TARGET ${t})
      add_dependencies(${t} NimbrelHalvPro)
    endif()
  endforeach()
endif()
