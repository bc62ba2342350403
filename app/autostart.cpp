/*
 * Wraps the platform layer's autostart functions in plain yes/no results: a failure goes to the
 * log with the platform's error text, and the caller gets false.
 */
#include "app/autostart.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include "platform/machine.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_autostart, "app.autostart")

bool is_autostart_enabled() {
  // A failed check gives false, the same as a missing entry; only the log tells the two apart.
  std::string error;
  const bool exists = platform::autostart_entry_exists(AUTOSTART_NAME, &error);
  if (!error.empty()) {
    qCWarning(lc_autostart).noquote() << "[AUTOSTART] Error checking autostart status: " + QString::fromStdString(error);
    return false;
  }
  return exists;
}

bool enable_autostart(const QString& executable) {
  const QString path = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
  std::string error;
  if (!platform::write_autostart_entry(AUTOSTART_NAME, path.toStdString(), &error)) {
    qCCritical(lc_autostart).noquote() << "[AUTOSTART] Error enabling autostart: " + QString::fromStdString(error);
    return false;
  }
  qCInfo(lc_autostart).noquote() << "[AUTOSTART] Enabled autostart: " + path;
  return true;
}

bool disable_autostart() {
  std::string error;
  bool existed = false;
  if (!platform::remove_autostart_entry(AUTOSTART_NAME, &existed, &error)) {
    qCCritical(lc_autostart).noquote() << "[AUTOSTART] Error disabling autostart: " + QString::fromStdString(error);
    return false;
  }
  // A missing entry counts as success, so disabling twice returns true both times; `existed` only
  // picks the log line.
  if (existed)
    qCInfo(lc_autostart) << "[AUTOSTART] Disabled autostart";
  else
    qCDebug(lc_autostart) << "[AUTOSTART] Autostart entry not found - already disabled";
  return true;
}

// Enabling this way passes no path, so the entry gets this program's own.
bool set_autostart(bool enabled) { return enabled ? enable_autostart() : disable_autostart(); }

}  // namespace halv
