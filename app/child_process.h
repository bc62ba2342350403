#pragma once
// Starting other programs (the updater, a downloaded installer, a file's viewer). The
// command token of the plug-in's WebSocket server stays in this process: children get the
// environment without it.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace halv {

// This process's environment without NIMBREL_WS_TOKEN.
QProcessEnvironment child_process_environment();

// Starts `program` detached with that environment; its process id in `pid` when given.
bool start_child_detached(const QString& program, const QStringList& arguments,
                          const QString& working_dir = QString(), qint64* pid = nullptr);

}  // namespace halv
