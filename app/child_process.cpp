/*
 * Launches detached programs with a filtered copy of the environment; this process's own variables
 * stay untouched.
 */
#include "app/child_process.h"

#include <QProcess>

namespace halv {

QProcessEnvironment child_process_environment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("NIMBREL_WS_TOKEN"));
  return env;
}

bool start_child_detached(const QString& program, const QStringList& arguments, const QString& working_dir,
                          qint64* pid) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  // With no directory set, the child starts in this process's current one.
  if (!working_dir.isEmpty()) process.setWorkingDirectory(working_dir);
  process.setProcessEnvironment(child_process_environment());
  // The detached child outlives the local QProcess; false means it failed to start.
  return process.startDetached(pid);
}

}  // namespace halv
