/*
 * Builds the paths of the installation's resources as plain strings. The getters all start from
 * get_ui_base_dir, so a change there moves assets, icons and styles together.
 */
#include "ui/resource_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/system.h"

namespace halv {

QString get_ui_base_dir() {
  QString program_dir;
  if (QCoreApplication::instance()) {
    program_dir = QCoreApplication::applicationDirPath();
  } else {
    // Before the Qt application exists: the folder of the program this code is linked into.
    const QString program = QString::fromStdString(platform::module_path(reinterpret_cast<const void*>(&get_ui_base_dir)));
    // An empty module path gives ".", so the result is "./ui", relative to the working directory.
    program_dir = program.isEmpty() ? QStringLiteral(".") : QFileInfo(program).absolutePath();
  }
  return program_dir + "/ui";
}

QString get_assets_path() { return get_ui_base_dir() + "/assets"; }
QString get_icons_path() { return get_assets_path() + "/icons"; }
QString get_styles_path() { return get_ui_base_dir() + "/styles"; }
QString get_theme_file(const QString& theme_name) { return get_styles_path() + "/" + theme_name + ".qss"; }

void use_pictures_in_style_sheets(const QString& ui_dir) {
  // setSearchPaths replaces a list set earlier for this prefix.
  QDir::setSearchPaths(QStringLiteral("pictures"), {ui_dir + QStringLiteral("/assets")});
}

}  // namespace halv
