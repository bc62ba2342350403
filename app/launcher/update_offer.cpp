#include "app/launcher/update_offer.h"

#include <QTimer>

#include "app/logging.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "core/update_checker.h"
#include "ui/update_dialog.h"

namespace halv {

namespace {
bool g_update_failed = false;
}  // namespace

void UpdateOffer::note_failed_update() { g_update_failed = true; }

UpdateOffer::UpdateOffer(UpdateChecker* checker, QWidget* parent) : checker_(checker), parent_(parent) {
  if (!g_update_failed || !parent) return;
  g_update_failed = false;
  // After the window has shown (the launcher shows it once the loop runs).
  QTimer::singleShot(1500, parent, [] {
    const QString notice = get_tr(QStringLiteral("update_errors.not_installed"),
                                  QStringLiteral("Aktualizacja nie została zainstalowana: program działa w dotychczasowej "
                                                 "wersji. Szczegóły: ~/.halvesta_pro/updater.log"));
    qCWarning(lc_callbacks).noquote() << "[UPDATE] The last update was not installed: " + notice;
    get_notifications().show_warning(notice, 15000);
  });
}

UpdateOffer::~UpdateOffer() {
  for (const QMetaObject::Connection& c : download_connections_) QObject::disconnect(c);
}

void UpdateOffer::on_update_available(const UpdateInfo& info) {
  qCInfo(lc_callbacks).noquote() << "[LAUNCHER] Update available: v" + info.version.value_or(QString());
  auto* dialog = new UpdateDialog(info, parent_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Modal: a mandatory update is answered before the window is used again. Shown, not run in
  // a loop of its own, so the checker's slot returns at once.
  dialog->setWindowModality(Qt::ApplicationModal);
  current_ = dialog;
  UpdateChecker* checker = checker_;
  QPointer<UpdateDialog> guarded_dialog(dialog);
  // Accepting an offer downloads that offer; the newest dialog shows the progress.
  QObject::connect(dialog, &UpdateDialog::update_accepted, dialog, [this, checker, info] {
    if (current_) current_->show_downloading();
    if (checker) checker->download_update(info);
  });
  for (const QMetaObject::Connection& c : download_connections_) QObject::disconnect(c);
  download_connections_.clear();
  if (checker) {
    download_connections_ << QObject::connect(checker, &UpdateChecker::download_progress, dialog,
                                              &UpdateDialog::update_progress);
    // The installation does not depend on the dialog still being open.
    download_connections_ << QObject::connect(checker, &UpdateChecker::download_finished, checker,
                                              [checker, guarded_dialog](const QString& path) {
                                                if (guarded_dialog) guarded_dialog->show_installing();
                                                checker->install_update(path);
                                              });
    download_connections_ << QObject::connect(checker, &UpdateChecker::download_error, dialog,
                                              &UpdateDialog::show_error);
    download_connections_ << QObject::connect(checker, &UpdateChecker::update_refused, dialog,
                                              &UpdateDialog::show_refused);
  }
  dialog->show();
}

}  // namespace halv
