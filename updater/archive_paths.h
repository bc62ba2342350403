#pragma once
// Where an archive entry may be written, and which program may be started.
#include <QString>

namespace updater {

// The path below `install_root` (an existing folder, canonical) where the entry `name` belongs,
// or an empty string with `reason` set when the entry would land outside the folder: an absolute
// or drive name, a backslash (another system's separator, so ".." may hide behind it), ".."
// elements that climb out, a symbolic link entry, or an existing link on the way that leads out.
// A folder entry may name the installation folder itself; a file entry may not.
QString entry_target(const QString& install_root, const QString& name, bool is_folder, bool is_symlink,
                     QString* reason);

// True when `name` is a bare file name: no folder part, no drive, not "." or "..".
bool is_bare_file_name(const QString& name);

// True when `path` (canonical) is `root` (canonical) or lies below it.
bool lies_within(const QString& root, const QString& path);

// True when the installation folder `root` (canonical) lies where the system's package manager
// installs programs (below /usr, but not /usr/local): such files are updated by it alone.
bool managed_by_package_manager(const QString& root);

}  // namespace updater
