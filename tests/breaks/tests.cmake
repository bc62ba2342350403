# Tests of the driving-time rules, the game clock and the break recorder.
find_package(SQLite3 REQUIRED)
add_library(nimbrel_breaks_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/breaks/breaks_test_support.cpp)
target_include_directories(nimbrel_breaks_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/breaks)
target_link_libraries(nimbrel_breaks_test_support PUBLIC nimbrel_breaks nimbrel_storage nimbrel_app_test_support SQLite::SQLite3)
nimbrel_add_tests(breaks LIBS nimbrel_breaks_test_support nimbrel_breaks nimbrel_app_test_support nimbrel_core nimbrel_app)
