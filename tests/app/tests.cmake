# Tests of the desktop application's libraries (QT_QPA_PLATFORM=offscreen is set by CTest).
find_package(Qt6 REQUIRED COMPONENTS Core Widgets WebSockets Test)
add_library(nimbrel_app_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/app/app_test_support.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/app/language_scan.cpp)
target_include_directories(nimbrel_app_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/app)
target_link_libraries(nimbrel_app_test_support PUBLIC nimbrel_core nimbrel_app nimbrel_test_support Qt6::Widgets
                      Qt6::WebSockets Qt6::Test)
nimbrel_add_tests(app LIBS nimbrel_app_test_support nimbrel_core nimbrel_app)
# The probe's own test runs the program.
if(TARGET halvprobe AND TARGET app_halvprobe_test)
  add_dependencies(app_halvprobe_test halvprobe)
endif()
