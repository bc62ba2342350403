# Tests of the overlay (offscreen; the X tests start their own Xvfb with openbox).
nimbrel_add_tests(overlay LIBS nimbrel_overlay nimbrel_app_test_support)
foreach(t overlay_overlay_atomic_test overlay_overlay_screens_test overlay_overlay_desktop_test)
  if(TARGET ${t})
    add_dependencies(${t} overlay_icons)
  endif()
endforeach()

# The stand-in for the game's window that the X tests open.
add_executable(fake_game_window ${CMAKE_CURRENT_LIST_DIR}/helpers/fake_game_window.cpp)
target_link_libraries(fake_game_window PRIVATE Qt6::Widgets)
if(TARGET overlay_overlay_desktop_test)
  add_dependencies(overlay_overlay_desktop_test fake_game_window)
  target_compile_definitions(overlay_overlay_desktop_test PRIVATE
                             FAKE_GAME_WINDOW="$<TARGET_FILE:fake_game_window>")
endif()

# Adds and removes virtual monitors on the test's X server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_XCB_RANDR REQUIRED IMPORTED_TARGET xcb xcb-randr)
add_executable(x_monitors ${CMAKE_CURRENT_LIST_DIR}/helpers/x_monitors.cpp)
target_link_libraries(x_monitors PRIVATE PkgConfig::TEST_XCB_RANDR)
if(TARGET overlay_overlay_desktop_test)
  add_dependencies(overlay_overlay_desktop_test x_monitors)
  target_compile_definitions(overlay_overlay_desktop_test PRIVATE X_MONITORS="$<TARGET_FILE:x_monitors>")
endif()

# The overlay with and without a compositor (xcompmgr), read back from the X server.
pkg_check_modules(TEST_XCB_SHAPE REQUIRED IMPORTED_TARGET xcb xcb-shape)
if(TARGET overlay_overlay_compositor_test)
  add_dependencies(overlay_overlay_compositor_test fake_game_window x_monitors overlay_icons)
  target_link_libraries(overlay_overlay_compositor_test PRIVATE PkgConfig::TEST_XCB_SHAPE)
  target_compile_definitions(overlay_overlay_compositor_test PRIVATE FAKE_GAME_WINDOW="$<TARGET_FILE:fake_game_window>"
                             X_MONITORS="$<TARGET_FILE:x_monitors>")
endif()
# The same program under each window manager, on a display of its own (openbox is the default).
if(TARGET overlay_overlay_compositor_test)
  foreach(wm fluxbox xfwm4)
    nimbrel_add_isolated_test(overlay_overlay_compositor_test_${wm} $<TARGET_FILE:overlay_overlay_compositor_test>)
    set_property(TEST overlay_overlay_compositor_test_${wm} APPEND PROPERTY ENVIRONMENT "NIMBREL_OVERLAY_WM=${wm}")
  endforeach()
endif()
