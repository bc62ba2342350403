// nimbrel-halv-plugin install|remove: the plug-in of this installation in the games' folders.
#include <cstdio>

#include <QCoreApplication>
#include <QLoggingCategory>

#include "game_plugin.h"

namespace {

void print(FILE* stream, const QStringList& lines) {
  for (const QString& line : lines) std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

int usage() {
  std::fprintf(stderr,
               "usage: nimbrel-halv-plugin install|remove\n"
               "  install  copy this installation's plug-in into bin/linux_x64/plugins/ of each game found\n"
               "  remove   take it away from there again\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The game search logs what it finds; this command says it in its own lines.
  QLoggingCategory::setFilterRules(QStringLiteral("core.*=false"));
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 1) return usage();
  const QString plugin = QCoreApplication::applicationDirPath() + QStringLiteral("/NimbrelHalv.so");
  const QList<halv::GameFolder> games = halv::find_game_folders();
  QStringList out, err;
  int code = 0;
  if (args[0] == u"install")
    code = halv::install_plugin(plugin, games, &out, &err);
  else if (args[0] == u"remove")
    code = halv::remove_plugin(plugin, games, &out, &err);
  else
    return usage();
  print(stdout, out);
  print(stderr, err);
  return code;
}
