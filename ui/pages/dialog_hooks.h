#pragma once
// The message boxes and prompts of the pages, replaceable so tests can answer them instead of
// a user. By default they are Qt's modal standard dialogs.
#include <functional>
#include <optional>

#include <QMessageBox>
#include <QString>

namespace halv {

struct DialogHooks {
  // Shows a box of `icon` (Information, Warning, Critical) with `title` and `text`.
  std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> message;
  // A one-line masked password prompt; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label)> password;
  // A folder chooser; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start)> folder;
  // Opens a file in the system's default application; false with `error` set when it cannot.
  std::function<bool(const QString& path, QString* error)> open_file;
};

DialogHooks& dialog_hooks();

}  // namespace halv
