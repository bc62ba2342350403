# Tests of job tracking, and the snapshot replay fixture later tests reuse.
find_package(Qt6 REQUIRED COMPONENTS Core WebSockets)
add_library(nimbrel_snapshot_replay STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/snapshot_replay.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/snapshot_replay.h)
target_include_directories(nimbrel_snapshot_replay PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(nimbrel_snapshot_replay PUBLIC nimbrel_jobs nimbrel_core Qt6::Core Qt6::WebSockets)
target_compile_definitions(nimbrel_snapshot_replay PRIVATE NIMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

add_library(nimbrel_jobs_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/jobs/jobs_test_support.cpp)
target_include_directories(nimbrel_jobs_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/jobs)
target_link_libraries(nimbrel_jobs_test_support PUBLIC nimbrel_snapshot_replay nimbrel_app_test_support nimbrel_jobs
                      GTest::gtest)

nimbrel_add_tests(jobs LIBS nimbrel_jobs_test_support nimbrel_snapshot_replay nimbrel_app_test_support nimbrel_jobs
                  nimbrel_storage nimbrel_core nimbrel_app)
if(TARGET jobs_whole_job_e2e_test)
  target_link_libraries(jobs_whole_job_e2e_test PRIVATE halvrun_core)
endif()
