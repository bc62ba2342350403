#pragma once
// The one way the program writes a small file whole (state, journal, report, day file,
// settings, exports) and reads one back.
//
// A write goes to a temporary beside the target, every byte and the flush are checked, and only
// then is the temporary renamed over the target: on any failure the temporary is removed, the
// old file stays as it was and the caller gets the reason, so nobody logs a save that did not
// happen. A file that is damaged is moved aside before anything replaces it.
#include <QByteArray>
#include <QString>

namespace halv {

// `renamed`: the reader sees the old or the new file whole, a power cut may lose the last write
// (files rewritten many times a minute). `synced`: the data reaches the disk before the rename
// and the rename is made durable too (life-cycle steps, settings, reports).
enum class FileDurability { renamed, synced };

// False with `error` saying why (and how many bytes got written) when anything failed; the
// folder must exist.
bool write_file_whole(const QString& path, const QByteArray& bytes, FileDurability durability, QString* error);

// Our own small files stay far below this; anything larger is refused before it is read, so a
// planted or runaway file cannot fill the memory.
inline constexpr qint64 kMaxSmallFileBytes = 4 * 1024 * 1024;

enum class FileReadStatus { missing, read, failed, too_large };
struct FileRead {
  FileReadStatus status = FileReadStatus::missing;
  QByteArray bytes;
  QString error;  // why it was not read (failed, too_large)
  bool ok() const { return status == FileReadStatus::read; }
};
FileRead read_small_file(const QString& path, qint64 max_bytes = kMaxSmallFileBytes);

// Moves a file that cannot be used aside as "<name>.unreadable-<yyyyMMdd-HHmmss>" (a number
// appended when that name is taken), so the next save cannot destroy it unseen. The new path,
// empty when the move failed.
QString keep_unreadable_copy(const QString& path);

// The file of the QSettings store `organization`/`application` ("~/.config/Nimbrel/
// HalvestaPro.conf"). Checked before the first QSettings of it opens it: a file above the size
// limit, or one that does not parse, is moved aside with a warning, so the store starts empty
// instead of reading it whole or rewriting it silently.
QString settings_store_file(const QString& organization, const QString& application);
void check_settings_store(const QString& organization, const QString& application);

}  // namespace halv
