#pragma once
// Presents one update offer, then the download's progress, the installation and errors with a
// retry. It decides nothing: the owner wires its two signals to the update checker.
#include "core/update_info.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace halv {

class UpdateDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UpdateDialog(const UpdateInfo& info, QWidget* parent = nullptr);

  bool is_downloading() const { return is_downloading_; }
  bool is_mandatory() const { return is_mandatory_; }
  // Below 1024 bytes "N B", below 1 MiB "N.N KB", else "N.N MB".
  static QString format_size(qint64 bytes);

  // For tests and owners that inspect the state.
  QLabel* status_label() const { return status_; }
  QProgressBar* progress_bar() const { return progress_; }
  QPushButton* update_button() const { return update_btn_; }
  QPushButton* later_button() const { return later_btn_; }
  QLabel* version_label() const { return version_label_; }

 signals:
  void update_accepted();
  void update_declined();

 public slots:
  void show_downloading(int percent = 0);
  void update_progress(int percent);
  void show_installing();
  void show_error(const QString& message);
  // A failure that trying again cannot mend (the offer cannot be installed here): the reason,
  // and one button that closes the dialog, also for a mandatory offer.
  void show_refused(const QString& message);
  // Esc and the close call land here: refused while a mandatory offer has no download running.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool may_close() const { return !is_mandatory_ || is_downloading_ || refused_; }

  UpdateInfo info_;
  bool is_downloading_ = false;
  bool is_mandatory_ = false;
  bool refused_ = false;
  QLabel* version_label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* update_btn_ = nullptr;
  QPushButton* later_btn_ = nullptr;
};

}  // namespace halv
