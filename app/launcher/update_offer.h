#pragma once
// The update offer: each offer of the update checker opens a dialog of its own (modal), and
// the checker's download signals reach only the newest dialog, so that one finished download
// is installed once however many offers came.
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include "core/update_info.h"
#include "ui/update_dialog.h"

class QWidget;

namespace halv {

class UpdateChecker;


class UpdateOffer {
 public:
  UpdateOffer(UpdateChecker* checker, QWidget* parent);
  ~UpdateOffer();
  UpdateOffer(const UpdateOffer&) = delete;
  UpdateOffer& operator=(const UpdateOffer&) = delete;

  // GUI thread: the checker's update_available.
  void on_update_available(const UpdateInfo& info);
  // The update program started this run after an update that failed (the entry's
  // "--update-failed"): the window says so once it shows.
  static void note_failed_update();
  UpdateDialog* current_dialog() const { return current_; }

 private:
  UpdateChecker* checker_;
  QPointer<QWidget> parent_;
  QPointer<UpdateDialog> current_;
  QList<QMetaObject::Connection> download_connections_;
};

}  // namespace halv
