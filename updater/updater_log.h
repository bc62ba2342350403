#pragma once
// The update program's log: ~/.halvesta_pro/updater.log, emptied at each start, and stderr.
#include <QString>

namespace updater {

enum class LogLevel { debug, info, warning, error };

// Creates the folder when missing and empties the file. Logging works (stderr only) even when
// the file cannot be opened.
void init_log();
QString log_file_path();

void log(LogLevel level, const QString& message);
inline void log_info(const QString& m) { log(LogLevel::info, m); }
inline void log_warning(const QString& m) { log(LogLevel::warning, m); }
inline void log_error(const QString& m) { log(LogLevel::error, m); }

}  // namespace updater
