# Game folders and profiles, administrator mode, the second block reader, resource paths and
# splash, the profile manager and the job history services.
set(PERIPH_TEST_LIBS nimbrel_app_test_support nimbrel_core nimbrel_ui nimbrel_app)
foreach(lib nimbrel_history nimbrel_profiles)
  if(TARGET ${lib})
    list(PREPEND PERIPH_TEST_LIBS ${lib})
  endif()
endforeach()
nimbrel_add_tests(periph LIBS ${PERIPH_TEST_LIBS})
