# The Windows build (build/win, cross-built by scripts/test.sh) run under Wine.
set(NIMBREL_WINDOWS_BIN_DIR ${PROJECT_SOURCE_DIR}/build/win/bin CACHE PATH "Where the cross-built Windows programs are")
nimbrel_add_tests(windows LIBS nimbrel_platform)
target_compile_definitions(windows_wine_plugin_test PRIVATE ASIO_STANDALONE
                           NIMBREL_WINDOWS_BIN_DIR="${NIMBREL_WINDOWS_BIN_DIR}")
target_include_directories(windows_wine_plugin_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugin)
