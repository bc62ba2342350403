#pragma once
// The steps of an update: wait for the application, unpack the archive over its folder, start it
// again, delete the archive.
#include "updater_window.h"

#include <QString>

namespace updater {

// Every wait of the update multiplied by this factor: 1 unless NIMBREL_UPDATER_TIME_SCALE (used by
// the tests, a positive number) says otherwise.
double time_scale();

// Why an update failed, as the player is told.
enum class Failure { none, missing, damaged, outside, too_large, disk_full, locked, not_writable, other };

// The player's line for `failure`, in the program's language.
QString failure_text(Failure failure);

class Updater {
 public:
  explicit Updater(WindowPoster window) : window_(window) {}

  // True when no process of the current user runs the file `app_exe_name` of `install_dir` any
  // more; false at the time-out. After 5 s such a process is ended by force.
  bool wait_for_process_exit(const QString& install_dir, const QString& app_exe_name, double timeout_s = 20);
  // Every entry is unpacked and checked before any file is replaced, and a failure puts the old
  // files back: an update installs every file or none.
  bool extract_update(const QString& zip_path, const QString& install_dir, int attempts = 5);
  // `after_failure`: the unchanged installation is started again, told that the update failed.
  bool restart_application(const QString& install_dir, const QString& app_exe_name, bool after_failure = false);
  // Why the last `extract_update` failed.
  Failure failure() const { return failure_reason_; }
  void cleanup(const QString& zip_path);
  // The whole update; returns the exit code.
  int run_update(const QString& zip_path, const QString& install_dir, const QString& app_exe_name);

 private:
  WindowPoster window_;
  Failure failure_reason_ = Failure::none;
};

// The argument the program is started with after a failed update.
inline constexpr const char* kUpdateFailedArgument = "--update-failed";

}  // namespace updater
