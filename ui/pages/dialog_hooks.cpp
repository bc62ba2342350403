#include "ui/pages/dialog_hooks.h"

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>

namespace halv {

namespace {
// What a title bar takes beside its text: the window's icon and its buttons, with margins.
constexpr int kTitleBarButtonsRoom = 160;
// The input dialog's own margins around its field.
constexpr int kDialogMargins = 24;
}  // namespace

DialogHooks& dialog_hooks() {
  static DialogHooks hooks{
      [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
      },
      [](QWidget* parent, const QString& title, const QString& label) -> std::optional<QString> {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        dialog.setTextEchoMode(QLineEdit::Password);
        dialog.setInputMode(QInputDialog::TextInput);
        // Wide enough for the whole title beside the window manager's buttons, which would
        // otherwise shorten it ("Tryb Adm...istratora").
        const QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
        QFont bold = title_font;
        bold.setBold(true);
        // The dialog's layout fixes its size from its contents, so the room goes to the field.
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtonsRoom;
        if (auto* field = dialog.findChild<QLineEdit*>())
          field->setMinimumWidth(std::max(field->minimumSizeHint().width(), needed - kDialogMargins));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.textValue();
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
