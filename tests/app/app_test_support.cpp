/*
 * Lets tests drive Qt code without a running event loop and observe what it logs, shows and
 * writes. Log lines arrive from Qt's message handler or straight through record_line, and each is
 * copied into every live LogCapture under one mutex. Waiting pumps the calling thread's events in
 * short slices, so queued signals and timers fire while a test blocks. A SmallDisk must report
 * that it is mounted before a test fills it, since a failed mount leaves an ordinary folder.
 */
#include "app_test_support.h"

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUuid>

#include "app/translations.h"
#include "test_support.h"

namespace app_testing {

QString screenshots_dir(const QString& sub) {
  const QString dir = QDir(QString::fromStdString(testing_support::bin_dir()) + "/../screenshots/" + sub).absolutePath();
  QDir().mkpath(dir);
  return dir;
}

namespace {
// Guards the list of captures, the saved handler and the lines inside each capture, as log lines
// may come from any thread.
std::mutex g_mutex;
std::vector<LogCapture*> g_active;
QtMessageHandler g_previous = nullptr;

// Nothing is passed on to the previous handler, so Qt messages are collected instead of printed
// while a capture lives.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  record_line(type, context.category, message);
}
}  // namespace

void record_line(QtMsgType type, const char* category, const QString& message) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (LogCapture* c : g_active) c->lines_.push_back({type, category ? category : "", message});
}

void ensure_app() {
  if (QCoreApplication::instance()) return;
  // QApplication keeps references to argc and argv for its whole life, so these must be static.
  static int argc = 1;
  static char name[] = "app_test";
  static char* argv[] = {name, nullptr};
  // Never deleted, so it outlasts every test in the process.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

void ensure_app_in_polish() {
  ensure_app();
  halv::set_language(QStringLiteral("pl"));
}

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Only the first capture installs the handler. A nested one would otherwise save `capture`
  // itself as the previous handler and lose the real one.
  if (g_active.empty()) g_previous = qInstallMessageHandler(capture);
  g_active.push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Captures may end in any order; the old handler returns when the last one goes.
  std::erase(g_active, this);
  if (g_active.empty()) qInstallMessageHandler(g_previous);
}

// Returns a copy made under the lock, so callers can walk the lines while other threads go on
// logging.
std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return lines_;
}

int LogCapture::count(const QString& fragment) const {
  int n = 0;
  for (const LogLine& line : lines())
    if (line.message.contains(fragment)) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  lines_.clear();
}

std::string LogCapture::dump() const {
  std::string out;
  for (const LogLine& line : lines()) out += line.category + ": " + line.message.toStdString() + "\n";
  return out;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    // One last look at the deadline catches a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() >= end) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void spin(int ms) {
  // The condition never holds, so the wait runs its full time.
  wait_until([] { return false; }, ms);
}

QStringList take_message_boxes(QWidget* parent) {
  QStringList seen;
  for (QMessageBox* box : parent->findChildren<QMessageBox*>()) {
    // Boxes already closed but not yet deleted are still children; skipping them avoids reporting
    // one twice.
    if (!box->isVisible()) continue;
    const char* icon = box->icon() == QMessageBox::Critical ? "critical"
                       : box->icon() == QMessageBox::Warning ? "warning"
                                                             : "info";
    seen << QString::fromLatin1(icon) + QLatin1Char('|') + box->windowTitle() + QLatin1Char('|') + box->text();
    box->close();
  }
  return seen;
}

QByteArray read_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

SmallDisk::SmallDisk(int kib) {
  path_ = QDir::temp().filePath(QStringLiteral("small-disk-") + QUuid::createUuid().toString(QUuid::Id128));
  if (!QDir().mkpath(path_)) {
    why_ = QStringLiteral("cannot create ") + path_;
    return;
  }
  const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
  if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0, options.constData()) != 0) {
    why_ = QStringLiteral("cannot mount a tmpfs here: ") + QString::fromUtf8(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // The mount has to go before the folder can be removed; MNT_DETACH lets it go even while files
  // on it are open.
  if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  QDir(path_).removeRecursively();
}

void SmallDisk::fill() {
  QFile filler(QDir(path_).filePath(QStringLiteral(".filler")));
  // Unbuffered, so that a full disk shows at once in the result of each write; appending lets a
  // later fill continue the same file.
  if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
  const QByteArray page(4096, 'f');
  while (filler.write(page) == page.size()) {
  }
  // The last page may have gone in part; single bytes take what is left.
  while (filler.write("f", 1) == 1) {
  }
}

void SmallDisk::make_room() { QFile::remove(QDir(path_).filePath(QStringLiteral(".filler"))); }

}  // namespace app_testing

// Fontconfig keeps caches that it frees only at its own teardown, which Qt never calls.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
