/*
 * Builds a modal dialog with one box per game and moves paths between its two text fields and the
 * application settings. The constructor creates both fields and then loads the stored paths into
 * them. Browsing and detection change a field's text but not the settings, so a path is stored
 * when the save button runs save_settings, and cancelling leaves the stored paths as they were.
 * The folder chooser and the message boxes go through dialog_hooks(), so they can be answered
 * without a user.
 */
#include "ui/pages/folders_dialog.h"

#include <algorithm>

#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings_manager.h"
#include "app/translations.h"
#include "core/profile_detection.h"
#include "platform/system.h"
#include "ui/pages/dialog_hooks.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_folders, "ui.pages.folders")

FoldersDialog::FoldersDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(get_tr(QStringLiteral("folders_dialog.window_title"), QStringLiteral("📁 Ustawienia Folderów")));
  setModal(true);
  setMinimumWidth(500);
  // The #SaveButton and #CancelButton rules match the object names given to the two buttons below;
  // a button whose name no longer matches falls back to the plain QPushButton look.
  setStyleSheet(QStringLiteral(
      "QDialog { background: #1a1a24; color: white; } QLabel { color: white; }"
      "QGroupBox { font-weight: bold; border: 2px solid rgba(76, 175, 80, 0.4); border-radius: 10px; margin-top: 12px;"
      " padding: 15px; background: rgba(26, 26, 36, 0.9); color: white; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 15px; padding: 0 5px; color: #4CAF50; }"
      "QLineEdit { background: rgba(30, 30, 40, 0.9); border: 2px solid rgba(100, 100, 120, 0.5); border-radius: 6px;"
      " padding: 8px; color: white; font-size: 12px; } QLineEdit:focus { border-color: rgba(76, 175, 80, 0.7); }"
      "QPushButton { background: rgba(76, 175, 80, 0.2); border: 2px solid rgba(76, 175, 80, 0.5); border-radius: 6px;"
      " padding: 8px 16px; font-weight: bold; color: #4CAF50; }"
      "QPushButton:hover { background: rgba(76, 175, 80, 0.3); border-color: rgba(76, 175, 80, 0.8); }"
      "QPushButton#SaveButton { background: rgba(76, 175, 80, 0.8); color: white; padding: 10px 30px; }"
      "QPushButton#SaveButton:hover { background: rgba(76, 175, 80, 1.0); }"
      "QPushButton#CancelButton { background: rgba(255, 100, 100, 0.2); border-color: rgba(255, 100, 100, 0.5);"
      " color: #ff6464; } QPushButton#CancelButton:hover { background: rgba(255, 100, 100, 0.3); }"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(15);
  auto* title =
      new QLabel(get_tr(QStringLiteral("folders_dialog.title"), QStringLiteral("📁 Ustawienia Folderów Gry")), this);
  QFont f(QStringLiteral("Segoe UI"), 14);
  f.setBold(true);
  title->setFont(f);
  title->setStyleSheet(QStringLiteral("color: #4CAF50; margin-bottom: 10px;"));
  layout->addWidget(title);
  auto* info = new QLabel(get_tr(QStringLiteral("folders_dialog.info"),
                                 QStringLiteral("Skonfiguruj ścieżki do folderów gry ETS2/ATS.\n"
                                                "System będzie automatycznie wykrywał aktywny profil.")),
                          this);
  info->setWordWrap(true);
  info->setStyleSheet(QStringLiteral("color: #888; font-size: 12px; margin-bottom: 15px;"));
  layout->addWidget(info);

  // Adds one game's box to the layout and returns its field, which the caller must keep because
  // load, save and detection work on it. The game string is both the ending of the detect button's
  // text and the key later passed to auto_detect.
  auto game_group = [&](const QString& heading, const QString& placeholder, const QString& game) {
    auto* box = new QGroupBox(heading, this);
    auto* col = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(box);
    field->setPlaceholderText(placeholder);
    // The whole example fits the field.
    field->setMinimumWidth(std::min(field->fontMetrics().horizontalAdvance(placeholder) + 24, 900));
    // The field's minimum width stops at 900 px: an example 400 px wide asks for 424, one 1000 px
    // wide gets 900 and may be cut. The tooltip still gives it whole.
    field->setToolTip(placeholder);
    auto* browse =
        new QPushButton(get_tr(QStringLiteral("folders_dialog.browse"), QStringLiteral("📂 Przeglądaj")), box);
    auto* detect =
        new QPushButton(get_tr(QStringLiteral("folders_dialog.detect"), QStringLiteral("🔍 Auto-wykryj ")) + game, box);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a path field
    // would then click one of them. Save and cancel are switched off below for the same reason.
    for (QPushButton* b : {browse, detect}) b->setAutoDefault(false);
    row->addWidget(field);
    row->addWidget(browse);
    col->addLayout(row);
    col->addWidget(detect);
    // The field pointer and the game string are captured by value, since the click comes long
    // after this lambda's parameters are gone. The field lives as long as the dialog that owns it.
    connect(browse, &QPushButton::clicked, this, [this, field, game] { browse_folder(field, game); });
    connect(detect, &QPushButton::clicked, this, [this, game] { auto_detect(game); });
    layout->addWidget(box);
    return field;
  };
  // The examples are the game's own documents folder, in this system's form.
  const auto example = [](platform::Game game) {
    return QDir::toNativeSeparators(QString::fromStdString(platform::game_documents_dir(game)));
  };
  // The path replaces %1 in the translated text, so each translation has to keep that marker for
  // the example to appear.
  ets2_ = game_group(QStringLiteral("🚛 Euro Truck Simulator 2"),
                     get_tr(QStringLiteral("folders_dialog.ets2_placeholder"),
                            QStringLiteral("Ścieżka do folderu ETS2 (np. %1)"))
                         .arg(example(platform::Game::ets2)),
                     QStringLiteral("ETS2"));
  ats_ = game_group(QStringLiteral("🇺🇸 American Truck Simulator"),
                    get_tr(QStringLiteral("folders_dialog.ats_placeholder"),
                           QStringLiteral("Ścieżka do folderu ATS (np. %1)"))
                        .arg(example(platform::Game::ats)),
                    QStringLiteral("ATS"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  save_ = new QPushButton(get_tr(QStringLiteral("folders_dialog.save"), QStringLiteral("💾 Zapisz")), this);
  save_->setObjectName(QStringLiteral("SaveButton"));
  cancel_ = new QPushButton(get_tr(QStringLiteral("folders_dialog.cancel"), QStringLiteral("❌ Anuluj")), this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  for (QPushButton* b : {save_, cancel_}) b->setAutoDefault(false);
  connect(save_, &QPushButton::clicked, this, &FoldersDialog::save_settings);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  // Comes after both game_group calls, because ets2_ and ats_ have no value until those return.
  load_settings();
}

// Overwrites whatever the fields hold. The default passed for a missing setting is an empty
// string, and an empty field shows its placeholder example.
void FoldersDialog::load_settings() {
  ets2_->setText(get_settings().get(QStringLiteral("folders.ets2_path"), QString()).toString());
  ats_->setText(get_settings().get(QStringLiteral("folders.ats_path"), QString()).toString());
}

// Surrounding spaces are dropped, so " /games/ets2 " is stored as "/games/ets2". An emptied field
// stores an empty path, which is how a folder is unset.
void FoldersDialog::save_settings() {
  const QString ets2_path = ets2_->text().trimmed();
  const QString ats_path = ats_->text().trimmed();
  get_settings().set(QStringLiteral("folders.ets2_path"), ets2_path);
  get_settings().set(QStringLiteral("folders.ats_path"), ats_path);
  qCInfo(lc_folders).noquote() << "[FOLDERS] Saved paths: ETS2=" + ets2_path + ", ATS=" + ats_path;
  // Both settings are written before this box opens. The dialog is the box's parent and is
  // accepted after the hook returns, so it is still open behind the message.
  dialog_hooks().message(
      this, QMessageBox::Information, get_tr(QStringLiteral("folders_dialog.saved_title"), QStringLiteral("Zapisano")),
      get_tr(QStringLiteral("folders_dialog.saved"), QStringLiteral("Ustawienia folderów zostały zapisane.")));
  accept();
}

// The chooser starts at the path already in the field, or at Documents under the home directory
// when the field is empty. A cancelled chooser returns nothing and the field keeps its text.
void FoldersDialog::browse_folder(QLineEdit* field, const QString& game) {
  const QString start = field->text().isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : field->text();
  if (const auto chosen = dialog_hooks().folder(
          this, get_tr(QStringLiteral("folders_dialog.choose"), QStringLiteral("Wybierz folder ")) + game, start))
    field->setText(*chosen);
}

// On success the game's field takes the detected path, replacing what was typed; on failure the
// field is untouched and a warning lists the places tried. The comparison is with "ETS2" alone, so
// a call with another string fills the ATS field.
void FoldersDialog::auto_detect(const QString& game) {
  const auto detected = SteamDetector::detect_game_documents_path(game);
  if (detected) {
    (game == QLatin1String("ETS2") ? ets2_ : ats_)->setText(*detected);
    // The two-argument arg() fills %1 and %2 in one pass, so a percent sign followed by a digit
    // inside the path is not taken for a marker.
    dialog_hooks().message(
        this, QMessageBox::Information,
        get_tr(QStringLiteral("folders_dialog.found_title"), QStringLiteral("Znaleziono")),
        get_tr(QStringLiteral("folders_dialog.found"), QStringLiteral("Folder %1 został wykryty:\n%2"))
            .arg(game, *detected));
    qCInfo(lc_folders).noquote() << QStringLiteral("[FOLDERS] Auto-detected %1: %2").arg(game, *detected);
    return;
  }
  // The places looked at on this system for this game, as they are named here.
  QStringList searched;
  // Each candidate becomes one line of the warning, such as "- /home/x/Documents", with the
  // separators of the running system.
  for (const QString& folder : SteamDetector::documents_candidates(game))
    searched << "- " + QDir::toNativeSeparators(folder);
  dialog_hooks().message(this, QMessageBox::Warning,
                         get_tr(QStringLiteral("folders_dialog.not_found_title"), QStringLiteral("Nie znaleziono")),
                         get_tr(QStringLiteral("folders_dialog.not_found"),
                                QStringLiteral("Nie udało się automatycznie wykryć folderu %1.\n"
                                               "Proszę wskazać folder ręcznie.\n\n"
                                               "Sprawdzono:\n%2"))
                             .arg(game, searched.join('\n')));
  qCWarning(lc_folders).noquote() << "[FOLDERS] Could not auto-detect" << game;
}

}  // namespace halv
