# Tests of the composite overlay panels (offscreen), the chat panel and a look at a laid-out set.
nimbrel_add_tests(overlay_panels LIBS nimbrel_overlay_panels nimbrel_overlay nimbrel_breaks nimbrel_snapshot_replay
                  nimbrel_test_backend nimbrel_online nimbrel_app_test_support)
foreach(t overlay_panels_panels_test overlay_panels_panel_sheet_test overlay_panels_panel_fit_test)
  if(TARGET ${t})
    add_dependencies(${t} overlay_icons overlay_panel_icons)
  endif()
endforeach()
