/*
 * Formats each message as one timestamped UTF-8 line and writes it to stderr and, once init_log
 * has opened it, to the log file. One mutex covers both writes, so lines from different threads do
 * not mix.
 */
#include "updater_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <mutex>

namespace updater {

namespace {

std::mutex log_mutex;
// Points at the static QFile inside init_log, so nothing here deletes it; null until an open
// succeeds.
QFile* log_file = nullptr;

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

QString log_file_path() { return QDir::homePath() + "/.halvesta_pro/updater.log"; }

void init_log() {
  std::lock_guard lock(log_mutex);
  QDir().mkpath(QDir::homePath() + "/.halvesta_pro");
  static QFile file(log_file_path());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) log_file = &file;
}

void log(LogLevel level, const QString& message) {
  const QString line = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss,zzz") + " - " +
                       level_name(level) + " - " + message + "\n";
  const QByteArray bytes = line.toUtf8();
  std::lock_guard lock(log_mutex);
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
  if (log_file) {
    log_file->write(bytes);
    // Flushed per line so that earlier messages are not lost in QFile's buffer if the process ends
    // abruptly.
    log_file->flush();
  }
}

}  // namespace updater
