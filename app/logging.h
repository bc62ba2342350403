#pragma once
// The application log: one Qt message handler writes every line as
// "time - logger - level - message" to the log file and to the console. The logger is the
// component (the Qt logging category); the bracketed tags stay in the messages.
#include <cstddef>
#include <functional>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringView>

#include "nimbrel/logged_text.h"

namespace halv {

// Loggers of the components of this library and of core/.
Q_DECLARE_LOGGING_CATEGORY(lc_state)
Q_DECLARE_LOGGING_CATEGORY(lc_settings)
Q_DECLARE_LOGGING_CATEGORY(lc_bridge)
Q_DECLARE_LOGGING_CATEGORY(lc_notifications)
Q_DECLARE_LOGGING_CATEGORY(lc_callbacks)
Q_DECLARE_LOGGING_CATEGORY(lc_ws)
Q_DECLARE_LOGGING_CATEGORY(lc_sdk_reader)

enum class LogLevel { debug, info, warning, error };

// The program's data folder (created) and the log file the program writes into it; the logs
// window reads the same file.
QString program_data_dir();
QString program_log_path();

// How many earlier log files stay beside the current one ("<log>.1" the newest), and the size
// at which a file is closed and the next one started: the logs never take more than
// (kKeptOldLogs + 1) files of about that size.
inline constexpr int kKeptOldLogs = 3;
inline constexpr qint64 kLogFileMaxBytes = 10 * 1024 * 1024;

// Installs the handler. At every call the existing file moves to "<log>.1" (the older ones one
// place on) and a new one is started; an empty path logs to the console only. Lines below
// `level` are dropped.
void init_logging(const QString& log_file_path, LogLevel level = LogLevel::info,
                  qint64 max_file_bytes = kLogFileMaxBytes);
void set_log_level(LogLevel level);
// Extra receivers of every line that passes the level, called on the logging thread after the
// file and the console (the logs window's live view). A sink must not log and must be quick.
using LogSink = std::function<void(QtMsgType type, const QString& line)>;
int add_log_sink(LogSink sink);  // returns an id for remove_log_sink
void remove_log_sink(int id);

// Text from outside (the game's names, a client's message, the backend's fields, the
// clipboard) as a log line or a dialog may hold it: control characters, backslashes and bytes
// that are not UTF-8 escaped, cut to `max_bytes` of UTF-8 (the plug-in's log uses the same
// nimbrel::LoggedText). Only the start of the text that can fit is looked at.
QString logged_text(QStringView text, std::size_t max_bytes = nimbrel::kMaxLoggedTextBytes);
QString logged_text(const QByteArray& bytes, std::size_t max_bytes = nimbrel::kMaxLoggedTextBytes);

// "2026-01-31 12:00:00,123 - core.websocket_client - INFO - [WS] Connected to ..."
QString format_log_line(QtMsgType type, const char* category, const QString& message);

}  // namespace halv
