#include "update_steps.h"

#include "archive_paths.h"
#include "updater_log.h"

#include <platform/processes.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace updater {

namespace {

const QStringList safe_to_skip_patterns = {QStringLiteral(".dll"), QStringLiteral("plugins/")};

// The most an archive may unpack to: far above the application's size, far below what a small
// archive of repeated bytes could fill a disk with.
constexpr qint64 kMaxUnpackedBytes = qint64(1) << 30;

void wait_seconds(double seconds) {
  const auto ms = static_cast<unsigned long>(std::lround(seconds * time_scale() * 1000.0));
  if (ms > 0) QThread::msleep(ms);
}

QString rule(char c, int n) { return QString(n, QLatin1Char(c)); }

// An entry as read from the archive's directory, before anything is written.
struct Entry {
  QString name;
  QString target;  // empty for entries that could not be placed
  bool is_folder = false;
  qint64 size = 0;
};

// Why one attempt to write an entry failed.
enum class WriteFailure { none, os, disk_full, other };

// Free bytes of the file system holding `folder`; -1 when it cannot be told.
qint64 free_bytes(const QString& folder) {
  const QStorageInfo storage(folder);
  return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

// A write that failed where the entry no longer fits failed for want of space, whatever the
// file layer calls it; it is worth no retry.
WriteFailure os_failure(const QString& target, qint64 needed, QString* error) {
  const qint64 free = free_bytes(QFileInfo(target).path());
  if (free < 0 || free >= needed) return WriteFailure::os;
  *error = QStringLiteral("%1 bytes needed, %2 free").arg(needed).arg(free);
  return WriteFailure::disk_full;
}

// Replaces the target with the current entry of `zip` as a whole: the content is streamed into
// a file beside it, checked against the entry's checksum and size, and only then renamed over
// it, so a failure at any point leaves the old file as it was. An existing file keeps its mode.
WriteFailure write_entry(QuaZip& zip, const QString& target, QString* error) {
  const QFileInfo old(target);
  const bool existed = old.exists() && old.isFile();
  const QFile::Permissions mode = existed ? old.permissions() : QFile::Permissions();
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) {
    *error = out.errorString();
    return WriteFailure::os;
  }
  QuaZipFile in(&zip);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot open the entry (zip error %1)").arg(in.getZipError());
    out.cancelWriting();
    return WriteFailure::other;
  }
  const qint64 expected = in.usize();
  qint64 written = 0;
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(chunk.data(), chunk.size());
    if (n < 0) {
      *error = QStringLiteral("read failed (zip error %1)").arg(in.getZipError());
      out.cancelWriting();
      return WriteFailure::other;
    }
    if (n == 0) break;
    if (out.write(chunk.constData(), n) != n) {
      *error = out.errorString();
      out.cancelWriting();
      return os_failure(target, expected, error);
    }
    written += n;
  }
  in.close();
  if (in.getZipError() != UNZ_OK || (expected >= 0 && written != expected)) {
    *error = in.getZipError() == UNZ_CRCERROR ? QStringLiteral("checksum mismatch, the archive is corrupt")
             : in.getZipError() != UNZ_OK     ? QStringLiteral("read failed (zip error %1)").arg(in.getZipError())
                                              : QStringLiteral("the entry is shorter than announced");
    out.cancelWriting();
    return WriteFailure::other;
  }
  if (existed && !out.setPermissions(mode)) {
    *error = QStringLiteral("cannot keep the file's mode: ") + out.errorString();
    out.cancelWriting();
    return WriteFailure::os;
  }
  if (!out.commit()) {
    *error = out.errorString();
    return os_failure(target, expected, error);
  }
  return WriteFailure::none;
}

QString last_element(const QString& name) {
  const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

bool is_symlink_entry(const QuaZipFileInfo64& info) {
  constexpr quint32 type_mask = 0170000, symlink_type = 0120000;
  return info.isSymbolicLink() || ((info.externalAttr >> 16) & type_mask) == symlink_type;
}

}  // namespace

double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("NIMBREL_UPDATER_TIME_SCALE");
    if (!text) return 1.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end != text && std::isfinite(v) && v > 0 ? v : 1.0;
  }();
  return scale;
}

bool is_safe_to_skip(const QString& entry_name) {
  const QString lower = entry_name.toLower();
  for (const QString& pattern : safe_to_skip_patterns)
    if (lower.contains(pattern)) return true;
  return false;
}

bool Updater::wait_for_process_exit(const QString& install_dir, const QString& app_exe_name, double timeout_s) {
  log_info(QStringLiteral("Waiting for %1 to exit (max %2s)...").arg(app_exe_name).arg(timeout_s));
  window_.update_status(QStringLiteral("Oczekiwanie na zamknięcie aplikacji..."));
  // Only the program of this installation counts: a process of the same name elsewhere, or
  // another user's, is none of the update's business.
  const QString root = QFileInfo(install_dir).canonicalFilePath();
  const QString executable = root.isEmpty() ? QString() : root + u'/' + app_exe_name;
  const double scale = time_scale();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_s * scale * 1000.0) {
    const std::vector<int64_t> pids =
        executable.isEmpty() ? std::vector<int64_t>{} : platform::own_processes_of_executable(executable.toStdString());
    if (pids.empty()) {
      log_info(app_exe_name + QStringLiteral(" has exited"));
      return true;
    }
    if (clock.elapsed() > 5.0 * scale * 1000.0) {
      log_warning(QStringLiteral("Process %1 (PID %2) still alive, forcing termination...").arg(app_exe_name).arg(pids.front()));
      std::string error;
      if (!platform::kill_process(pids.front(), &error))
        log_warning(QStringLiteral("Could not end PID %1: %2").arg(pids.front()).arg(QString::fromStdString(error)));
    }
    wait_seconds(0.5);
  }
  return false;
}

bool Updater::extract_update(const QString& zip_path, const QString& install_dir, int attempts) {
  log_info(QStringLiteral("Extracting: ") + zip_path);
  log_info(QStringLiteral("Target: ") + install_dir);
  window_.update_status(QStringLiteral("Rozpakowywanie plików..."));
  if (!QFileInfo::exists(zip_path)) {
    log_error(QStringLiteral("ZIP not found: ") + zip_path);
    return false;
  }
  const QString root = QFileInfo(install_dir).canonicalFilePath();
  if (root.isEmpty() || !QFileInfo(root).isDir()) {
    log_error(QStringLiteral("Installation folder not found: ") + install_dir);
    return false;
  }
  QuaZip zip(zip_path);
  if (!zip.open(QuaZip::mdUnzip)) {
    log_error(QStringLiteral("Invalid ZIP file: ") + zip_path);
    return false;
  }

  // Every entry is placed before anything is written: one entry that would land outside the
  // folder fails the whole update with the installation untouched.
  std::vector<Entry> entries;
  bool more = zip.goToFirstFile();
  while (more) {
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) break;
    Entry entry;
    entry.name = info.name;
    entry.is_folder = info.name.endsWith(u'/');
    // Held just above the limit: a 64-bit size past the signed range must not wrap the sum.
    entry.size = static_cast<qint64>(std::min<quint64>(info.uncompressedSize, quint64(kMaxUnpackedBytes) + 1));
    QString reason;
    entry.target = entry_target(root, info.name, entry.is_folder, is_symlink_entry(info), &reason);
    if (entry.target.isEmpty()) {
      log_error(QStringLiteral("Refused entry outside the installation folder: %1 (%2)").arg(info.name, reason));
      return false;
    }
    entries.push_back(entry);
    more = zip.goToNextFile();
  }
  if (zip.getZipError() != UNZ_OK) {
    log_error(QStringLiteral("Invalid ZIP file: ") + zip_path);
    return false;
  }
  // An archive without entries cannot be an update: it is a broken download.
  if (entries.empty()) {
    log_error(QStringLiteral("Invalid ZIP file: ") + zip_path + QStringLiteral(" (no entries)"));
    return false;
  }
  // Sizes from the archive's directory bound what is written: an entry's data is read only up
  // to its announced size.
  qint64 unpacked = 0, grows = 0, largest_replaced = 0;
  for (const Entry& entry : entries) {
    if (entry.is_folder) continue;
    unpacked += entry.size;
    if (unpacked > kMaxUnpackedBytes) break;
    const QFileInfo old(entry.target);
    const qint64 old_size = old.isFile() ? old.size() : 0;
    grows += std::max<qint64>(0, entry.size - old_size);
    largest_replaced = std::max(largest_replaced, std::min(entry.size, old_size));
  }
  if (unpacked > kMaxUnpackedBytes) {
    log_error(QStringLiteral("Archive too large: its entries unpack to more than the %1 bytes an update may have: %2")
                  .arg(kMaxUnpackedBytes)
                  .arg(zip_path));
    return false;
  }
  // While a file is replaced, the new one is written beside the old one.
  const qint64 needed = grows + largest_replaced, free = free_bytes(root);
  if (free >= 0 && free < needed) {
    log_error(QStringLiteral("❌ Disk full: the update needs %1 bytes, %2 free in %3").arg(needed).arg(free).arg(root));
    return false;
  }

  const int n = static_cast<int>(entries.size());
  log_info(QStringLiteral("Extracting %1 files...").arg(n));
  int skipped = 0;
  more = zip.goToFirstFile();
  for (int i = 0; i < n; ++i, more = zip.goToNextFile()) {
    const Entry& entry = entries[static_cast<size_t>(i)];
    if (!more) {
      log_error(QStringLiteral("Extract error: the archive changed while it was read"));
      return false;
    }
    window_.update_progress(i + 1, n);
    window_.update_status(QStringLiteral("Rozpakowywanie: ") + last_element(entry.name).left(40) + QStringLiteral("..."));
    if (entry.is_folder) {
      if (!QDir().mkpath(entry.target)) {
        log_error(QStringLiteral("Extract error: cannot create the folder ") + entry.target);
        return false;
      }
      continue;
    }

    const bool may_skip = is_safe_to_skip(entry.name);
    bool done = false;
    for (int attempt = 1; attempt <= attempts && !done; ++attempt) {
      QString error;
      WriteFailure failure = WriteFailure::none;
      QString target = entry.target;
      if (!QDir().mkpath(QFileInfo(target).path())) {
        failure = WriteFailure::os;
        error = QStringLiteral("cannot create the folder ") + QFileInfo(target).path();
      } else {
        // A running updater.exe cannot be overwritten on Windows, but it can be renamed.
        QString moved_aside;
        if (entry.name.toLower().endsWith(QStringLiteral("updater.exe")) && QFileInfo::exists(target)) {
          const QString base = QFileInfo(target).path() + u'/' + QFileInfo(target).completeBaseName();
          const QString old_name = base + QStringLiteral(".exe.old");
          QFile::remove(old_name);
          if (QFile::rename(target, old_name)) {
            log_info(QStringLiteral("Renamed active updater to ") + old_name);
            moved_aside = old_name;
          } else {
            target = base + QStringLiteral(".exe.new");
          }
        }
        failure = write_entry(zip, target, &error);
        // Without a new one the old updater goes back, so the installation keeps one.
        if (failure != WriteFailure::none && !moved_aside.isEmpty()) QFile::rename(moved_aside, target);
      }
      if (failure == WriteFailure::none) {
        done = true;
      } else if (failure == WriteFailure::os) {
        if (attempt < attempts) {
          log_warning(QStringLiteral("File locked (attempt %1/%2): %3").arg(attempt).arg(attempts).arg(entry.name));
          log_info(QStringLiteral("Cause: ") + error);
          wait_seconds(0.5);
        } else if (may_skip) {
          log_info(QStringLiteral("ℹ️ Skipping locked non-critical file: ") + entry.name + QStringLiteral(" (likely held by game)"));
          ++skipped;
          done = true;
        } else {
          log_error(QStringLiteral("❌ CRITICAL failure: Locked file: ") + entry.name + QStringLiteral(" (") + error + u')');
          break;
        }
      } else if (failure == WriteFailure::disk_full) {
        log_error(QStringLiteral("❌ Disk full: cannot write ") + entry.name + QStringLiteral(" (") + error + u')');
        return false;
      } else {
        log_error(QStringLiteral("Error extracting ") + entry.name + QStringLiteral(": ") + error);
        break;
      }
    }
    if (!done && !may_skip) {
      log_error(QStringLiteral("❌ CRITICAL: Failed to update core file ") + entry.name);
      return false;
    }
  }
  if (skipped > 0) log_info(QStringLiteral("ℹ️ Total skipped (locked) files: %1").arg(skipped));
  log_info(QStringLiteral("✅ Extraction completed!"));
  return true;
}

bool Updater::restart_application(const QString& install_dir, const QString& app_exe_name) {
  const QString path = QDir(install_dir).filePath(app_exe_name);
  if (!QFileInfo::exists(path)) {
    log_error(QStringLiteral("App not found: ") + path);
    return false;
  }
  // Only a program of the installation is started, even when its name is a link.
  const QString root = QFileInfo(install_dir).canonicalFilePath();
  const QString real = QFileInfo(path).canonicalFilePath();
  if (root.isEmpty() || real.isEmpty() || !lies_within(root, real) || real == root) {
    log_error(QStringLiteral("Restart error: the program lies outside the installation folder: ") + path);
    return false;
  }
  window_.update_status(QStringLiteral("Uruchamianie aplikacji..."));
  log_info(QStringLiteral("Starting: ") + path);
  std::string error;
  if (!platform::start_detached(QFileInfo(path).absoluteFilePath().toStdString(),
                                QFileInfo(install_dir).absoluteFilePath().toStdString(), &error)) {
    log_error(QStringLiteral("Restart error: ") + QString::fromStdString(error));
    return false;
  }
  log_info(QStringLiteral("✅ Application started!"));
  return true;
}

void Updater::cleanup(const QString& zip_path) {
  if (!QFileInfo::exists(zip_path)) return;
  QFile file(zip_path);
  if (file.remove())
    log_info(QStringLiteral("Deleted: ") + zip_path);
  else
    log_warning(QStringLiteral("Cleanup error: ") + file.errorString());
}

int Updater::run_update(const QString& zip_path, const QString& install_dir, const QString& app_exe_name) {
  bool success = false;
  if (!is_bare_file_name(app_exe_name)) {
    // The name is joined to the folder to find, end and start the program: a path here could
    // reach any program on the machine.
    log_error(QStringLiteral("Invalid executable name (a bare file name is required): ") + app_exe_name);
  } else {
    if (!wait_for_process_exit(install_dir, app_exe_name, 30))
      log_warning(QStringLiteral("App still running - trying anyway..."));
    log_info(rule('-', 30));
    if (!extract_update(zip_path, install_dir, 5)) {
      log_error(QStringLiteral("❌ UPDATE FAILED - extraction error"));
    } else {
      log_info(rule('-', 30));
      wait_seconds(0.5);
      success = restart_application(install_dir, app_exe_name);
      if (!success) log_error(QStringLiteral("❌ Failed to restart app"));
      cleanup(zip_path);
    }
  }
  if (window_.has_window()) {
    window_.show_complete(success);
    wait_seconds(2);
    window_.close();
  }
  log_info(rule('=', 50));
  log_info(success ? QStringLiteral("✅ UPDATE COMPLETED SUCCESSFULLY") : QStringLiteral("❌ UPDATE FAILED"));
  log_info(rule('=', 50));
  return success ? 0 : 1;
}

}  // namespace updater
