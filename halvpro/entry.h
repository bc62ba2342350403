#pragma once
// The program's entry: the application log, the command token, the start-up splash in
// launcher mode, the application-wide style sheet, then the launcher (launcher mode) or the
// login path.
#include <QString>
#include <QStringList>

namespace halv {

// <local app data>/Nimbrel/HalvestaPro/halvesta_pro.log; the folder is created.
QString get_log_path();
// Deletes the old log and writes every line of this run to a new one and to the console.
void setup_logging();
// Makes sure the command token of the plug-in's server is available to this process.
void setup_environment();
// The folder of the program's resources: the folder that holds the program.
QString get_app_dir();
// The four style sheet files, in the order they are tried.
QStringList stylesheet_paths(const QString& app_dir);
// The first readable file's text, else the built-in sheet (both logged).
QString load_stylesheet(const QString& app_dir);
extern const char* const BUILTIN_STYLESHEET;

// Whether a windowing system is reachable for the chosen Qt platform.
bool display_available();

// The whole entry; the process's exit code.
int main_entry(int argc, char** argv);

}  // namespace halv
