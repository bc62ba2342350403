#include "ui/pages/dialog_hooks.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>

namespace halv {

DialogHooks& dialog_hooks() {
  static DialogHooks hooks{
      [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
      },
      [](QWidget* parent, const QString& title, const QString& label) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
      },
      [](QWidget* parent, const QString& title, const QString& start) -> std::optional<QString> {
        const QString dir = QFileDialog::getExistingDirectory(parent, title, start);
        if (dir.isEmpty()) return std::nullopt;
        return dir;
      },
      [](const QString& path, QString* error) {
        // The desktop's opener (xdg-open on Linux) with the path as one argument.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
        if (error) *error = QStringLiteral("no application to open %1").arg(path);
        return false;
      },
  };
  return hooks;
}

}  // namespace halv
