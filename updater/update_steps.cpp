#include "update_steps.h"

#include "archive_paths.h"
#include "updater_log.h"
#include "updater_texts.h"

#include <platform/processes.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace updater {

namespace {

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

// Suffixes of the files the update keeps beside the ones it replaces while it runs: the new
// content (until every entry is unpacked and checked) and the old file (until every new one is
// in place).
const QString kNewSuffix = QStringLiteral(".update-new");
const QString kOldSuffix = QStringLiteral(".update-old");

// Unpacks the current entry of `zip` into `staged`, beside its target, checked against the
// entry's checksum and size. The target itself is not touched; an existing target's mode is
// given to the new file. On failure nothing of `staged` stays.
WriteFailure stage_entry(QuaZip& zip, const QString& target, const QString& staged, QString* error) {
  const QFileInfo old(target);
  const bool existed = old.exists() && old.isFile();
  const QFile::Permissions mode = existed ? old.permissions() : QFile::Permissions();
  // Left over from an update that was cut off: no part of this one.
  if (QFileInfo::exists(staged) || QFileInfo(staged).isSymLink()) QFile::remove(staged);
  QFile out(staged);
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    *error = out.errorString();
    return WriteFailure::os;
  }
  const auto drop = [&] {
    out.close();
    QFile::remove(staged);
  };
  QuaZipFile in(&zip);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot open the entry (zip error %1)").arg(in.getZipError());
    drop();
    return WriteFailure::other;
  }
  const qint64 expected = in.usize();
  qint64 written = 0;
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(chunk.data(), chunk.size());
    if (n < 0) {
      *error = QStringLiteral("read failed (zip error %1)").arg(in.getZipError());
      drop();
      return WriteFailure::other;
    }
    if (n == 0) break;
    if (out.write(chunk.constData(), n) != n) {
      *error = out.errorString();
      drop();
      return os_failure(target, expected, error);
    }
    written += n;
  }
  in.close();
  if (in.getZipError() != UNZ_OK || (expected >= 0 && written != expected)) {
    *error = in.getZipError() == UNZ_CRCERROR ? QStringLiteral("checksum mismatch, the archive is corrupt")
             : in.getZipError() != UNZ_OK     ? QStringLiteral("read failed (zip error %1)").arg(in.getZipError())
                                              : QStringLiteral("the entry is shorter than announced");
    drop();
    return WriteFailure::other;
  }
  if (!out.flush()) {
    *error = out.errorString();
    drop();
    return os_failure(target, expected, error);
  }
  if (existed && !out.setPermissions(mode)) {
    *error = QStringLiteral("cannot keep the file's mode: ") + out.errorString();
    drop();
    return WriteFailure::os;
  }
  out.close();
  if (out.error() != QFileDevice::NoError) {
    *error = out.errorString();
    QFile::remove(staged);
    return os_failure(target, expected, error);
  }
  return WriteFailure::none;
}

// A file unpacked beside its target, and where the old file waits while the update runs.
struct Staged {
  QString name;    // the entry's name
  QString target;
  QString staged;  // the new content
  QString backup;  // the old file once moved aside; empty when there was none
  bool placed = false;
};

// Puts the staged file at its target, the old one moved aside first so it can come back.
WriteFailure place(Staged& s, QString* error) {
  const QFileInfo current(s.target);
  if (current.isDir() && !current.isSymLink()) {
    *error = QStringLiteral("a folder stands where the file goes");
    return WriteFailure::os;
  }
  QString backup;
  if (current.exists() || current.isSymLink()) {
    backup = s.target + kOldSuffix;
    if (QFileInfo::exists(backup) || QFileInfo(backup).isSymLink()) QFile::remove(backup);
    QFile old(s.target);
    if (!old.rename(backup)) {
      *error = QStringLiteral("cannot move the old file aside: ") + old.errorString();
      return WriteFailure::os;
    }
  }
  QFile fresh(s.staged);
  if (!fresh.rename(s.target)) {
    *error = fresh.errorString();
    if (!backup.isEmpty() && !QFile::rename(backup, s.target))
      log_error(QStringLiteral("Cannot put back %1 from %2").arg(s.target, backup));
    return WriteFailure::os;
  }
  s.backup = backup;
  s.placed = true;
  return WriteFailure::none;
}

// Creates `folder` and the folders above it that are missing, each one it made added to
// `created` (outermost first).
bool make_folders(const QString& folder, QStringList* created) {
  QStringList missing;
  for (QString f = folder; !QFileInfo(f).exists() && !QFileInfo(f).isSymLink(); f = QFileInfo(f).path()) {
    missing.prepend(f);
    if (QFileInfo(f).path() == f) break;
  }
  for (const QString& f : missing) {
    if (!QDir().mkdir(f)) return false;
    created->append(f);
  }
  return true;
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

bool Updater::wait_for_process_exit(const QString& install_dir, const QString& app_exe_name, double timeout_s) {
  log_info(QStringLiteral("Waiting for %1 to exit (max %2s)...").arg(app_exe_name).arg(timeout_s));
  window_.update_status(text("waiting", "Oczekiwanie na zamknięcie aplikacji..."));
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
  window_.update_status(text("extracting", "Rozpakowywanie plików..."));
  // What a failure below did not name otherwise.
  failure_reason_ = Failure::other;
  if (!QFileInfo::exists(zip_path)) {
    log_error(QStringLiteral("ZIP not found: ") + zip_path);
    failure_reason_ = Failure::missing;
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
    failure_reason_ = Failure::damaged;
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
      failure_reason_ = Failure::outside;
      return false;
    }
    entries.push_back(entry);
    more = zip.goToNextFile();
  }
  if (zip.getZipError() != UNZ_OK) {
    log_error(QStringLiteral("Invalid ZIP file: ") + zip_path);
    failure_reason_ = Failure::damaged;
    return false;
  }
  // An archive without entries cannot be an update: it is a broken download.
  if (entries.empty()) {
    log_error(QStringLiteral("Invalid ZIP file: ") + zip_path + QStringLiteral(" (no entries)"));
    failure_reason_ = Failure::damaged;
    return false;
  }
  // Sizes from the archive's directory bound what is written: an entry's data is read only up
  // to its announced size.
  qint64 unpacked = 0;
  for (const Entry& entry : entries) {
    if (entry.is_folder) continue;
    unpacked += entry.size;
    if (unpacked > kMaxUnpackedBytes) break;
  }
  if (unpacked > kMaxUnpackedBytes) {
    log_error(QStringLiteral("Archive too large: its entries unpack to more than the %1 bytes an update may have: %2")
                  .arg(kMaxUnpackedBytes)
                  .arg(zip_path));
    failure_reason_ = Failure::too_large;
    return false;
  }
  // Every new file is written beside the old one, and the old ones stay until all new ones are
  // in place.
  const qint64 needed = unpacked, free = free_bytes(root);
  if (free >= 0 && free < needed) {
    log_error(QStringLiteral("❌ Disk full: the update needs %1 bytes, %2 free in %3").arg(needed).arg(free).arg(root));
    failure_reason_ = Failure::disk_full;
    return false;
  }
  // A folder this user cannot write (a package's files, a read-only mount) would stop the
  // update half way: asked of every folder the update writes in, before anything is written.
  // Permission bits are not asked, they do not hold for root; a file is made and removed.
  QString unwritable, why;
  if (managed_by_package_manager(root)) {
    unwritable = root;
    why = QStringLiteral("installed by the system's package manager");
  }
  std::set<QString> probed;
  for (const Entry& entry : entries) {
    if (!unwritable.isEmpty()) break;
    QString folder = entry.is_folder ? entry.target : QFileInfo(entry.target).path();
    while (!QFileInfo(folder).exists() && folder != root) folder = QFileInfo(folder).path();
    if (!probed.insert(folder).second) continue;
    QTemporaryFile probe(folder + QStringLiteral("/.update-probe-XXXXXX"));
    if (!probe.open()) {
      unwritable = folder;
      why = probe.errorString();
    }
  }
  if (!unwritable.isEmpty()) {
    log_error(QStringLiteral("❌ Cannot write %1 (%2): the package manager updates this installation").arg(unwritable, why));
    failure_reason_ = Failure::not_writable;
    return false;
  }

  // First every entry is unpacked beside its target and checked; only when all of them are
  // whole do the new files take the old ones' places, and a failure at any point puts the old
  // installation back as it was.
  const int n = static_cast<int>(entries.size());
  log_info(QStringLiteral("Extracting %1 files...").arg(n));
  std::vector<Staged> staged;
  QStringList created;
  const auto roll_back = [&] {
    bool whole = true;
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
      if (!it->placed) {
        QFile::remove(it->staged);
        continue;
      }
      QFile::remove(it->target);
      if (!it->backup.isEmpty() && !QFile::rename(it->backup, it->target)) {
        log_error(QStringLiteral("Cannot put back %1 from %2").arg(it->target, it->backup));
        whole = false;
      }
    }
    for (auto it = created.crbegin(); it != created.crend(); ++it) QDir().rmdir(*it);
    if (whole) log_info(QStringLiteral("Nothing of the update was kept: the installation is as it was"));
  };
  // One entry's step with the retries a locked file gets; false when the update must stop.
  // Every file is part of the update: one that stays locked (a library the game holds, a
  // plug-in) fails it, and everything is put back, as for any other file.
  const auto with_attempts = [&](const QString& name, const std::function<WriteFailure(QString*)>& step) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      QString error;
      const WriteFailure failure = step(&error);
      if (failure == WriteFailure::none) return true;
      if (failure == WriteFailure::os) {
        if (attempt < attempts) {
          log_warning(QStringLiteral("File locked (attempt %1/%2): %3").arg(attempt).arg(attempts).arg(name));
          log_info(QStringLiteral("Cause: ") + error);
          wait_seconds(0.5);
          continue;
        }
        log_error(QStringLiteral("❌ CRITICAL failure: Locked file: ") + name + QStringLiteral(" (") + error + u')');
        failure_reason_ = Failure::locked;
      } else if (failure == WriteFailure::disk_full) {
        log_error(QStringLiteral("❌ Disk full: cannot write ") + name + QStringLiteral(" (") + error + u')');
        failure_reason_ = Failure::disk_full;
        return false;
      } else {
        log_error(QStringLiteral("Error extracting ") + name + QStringLiteral(": ") + error);
        failure_reason_ = Failure::damaged;
      }
      break;
    }
    log_error(QStringLiteral("❌ CRITICAL: Failed to update core file ") + name);
    return false;
  };

  more = zip.goToFirstFile();
  for (int i = 0; i < n; ++i, more = zip.goToNextFile()) {
    const Entry& entry = entries[static_cast<size_t>(i)];
    if (!more) {
      log_error(QStringLiteral("Extract error: the archive changed while it was read"));
      roll_back();
      return false;
    }
    window_.update_progress(i + 1, n);
    window_.update_status(text("extracting_entry", "Rozpakowywanie: ") + last_element(entry.name).left(40) +
                          QStringLiteral("..."));
    const QString folder = entry.is_folder ? entry.target : QFileInfo(entry.target).path();
    if (!make_folders(folder, &created)) {
      log_error(QStringLiteral("Extract error: cannot create the folder ") + folder);
      roll_back();
      return false;
    }
    if (entry.is_folder) continue;
    // A later entry of the same name replaces the earlier one, as unpacking in order would.
    for (auto it = staged.begin(); it != staged.end(); ++it) {
      if (it->target != entry.target) continue;
      QFile::remove(it->staged);
      staged.erase(it);
      break;
    }
    Staged s{entry.name, entry.target, entry.target + kNewSuffix, {}, false};
    if (!with_attempts(entry.name, [&](QString* error) { return stage_entry(zip, s.target, s.staged, error); })) {
      roll_back();
      return false;
    }
    staged.push_back(s);
  }

  // Every entry is whole: the new files take their places.
  for (Staged& s : staged) {
    if (!with_attempts(s.name, [&](QString* error) { return place(s, error); })) {
      roll_back();
      return false;
    }
  }
  // The old files go now; the old update program stays beside the new one (on Windows a running
  // program cannot be deleted, only renamed).
  for (const Staged& s : staged) {
    if (s.backup.isEmpty()) continue;
    if (s.name.toLower().endsWith(QStringLiteral("updater.exe"))) {
      const QString old_name = QFileInfo(s.target).path() + u'/' + QFileInfo(s.target).completeBaseName() +
                               QStringLiteral(".exe.old");
      QFile::remove(old_name);
      if (QFile::rename(s.backup, old_name)) {
        log_info(QStringLiteral("Renamed active updater to ") + old_name);
        continue;
      }
    }
    if (!QFile::remove(s.backup)) log_warning(QStringLiteral("Cleanup error: cannot remove ") + s.backup);
  }
  log_info(QStringLiteral("✅ Extraction completed!"));
  failure_reason_ = Failure::none;
  return true;
}

bool Updater::restart_application(const QString& install_dir, const QString& app_exe_name, bool after_failure) {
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
  window_.update_status(text("starting", "Uruchamianie aplikacji..."));
  log_info(QStringLiteral("Starting: ") + path + (after_failure ? QStringLiteral(" ") + kUpdateFailedArgument : QString()));
  std::string error;
  if (!platform::start_detached(QFileInfo(path).absoluteFilePath().toStdString(),
                                QFileInfo(install_dir).absoluteFilePath().toStdString(), &error,
                                after_failure ? std::vector<std::string>{kUpdateFailedArgument}
                                              : std::vector<std::string>{})) {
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
  QString reason;
  if (!is_bare_file_name(app_exe_name)) {
    // The name is joined to the folder to find, end and start the program: a path here could
    // reach any program on the machine.
    log_error(QStringLiteral("Invalid executable name (a bare file name is required): ") + app_exe_name);
    reason = failure_text(Failure::other);
  } else {
    if (!wait_for_process_exit(install_dir, app_exe_name, 30))
      log_warning(QStringLiteral("App still running - trying anyway..."));
    log_info(rule('-', 30));
    if (!extract_update(zip_path, install_dir, 5)) {
      log_error(QStringLiteral("❌ UPDATE FAILED - extraction error"));
      reason = failure_text(failure_reason_);
      // Nothing of the update was kept: the player accepted an update and the program closed,
      // so the installed version comes back and says the update failed.
      if (!restart_application(install_dir, app_exe_name, true)) log_error(QStringLiteral("❌ Failed to restart app"));
    } else {
      log_info(rule('-', 30));
      wait_seconds(0.5);
      success = restart_application(install_dir, app_exe_name);
      if (!success) {
        log_error(QStringLiteral("❌ Failed to restart app"));
        reason = text("failed_restart", "nie udało się uruchomić programu");
      }
      cleanup(zip_path);
    }
  }
  if (window_.has_window()) {
    // The reason stays on screen until the window closes.
    window_.show_complete(success, reason);
    wait_seconds(success ? 2 : 6);
    window_.close();
  }
  log_info(rule('=', 50));
  log_info(success ? QStringLiteral("✅ UPDATE COMPLETED SUCCESSFULLY") : QStringLiteral("❌ UPDATE FAILED"));
  log_info(rule('=', 50));
  return success ? 0 : 1;
}

QString failure_text(Failure failure) {
  switch (failure) {
    case Failure::none:
      return {};
    case Failure::missing:
      return text("failed_missing", "nie znaleziono pobranego archiwum aktualizacji");
    case Failure::damaged:
      return text("failed_damaged", "archiwum aktualizacji jest uszkodzone");
    case Failure::outside:
      return text("failed_outside", "archiwum aktualizacji zawiera plik spoza folderu programu");
    case Failure::too_large:
      return text("failed_too_large", "archiwum aktualizacji jest za duże");
    case Failure::disk_full:
      return text("failed_disk_full", "za mało miejsca na dysku");
    case Failure::locked:
      return text("failed_locked", "plik programu jest używany przez inny program (może gra?)");
    case Failure::not_writable:
      return text("failed_not_writable", "tę instalację aktualizuje menedżer pakietów systemu");
    case Failure::other:
      break;
  }
  return text("failed_other", "szczegóły w dzienniku aktualizacji");
}

}  // namespace updater
