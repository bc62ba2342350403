#pragma once
// The steps of an update: wait for the application, unpack the archive over its folder, start it
// again, delete the archive.
#include "updater_window.h"

#include <QString>

namespace updater {

// Every wait of the update multiplied by this factor: 1 unless NIMBREL_UPDATER_TIME_SCALE (used by
// the tests, a positive number) says otherwise.
double time_scale();

class Updater {
 public:
  explicit Updater(WindowPoster window) : window_(window) {}

  // True when no process of the current user runs the file `app_exe_name` of `install_dir` any
  // more; false at the time-out. After 5 s such a process is ended by force.
  bool wait_for_process_exit(const QString& install_dir, const QString& app_exe_name, double timeout_s = 20);
  // Every entry is unpacked and checked before any file is replaced, and a failure puts the old
  // files back. `not_writable` is set when the update was refused, before anything was
  // written, because the installation is not this user's to write (the package manager's).
  bool extract_update(const QString& zip_path, const QString& install_dir, int attempts = 5,
                      bool* not_writable = nullptr);
  bool restart_application(const QString& install_dir, const QString& app_exe_name);
  void cleanup(const QString& zip_path);
  // The whole update; returns the exit code.
  int run_update(const QString& zip_path, const QString& install_dir, const QString& app_exe_name);

 private:
  WindowPoster window_;
};

// Entries that a running game may hold open and that the update can do without.
bool is_safe_to_skip(const QString& entry_name);

}  // namespace updater
