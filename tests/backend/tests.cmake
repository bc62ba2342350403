# The local HTTPS stand-in for the backend, its program for the demo, and the tests against it.
find_package(Qt6 REQUIRED COMPONENTS Core Network HttpServer)
add_library(nimbrel_test_backend STATIC ${CMAKE_CURRENT_SOURCE_DIR}/backend/test_backend.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/backend/test_backend.h)
target_include_directories(nimbrel_test_backend PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/backend)
target_link_libraries(nimbrel_test_backend PUBLIC Qt6::Core Qt6::Network Qt6::HttpServer)

add_executable(test_backend ${CMAKE_CURRENT_SOURCE_DIR}/backend/test_backend_main.cpp)
target_link_libraries(test_backend PRIVATE nimbrel_test_backend)

nimbrel_add_tests(backend LIBS nimbrel_test_backend nimbrel_online nimbrel_storage nimbrel_app_test_support)
