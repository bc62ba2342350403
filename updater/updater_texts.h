#pragma once
// The update program's texts in the language the player chose in the program: that language's
// file in the installation's "locales" folder, read once before anything is unpacked (the update
// may replace it). A text the file does not have is the Polish one.
#include <QString>

namespace updater {

// Reads the program's language setting and its file below `install_dir`; before the window is
// made, on the main thread (the texts are only read afterwards).
void load_texts(const QString& install_dir);
// The text under "updater.<key>", else `polish`.
QString text(const char* key, const char* polish);

}  // namespace updater
