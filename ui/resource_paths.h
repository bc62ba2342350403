#pragma once
// Where the installation keeps its style sheets and images: a "ui" folder beside the program.
// None of these checks that the path exists.
#include <QString>

namespace halv {

QString get_ui_base_dir();
inline QString get_ui_dir() { return get_ui_base_dir(); }
QString get_assets_path();
QString get_icons_path();
QString get_styles_path();
// The style sheet of a theme: "<styles>/<theme>.qss".
QString get_theme_file(const QString& theme_name);
// Lets style sheets name the pictures of `ui_dir`'s assets folder as "pictures:icons/x.png",
// wherever the program was started from (Qt's search path for file names with that prefix).
void use_pictures_in_style_sheets(const QString& ui_dir);

}  // namespace halv
