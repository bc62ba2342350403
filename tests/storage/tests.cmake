# Tests of the local job database on real SQLite files in temporary folders.
find_package(SQLite3 REQUIRED)
add_library(nimbrel_storage_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/storage/storage_test_support.cpp)
target_include_directories(nimbrel_storage_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/storage)
target_link_libraries(nimbrel_storage_test_support PUBLIC nimbrel_storage nimbrel_app_test_support SQLite::SQLite3
                      GTest::gtest)
nimbrel_add_tests(storage LIBS nimbrel_storage_test_support nimbrel_storage)
