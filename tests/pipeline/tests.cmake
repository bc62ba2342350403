# The snapshot pipeline and the job database's life cycle: the launcher's job callbacks and
# per-snapshot dispatch with the real job tracker, a real database and the replayed client path.
if(TARGET nimbrel_launcher AND TARGET nimbrel_snapshot_replay AND TARGET nimbrel_test_backend
   AND TARGET nimbrel_desktop_program_support)
  nimbrel_add_tests(pipeline LIBS nimbrel_launcher nimbrel_snapshot_replay nimbrel_test_backend nimbrel_app_test_support nimbrel_jobs
                    nimbrel_desktop_program_support
                    nimbrel_storage nimbrel_core nimbrel_app)
endif()
# The logged-in program plays a job from gamesim through the real plug-in.
if(TARGET pipeline_online_program_test AND TARGET gamesim)
  add_dependencies(pipeline_online_program_test gamesim NimbrelHalv)
endif()
if(TARGET pipeline_whole_job_program_test AND TARGET gamesim)
  add_dependencies(pipeline_whole_job_program_test gamesim NimbrelHalv)
endif()
