# The Windows build (see mingw-w64-x86_64.cmake): the plug-in NimbrelHalv.dll, the game
# simulator and the block reader, and the test programs that run under Wine.

# Debian's header-only libraries live in /usr/include, among the Linux system headers that
# must stay out of sight of the cross compiler: only their own folders are made visible.
set(NIMBREL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${NIMBREL_HOST_HEADERS})
foreach(entry asio asio.hpp websocketpp nlohmann)
  if(NOT EXISTS ${NIMBREL_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${NIMBREL_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${NIMBREL_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set(nlohmann_json_FOUND TRUE)
# find_package(nlohmann_json) in the tools' folders finds the target above.
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_jsonConfig.cmake "")
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages CACHE PATH "" FORCE)

# websocketpp takes std::thread only when told so on mingw.
add_compile_definitions(_WEBSOCKETPP_CPP11_THREAD_)

add_subdirectory(platform)
add_subdirectory(plugin)
target_link_libraries(nimbrel_plugin_core PUBLIC ws2_32 mswsock)
add_subdirectory(tools/gamesim)
add_subdirectory(tools/blockinfo)
if(NIMBREL_BUILD_TESTS)
  add_subdirectory(tests/windows/win)
endif()
