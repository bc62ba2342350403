#pragma once
// Runs the built update program against archives and folders made in a temporary folder.
#include <gtest/gtest.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <vector>

namespace updater_test {

inline const QString app_name = QStringLiteral("NimbrelHalvPro");

struct ZipEntry {
  QString name;
  QByteArray data;
  bool symlink = false;
  bool stored = false;  // no compression, so a test can find and damage the bytes
};

inline QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void write_file(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(data);
}

inline void make_zip(const QString& path, const std::vector<ZipEntry>& entries) {
  QFile::remove(path);
  QuaZip zip(path);
  ASSERT_TRUE(zip.open(QuaZip::mdCreate)) << path.toStdString();
  for (const ZipEntry& e : entries) {
    QuaZipNewInfo info(e.name);
    if (e.symlink) info.externalAttr = (0120777u << 16);
    else if (e.name.endsWith(u'/')) info.externalAttr = (040755u << 16) | 0x10;
    else info.externalAttr = (0100644u << 16);
    QuaZipFile out(&zip);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly, info, nullptr, 0, e.stored ? 0 : Z_DEFLATED)) << e.name.toStdString();
    out.write(e.data);
    out.close();
    ASSERT_EQ(out.getZipError(), 0);
  }
  zip.close();
  ASSERT_EQ(zip.getZipError(), 0);
}

// Every file, folder and link below `root` with its content (links: their target).
inline QMap<QString, QByteArray> snapshot(const QString& root) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString rel = QDir(root).relativeFilePath(path);
    if (info.isSymLink()) out[rel] = "-> " + info.symLinkTarget().toUtf8();
    else if (info.isDir()) out[rel] = "<dir>";
    else out[rel] = read_file(path);
  }
  return out;
}

struct RunResult {
  int exit_code = -1;
  QString log;
  QString output;  // stderr and stdout
  qint64 pid = 0;
};

// One update set-up: home (log), installation folder with an old version of the dummy
// application, a folder outside it, the archive path and the file the restarted dummy records into.
class Sandbox {
 public:
  Sandbox() {
    root = dir.path();
    home = root + "/home";
    install = root + "/install";
    outside = root + "/outside";
    zip = root + "/update.zip";
    record = root + "/started.txt";
    QDir().mkpath(home);
    QDir().mkpath(install);
    QDir().mkpath(outside);
    dummy = read_file(QStringLiteral(DUMMY_APP_PATH));
    write_file(app_path(), dummy);
    QFile::setPermissions(app_path(), QFile::Permissions(0x7755));
  }
  QString app_path() const { return install + "/" + app_name; }
  QString log_path() const { return home + "/.halvesta_pro/updater.log"; }

  QProcessEnvironment environment(double scale) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("NIMBREL_UPDATER_TIME_SCALE", QString::number(scale));
    env.insert("NIMBREL_DUMMY_RECORD", record);
    env.remove("NIMBREL_DUMMY_MODE");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    return env;
  }

  QProcess* start(const QStringList& args, const QProcessEnvironment& env) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral(UPDATER_PATH), args);
    p->waitForStarted();
    return p;
  }

  RunResult finish(QProcess* p) {
    RunResult r;
    r.pid = p->processId();
    EXPECT_TRUE(p->waitForFinished(60000));
    r.exit_code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.output = QString::fromUtf8(p->readAll());
    r.log = QString::fromUtf8(read_file(log_path()));
    delete p;
    return r;
  }

  RunResult run(const QStringList& args, double scale = 0.01) { return finish(start(args, environment(scale))); }
  RunResult run(const QStringList& args, const QProcessEnvironment& env) { return finish(start(args, env)); }
  RunResult update(double scale = 0.01) { return run({zip, install, app_name}, scale); }

  // Lines the restarted dummy wrote, waiting a little since it runs detached.
  QStringList started(int expected, int wait_ms = 5000) const {
    QElapsedTimer t;
    t.start();
    QStringList lines;
    do {
      lines = QString::fromUtf8(read_file(record)).split(u'\n', Qt::SkipEmptyParts);
      if (lines.size() >= expected) break;
      QThread::msleep(20);
    } while (t.elapsed() < wait_ms);
    return lines;
  }

  // After a failed update: the installation was started again once, told so by its argument.
  bool restarted_after_failure() const {
    const QStringList lines = started(1);
    return lines.size() == 1 && lines.front().endsWith(" args=--update-failed");
  }

  QTemporaryDir dir;
  QString root, home, install, outside, zip, record;
  QByteArray dummy;
};

// Milliseconds of the day from a log line's "yyyy-MM-dd hh:mm:ss,zzz" stamp; nullopt when
// `needle` is in no line.
inline std::optional<int> stamp_of(const QString& log, const QString& needle) {
  for (const QString& line : log.split(u'\n')) {
    if (!line.contains(needle)) continue;
    const QString t = line.mid(11, 12);
    return ((t.mid(0, 2).toInt() * 60 + t.mid(3, 2).toInt()) * 60 + t.mid(6, 2).toInt()) * 1000 + t.mid(9, 3).toInt();
  }
  return std::nullopt;
}

}  // namespace updater_test
