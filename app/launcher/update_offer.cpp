#include "app/launcher/update_offer.h"

#include "app/logging.h"
#include "core/update_checker.h"
#include "ui/update_dialog.h"

namespace halv {

UpdateOffer::UpdateOffer(UpdateChecker* checker, QWidget* parent) : checker_(checker), parent_(parent) {}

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
