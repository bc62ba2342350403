/*
 * Shows an update offer and takes the same dialog through download, installation, error and
 * refusal. The buttons only emit update_accepted or update_declined; the owner answers by calling
 * the show_ methods, which change the widgets and the state flags. Those flags decide through
 * may_close whether reject and closeEvent let the dialog go. After show_error the main button
 * emits update_accepted again, while after show_refused it declines and closes.
 */
#include "ui/update_dialog.h"

#include "app/translations.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace halv {

Q_LOGGING_CATEGORY(lc_update_dialog, "ui.dialogs.update_dialog")

namespace {

const char* const kStyle = R"(
QDialog { background-color: #1a1a2e; color: #e0e0e0; }
QLabel { color: #e0e0e0; }
QPlainTextEdit { background-color: #16213e; color: #e0e0e0; border: 1px solid #444; border-radius: 5px; padding: 8px; }
QPushButton { background-color: #16213e; color: #e0e0e0; border: 1px solid #444; border-radius: 8px; padding: 10px 20px; font-weight: bold; }
QPushButton:hover { background-color: #1f4068; border: 1px solid #666; }
QPushButton:pressed { background-color: #0f3460; }
QPushButton:default { background-color: #0f3460; border: 1px solid #4a9eff; }
QPushButton:default:hover { background-color: #1f4068; }
QProgressBar { background-color: #16213e; border: 1px solid #444; border-radius: 5px; text-align: center; color: #e0e0e0; }
QProgressBar::chunk { background-color: #4a9eff; border-radius: 4px; }
)";

// Plain text is set because a QLabel otherwise guesses the format, and an error message with tags
// in it would be drawn as markup. The label has no parent until its layout belongs to the dialog.
QLabel* centred_label(const QString& text, bool wrap) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// Examples: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". The unit is
// picked before rounding, so 1048575 reads "1024.0 KB".
QString UpdateDialog::format_size(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + " B";
  if (bytes < 1048576) return QString::number(bytes / 1024.0, 'f', 1) + " KB";
  return QString::number(bytes / 1048576.0, 'f', 1) + " MB";
}

UpdateDialog::UpdateDialog(const UpdateInfo& info, QWidget* parent)
    : QDialog(parent), info_(info), is_mandatory_(info.mandatory) {
  setWindowTitle("🔄 " + get_tr("update_window_title", "Dostępna aktualizacja"));
  setModal(true);
  setMinimumWidth(450);
  setMaximumWidth(550);
  setStyleSheet(kStyle);
  if (is_mandatory_) {
    // No close button. Window managers differ in what they honour: openbox ignores a missing
    // close function in the Motif hints and still draws the button; every manager leaves out
    // the title bar, and with it the button, for a dialog that asks for no title. The dialog
    // then draws its own border (paintEvent) and carries its title in its heading.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(15);
  layout->setContentsMargins(25, 25, 25, 25);

  auto* header = centred_label("🚀 " + get_tr("update_header", "Nowa wersja dostępna!"), false);
  QFont header_font = header->font();
  header_font.setPointSize(16);
  header_font.setBold(true);
  header->setFont(header_font);
  layout->addWidget(header);

  // The offer comes from the network: everything of it shown as rich text is escaped.
  QString version_html = "<b>" + get_tr("update_version", "Wersja").toHtmlEscaped() + "</b>: " +
                         info_.version.value_or("?").toHtmlEscaped();
  // A size of 0 comes out as "0 B", and the line then shows the version alone.
  const QString size_text = format_size(info_.size);
  if (size_text != "0 B")
    version_html += "&nbsp;&nbsp;|&nbsp;&nbsp;<b>" + get_tr("update_size", "Rozmiar").toHtmlEscaped() + "</b>: " + size_text.toHtmlEscaped();
  version_label_ = new QLabel;
  version_label_->setTextFormat(Qt::RichText);
  version_label_->setText(version_html);
  version_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(version_label_);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet("color: #444; background-color: #444;");
  line->setFixedHeight(1);
  layout->addWidget(line);

  if (!info_.changelog.isEmpty()) {
    auto* title = new QLabel(get_tr("update_changelog_title", "Co nowego:"));
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    // A plain text edit shows markup as literal characters, so the changelog needs no escaping;
    // beyond the height limit it scrolls.
    auto* text = new QPlainTextEdit(info_.changelog);
    text->setObjectName("changelog");
    text->setReadOnly(true);
    text->setMaximumHeight(150);
    layout->addWidget(text);
  } else {
    auto* none = centred_label(
        get_tr("update_no_changelog", "Dostępna jest nowa wersja aplikacji z poprawkami i ulepszeniami."), true);
    none->setObjectName("no_changelog");
    layout->addWidget(none);
  }

  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(true);
  // Qt replaces %p with the percentage, so at 40 the bar reads "Pobieranie... 40%".
  progress_->setFormat(get_tr("update_progress_downloading", "Pobieranie... %p%"));
  // Hidden explicitly, so showing the dialog does not bring it up; a hidden widget also takes no
  // room in the layout.
  progress_->setVisible(false);
  layout->addWidget(progress_);

  status_ = centred_label(QString(), true);
  status_->setVisible(false);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(15);
  // A mandatory offer has no such button and later_btn_ stays null, which is why the other methods
  // test it before use.
  if (!is_mandatory_) {
    later_btn_ = new QPushButton("⏰ " + get_tr("update_btn_later", "Później"));
    later_btn_->setMinimumHeight(40);
    // Keeps the Enter key with the update button, the dialog's default.
    later_btn_->setAutoDefault(false);
    // The answer travels by the signal alone: accept only closes the dialog, so its result is
    // Accepted although the offer was declined. It also bypasses reject and thus may_close.
    connect(later_btn_, &QPushButton::clicked, this, [this] {
      qCInfo(lc_update_dialog).noquote() << "[UPDATE_DIALOG] User clicked 'Later'";
      emit update_declined();
      accept();
    });
    buttons->addWidget(later_btn_);
  }
  update_btn_ = new QPushButton("⬇️ " + get_tr("update_btn_now", "Aktualizuj teraz"));
  update_btn_->setMinimumHeight(40);
  update_btn_->setDefault(true);
  // Reads refused_ at the moment of the click, so show_refused can change what the button does
  // without reconnecting it. On the normal path the dialog stays open and waits for the owner to
  // call show_downloading.
  connect(update_btn_, &QPushButton::clicked, this, [this] {
    if (refused_) {
      qCInfo(lc_update_dialog).noquote() << "[UPDATE_DIALOG] User closed the refused offer";
      emit update_declined();
      accept();
      return;
    }
    qCInfo(lc_update_dialog).noquote() << "[UPDATE_DIALOG] User clicked 'Update now'";
    emit update_accepted();
  });
  buttons->addWidget(update_btn_);
  layout->addLayout(buttons);

  auto* advice = centred_label("💡 " + get_tr("update_route_warning",
                                              "Zalecamy zakończenie aktualnej trasy przed aktualizacją,\n"
                                              "aby nie stracić postępu w bieżącym zleceniu."),
                               true);
  advice->setStyleSheet("color: #ff9800; font-size: 11px; font-style: italic;");
  layout->addWidget(advice);

  if (is_mandatory_) {
    auto* warning = centred_label(
        "⚠️ " + get_tr("update_mandatory_warning", "Ta aktualizacja jest wymagana do dalszego działania aplikacji."), true);
    warning->setObjectName("mandatory_warning");
    warning->setStyleSheet("color: #ff6b6b; font-weight: bold;");
    layout->addWidget(warning);
  }
}

// Setting is_downloading_ also makes may_close true, so even a mandatory dialog can be closed
// while the download runs. Both buttons are disabled, so update_accepted cannot be emitted a
// second time meanwhile.
void UpdateDialog::show_downloading(int percent) {
  is_downloading_ = true;
  progress_->setValue(percent);
  progress_->setVisible(true);
  status_->setText(get_tr("update_status_downloading", "Pobieranie aktualizacji..."));
  status_->setVisible(true);
  update_btn_->setEnabled(false);
  update_btn_->setText("⏳ " + get_tr("update_btn_downloading", "Pobieranie..."));
  if (later_btn_) later_btn_->setEnabled(false);
}

// Moves the bar but does not show it, so show_downloading has to come first. QProgressBar ignores
// values outside 0 to 100.
void UpdateDialog::update_progress(int percent) { progress_->setValue(percent); }

// Leaves is_downloading_ as it was, so after a download the dialog can still be closed in this
// state.
void UpdateDialog::show_installing() {
  progress_->setVisible(false);
  status_->setText("🔧 " + get_tr("update_status_installing", "Instalowanie... Aplikacja zostanie zamknięta."));
  status_->setVisible(true);
  update_btn_->setEnabled(false);
  update_btn_->setText("🔧 " + get_tr("update_btn_installing", "Instalowanie..."));
}

// Ends the downloading state, so a mandatory dialog refuses to close again, and gives the buttons
// back for another try.
void UpdateDialog::show_error(const QString& message) {
  is_downloading_ = false;
  progress_->setVisible(false);
  status_->setText("❌ " + get_tr("update_error", "Błąd") + ": " + message);
  status_->setStyleSheet("color: #ff6b6b;");
  status_->setVisible(true);
  update_btn_->setEnabled(true);
  update_btn_->setText("🔄 " + get_tr("update_btn_retry", "Spróbuj ponownie"));
  if (later_btn_) later_btn_->setEnabled(true);
}

// show_error must run first: it enables the button and gives it the retry text, which is replaced
// here. It also clears is_downloading_, so refused_ is what lets a mandatory dialog close from now
// on; nothing sets it back.
void UpdateDialog::show_refused(const QString& message) {
  show_error(message);
  refused_ = true;
  update_btn_->setText(get_tr("update_btn_close", "Zamknij"));
  if (later_btn_) later_btn_->setVisible(false);
}

void UpdateDialog::reject() {
  if (may_close()) QDialog::reject();
}

void UpdateDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (!is_mandatory_) return;
  QPainter painter(this);
  painter.setPen(QColor(0x4a, 0x9e, 0xff));
  // With a one-pixel pen drawRect covers one pixel more than the given width and height. Shrunk by
  // one, the border of a 450 wide dialog runs from x 0 to 449 and its right and bottom edges stay
  // visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Handles closing through the window itself. Ignoring the event keeps the window open; otherwise
// QDialog's own handler calls reject for a visible dialog, which asks may_close once more and gets
// the same answer.
void UpdateDialog::closeEvent(QCloseEvent* event) {
  if (may_close())
    QDialog::closeEvent(event);
  else
    event->ignore();
}

}  // namespace halv
