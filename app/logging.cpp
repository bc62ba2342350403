#include "app/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include "platform/app_paths.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_state, "app.state")
Q_LOGGING_CATEGORY(lc_settings, "app.settings")
Q_LOGGING_CATEGORY(lc_bridge, "app.signal_bridge")
Q_LOGGING_CATEGORY(lc_notifications, "app.notifications")
Q_LOGGING_CATEGORY(lc_callbacks, "app.callbacks")
Q_LOGGING_CATEGORY(lc_ws, "core.websocket_client")
Q_LOGGING_CATEGORY(lc_sdk_reader, "core.sdk_reader")

namespace {

std::mutex g_log_mutex;
QFile* g_log_file = nullptr;
QString g_log_path;
qint64 g_log_max_bytes = kLogFileMaxBytes;
std::atomic<int> g_level{static_cast<int>(LogLevel::info)};
// Sinks have their own lock so a sink being added never waits on a file write.
std::mutex g_sink_mutex;
std::vector<std::pair<int, LogSink>> g_sinks;
int g_next_sink = 1;

int rank(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return static_cast<int>(LogLevel::debug);
    case QtInfoMsg: return static_cast<int>(LogLevel::info);
    case QtWarningMsg: return static_cast<int>(LogLevel::warning);
    default: return static_cast<int>(LogLevel::error);
  }
}

const char* level_name(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "CRITICAL";
  }
  return "INFO";
}

// halvesta_pro.log -> .1 -> .2 ... : the previous sessions' logs stay beside the new one, the
// oldest beyond the kept count goes.
void rotate_log_files(const QString& path) {
  QFile::remove(path + QStringLiteral(".%1").arg(kKeptOldLogs));
  for (int i = kKeptOldLogs - 1; i >= 1; --i) {
    const QString from = path + QStringLiteral(".%1").arg(i);
    if (QFile::exists(from)) QFile::rename(from, path + QStringLiteral(".%1").arg(i + 1));
  }
  if (QFile::exists(path)) QFile::rename(path, path + QStringLiteral(".1"));
}

// Closes the open file, moves the older ones along and starts an empty one at g_log_path.
void open_log_file_locked() {
  delete g_log_file;
  g_log_file = nullptr;
  if (g_log_path.isEmpty()) return;
  rotate_log_files(g_log_path);
  auto* file = new QFile(g_log_path);
  if (file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    g_log_file = file;
  } else {
    std::fprintf(stderr, "Cannot open the log file %s\n", qPrintable(g_log_path));
    delete file;
  }
}

// The handler drops every line under the level. Switched off in the categories too, such a line
// is not even formed: a debug line on a per-snapshot path costs its text and a QDebug each time.
// The filter that was in place before (Qt's rules) still decides first.
// Its own lock: installing the filter may log, and the handler takes g_log_mutex.
std::mutex g_filter_mutex;
QLoggingCategory::CategoryFilter g_rules_filter = nullptr;
bool g_level_filter_installed = false;  // under g_filter_mutex

void level_filter(QLoggingCategory* category) {
  if (g_rules_filter) g_rules_filter(category);
  for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg})
    if (rank(type) < g_level.load()) category->setEnabled(type, false);
}

// Installing the filter (again) runs it over every category there is. `first`: only when it is
// in place already (set_log_level before init_logging changes the level alone).
void apply_level_filter(bool first) {
  std::lock_guard<std::mutex> lock(g_filter_mutex);
  if (!g_level_filter_installed) {
    if (!first) return;
    // Qt's own filter stands in while the one before is taken out.
    g_rules_filter = QLoggingCategory::installFilter(nullptr);
    g_level_filter_installed = true;
  }
  QLoggingCategory::installFilter(level_filter);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (rank(type) < g_level.load() && type != QtFatalMsg) return;
  const QByteArray line = (format_log_line(type, context.category, message) + '\n').toUtf8();
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (g_log_file) {
      g_log_file->write(line);
      g_log_file->flush();
      // A long session starts a new file rather than growing without end.
      if (g_log_file->size() > g_log_max_bytes) open_log_file_locked();
    }
  }
  std::vector<std::pair<int, LogSink>> sinks;
  {
    std::lock_guard<std::mutex> sink_lock(g_sink_mutex);
    sinks = g_sinks;
  }
  if (sinks.empty()) return;
  const QString text = QString::fromUtf8(line.constData(), line.size() - 1);
  for (const auto& entry : sinks) entry.second(type, text);
}

}  // namespace

QString logged_text(const QByteArray& bytes, std::size_t max_bytes) {
  const std::string text = nimbrel::LoggedText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), max_bytes);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString logged_text(QStringView text, std::size_t max_bytes) {
  // Every UTF-16 unit is at least one byte of UTF-8: more of the text is never needed.
  const qsizetype window = static_cast<qsizetype>(std::min<std::size_t>(max_bytes, static_cast<std::size_t>(text.size())));
  return logged_text(text.left(window).toUtf8(), max_bytes);
}

QString format_log_line(QtMsgType type, const char* category, const QString& message) {
  const QString logger = (!category || qstrcmp(category, "default") == 0) ? QStringLiteral("root")
                                                                         : QString::fromUtf8(category);
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + " - " + logger +
         " - " + level_name(type) + " - " + message;
}

int add_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  const int id = g_next_sink++;
  g_sinks.emplace_back(id, std::move(sink));
  return id;
}

void remove_log_sink(int id) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  std::erase_if(g_sinks, [id](const auto& entry) { return entry.first == id; });
}

void set_log_level(LogLevel level) {
  g_level.store(static_cast<int>(level));
  apply_level_filter(false);
}

QString program_data_dir() {
  const QString dir = QString::fromStdString(platform::local_app_data_dir()) + QStringLiteral("/Nimbrel/HalvestaPro");
  QDir().mkpath(dir);
  return dir;
}

QString program_log_path() { return program_data_dir() + QStringLiteral("/halvesta_pro.log"); }

void init_logging(const QString& log_file_path, LogLevel level, qint64 max_file_bytes) {
  set_log_level(level);
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_path = log_file_path;
    g_log_max_bytes = max_file_bytes > 0 ? max_file_bytes : kLogFileMaxBytes;
    open_log_file_locked();
  }
  apply_level_filter(true);
  qInstallMessageHandler(handler);
}

}  // namespace halv
