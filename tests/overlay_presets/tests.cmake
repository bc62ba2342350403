# Layout presets, the alert history and the assistant panel (offscreen).
nimbrel_add_tests(overlay_presets LIBS nimbrel_overlay nimbrel_app_test_support)
foreach(t overlay_presets_presets_test overlay_presets_assistant_test)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../overlay)
    target_compile_definitions(${t} PRIVATE PRESET_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures"
                                            SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/overlay_presets")
    add_dependencies(${t} overlay_icons)
  endif()
endforeach()
