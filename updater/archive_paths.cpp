/*
 * Decides by path text and a look at the disk where an update may write; nothing is created here.
 * An entry name is first reduced to plain elements, then joined to the root, and the deepest
 * existing part of the result is resolved and compared with the root. The comparison is purely
 * textual, so both sides must already be canonical.
 */
#include "archive_paths.h"

#include <QFileInfo>
#include <QStringList>

namespace updater {

namespace {

bool has_drive(const QString& name) {
  // isLetter() also accepts letters beyond ASCII, hence the bound; "C:" and "c:x" both match.
  return name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 128;
}

}  // namespace

bool lies_within(const QString& root, const QString& path) {
  if (path == root) return true;
  // The closing slash keeps /opt/app2 from counting as inside /opt/app.
  const QString prefix = root.endsWith(u'/') ? root : root + u'/';
  return path.startsWith(prefix);
}

QString entry_target(const QString& install_root, const QString& name, bool is_folder, bool is_symlink,
                     QString* reason) {
  const auto refuse = [&](const char* why) {
    if (reason) *reason = QString::fromLatin1(why);
    return QString();
  };
  if (name.isEmpty()) return refuse("empty name");
  if (name.contains(u'\\')) return refuse("backslash in the name");
  if (name.contains(QChar(0))) return refuse("NUL in the name");
  if (name.startsWith(u'/')) return refuse("absolute name");
  if (has_drive(name)) return refuse("drive name");
  if (is_symlink) return refuse("symbolic link");

  QStringList kept;
  for (const QString& element : name.split(u'/', Qt::SkipEmptyParts)) {
    if (element == u".") continue;
    if (element == u"..") {
      if (kept.isEmpty()) return refuse("climbs out with ..");
      // "a/../b" becomes "b", while "a/../../b" finds the list empty at its second ".." and is
      // refused.
      kept.removeLast();
      continue;
    }
    kept.append(element);
  }
  if (kept.isEmpty() && !is_folder) return refuse("names the installation folder itself");

  const QString root = install_root.endsWith(u'/') ? install_root.chopped(1) : install_root;
  const QString target = kept.isEmpty() ? root : root + u'/' + kept.join(u'/');
  // The deepest part of the path that already exists decides where writing really goes: an
  // existing link inside the folder may point anywhere.
  for (int depth = static_cast<int>(kept.size()); depth >= 0; --depth) {
    const QString path = depth == 0 ? root : root + u'/' + kept.mid(0, depth).join(u'/');
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() keeps that from being
    // skipped as missing.
    if (!info.exists() && !info.isSymLink()) continue;
    const QString real = info.canonicalFilePath();
    if (real.isEmpty()) return refuse("a link on the way leads nowhere");
    if (!lies_within(root, real)) return refuse("a link on the way leads outside");
    break;
  }
  return target;
}

bool is_bare_file_name(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  if (name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(0))) return false;
  return !has_drive(name);
}

bool managed_by_package_manager(const QString& root) {
  // /usr itself counts as managed too.
  return lies_within(QStringLiteral("/usr"), root) && !lies_within(QStringLiteral("/usr/local"), root);
}

}  // namespace updater
