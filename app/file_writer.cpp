#include "app/file_writer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include "platform/system.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_files, "app.files")

namespace {

std::filesystem::path native_path(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

}  // namespace

bool write_file_whole(const QString& path, const QByteArray& bytes, FileDurability durability, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QFileInfo target(path);
  const QString folder = target.absolutePath();
  // Beside the target, so the rename stays on one file system and is a single step.
  QTemporaryFile temp(QDir(folder).filePath(target.fileName() + QStringLiteral(".tmp-XXXXXX")));
  if (!temp.open()) return fail(QStringLiteral("cannot create a temporary file in %1: %2").arg(folder, temp.errorString()));
  // The replacement keeps the permissions of the file it replaces; a new file is the user's own.
  temp.setPermissions(target.exists() ? target.permissions()
                                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther);
  const qint64 written = temp.write(bytes);
  if (written != bytes.size())
    return fail(QStringLiteral("%1 (%2 of %3 bytes written to %4)")
                    .arg(temp.errorString())
                    .arg(qMax<qint64>(written, 0))
                    .arg(bytes.size())
                    .arg(path));
  // QFile buffers: a full disk may only show here.
  if (!temp.flush()) return fail(QStringLiteral("%1 (flushing %2)").arg(temp.errorString(), path));
  if (durability == FileDurability::synced) {
    std::string why;
    // Tests count (or refuse) the syncs of each file here.
    if (platform::test_fault(("sync_file_data:" + path).toUtf8().constData())) why = "Input/output error (injected)";
    if (!why.empty() || !platform::sync_file_data(temp.handle(), &why))
      return fail(QStringLiteral("%1 (syncing %2)").arg(QString::fromStdString(why), path));
  }
  const QString temp_path = temp.fileName();
  temp.close();
  if (temp.error() != QFileDevice::NoError) return fail(QStringLiteral("%1 (closing %2)").arg(temp.errorString(), path));
  // Replaces the old file in one step (QFile::rename refuses an existing target).
  std::error_code ec;
  std::filesystem::rename(native_path(temp_path), native_path(path), ec);
  if (ec) return fail(QStringLiteral("%1 (renaming into %2)").arg(QString::fromStdString(ec.message()), path));
  temp.setAutoRemove(false);
  if (durability == FileDurability::synced) {
    std::string why;
    if (!platform::sync_folder(QFile::encodeName(folder).toStdString(), &why))
      return fail(QStringLiteral("%1 (syncing the folder of %2)").arg(QString::fromStdString(why), path));
  }
  return true;
}

FileRead read_small_file(const QString& path, qint64 max_bytes) {
  FileRead result;
  QFile file(path);
  if (!file.exists()) return result;
  if (!file.open(QIODevice::ReadOnly)) {
    result.status = FileReadStatus::failed;
    result.error = file.errorString();
    return result;
  }
  // Checked on the open file (and bounded again while reading), so a file that grows after the
  // check is still not read past the limit.
  if (file.size() > max_bytes) {
    result.status = FileReadStatus::too_large;
    result.error = QStringLiteral("the file is %1 bytes, more than the %2 allowed").arg(file.size()).arg(max_bytes);
    return result;
  }
  // As much as the file holds (one byte more tells of a file that grew meanwhile), then on in
  // small steps up to the limit: a buffer of the limit's size for every small file would leave
  // the heap megabytes larger for good.
  QByteArray bytes = file.read(std::min(file.size(), max_bytes) + 1);
  while (file.error() == QFileDevice::NoError && bytes.size() <= max_bytes) {
    const QByteArray more = file.read(std::min<qint64>(64 * 1024, max_bytes + 1 - bytes.size()));
    if (more.isEmpty()) break;
    bytes += more;
  }
  if (file.error() != QFileDevice::NoError) {
    result.status = FileReadStatus::failed;
    result.error = file.errorString();
    return result;
  }
  if (bytes.size() > max_bytes) {
    result.status = FileReadStatus::too_large;
    result.error = QStringLiteral("the file is more than the %1 bytes allowed").arg(max_bytes);
    return result;
  }
  result.status = FileReadStatus::read;
  result.bytes = std::move(bytes);
  return result;
}

QString keep_unreadable_copy(const QString& path) {
  const QString target =
      path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString candidate = target;
  for (int n = 1; QFile::exists(candidate); ++n) candidate = target + QLatin1Char('-') + QString::number(n);
  if (QFile::rename(path, candidate)) return candidate;
  return QString();
}

QString settings_store_file(const QString& organization, const QString& application) {
  // Where QSettings keeps a native store on this system, found without opening it.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + organization +
         QLatin1Char('/') + application + QStringLiteral(".conf");
}

void check_settings_store(const QString& organization, const QString& application) {
  const QString path = settings_store_file(organization, application);
  const FileRead file = read_small_file(path);
  QString problem = file.error;
  if (file.ok()) {
    // The store writes UTF-8 text only; its reader passes much that is not (control bytes
    // count as blanks to it), so the bytes are checked first, then read as the store would.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(file.bytes);
    const bool text = !utf8.hasError() && !file.bytes.contains('\0');
    if (!text || QSettings(path, QSettings::IniFormat).status() == QSettings::FormatError)
      problem = QStringLiteral("the file is not a settings file");
  }
  if (problem.isEmpty()) return;
  const QString kept = keep_unreadable_copy(path);
  if (kept.isEmpty())
    qCWarning(lc_files).noquote() << QStringLiteral("Settings store %1 cannot be used (%2) and could not be moved aside")
                                         .arg(path, problem);
  else
    qCWarning(lc_files).noquote() << QStringLiteral("Settings store %1 cannot be used (%2); it was kept as %3")
                                         .arg(path, problem, kept);
}

}  // namespace halv
