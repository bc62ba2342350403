# The update program is tested by running it: archives, installation folders and a stand-in
# application in temporary folders.
if(NOT TARGET updater)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
# Found once, globally, by the updater's own folder.
add_executable(updater_dummy_app ${CMAKE_CURRENT_SOURCE_DIR}/updater/dummy_app.cpp)
add_executable(updater_grab_screen ${CMAKE_CURRENT_SOURCE_DIR}/updater/grab_screen.cpp)
target_link_libraries(updater_grab_screen PRIVATE Qt6::Gui)
nimbrel_add_tests(updater LIBS nimbrel_updater_core Qt6::Core Qt6::Gui QuaZip::QuaZip)
foreach(test_name updater_window_test updater_display_test)
  if(TARGET ${test_name})
    target_compile_definitions(${test_name} PRIVATE SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
endforeach()
foreach(test_name updater_run_test updater_display_test)
  if(TARGET ${test_name})
    add_dependencies(${test_name} updater updater_dummy_app updater_grab_screen)
    target_compile_definitions(${test_name} PRIVATE
      UPDATER_PATH="$<TARGET_FILE:updater>"
      DUMMY_APP_PATH="$<TARGET_FILE:updater_dummy_app>"
      GRAB_SCREEN_PATH="$<TARGET_FILE:updater_grab_screen>"
      SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  endif()
endforeach()
