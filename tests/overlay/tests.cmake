# Tests of the overlay (offscreen; the input test starts its own Xvfb with openbox).
nimbrel_add_tests(overlay LIBS nimbrel_overlay nimbrel_app_test_support)
foreach(t overlay_overlay_atomic_test overlay_overlay_screens_test)
  if(TARGET ${t})
    add_dependencies(${t} overlay_icons)
  endif()
endforeach()
