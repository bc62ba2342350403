#pragma once
// Where the two games keep their documents folders: typed, browsed or found automatically,
// kept in the application's JSON settings under "folders".
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace halv {

class FoldersDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FoldersDialog(QWidget* parent = nullptr);
  void load_settings();
  void save_settings();
  void browse_folder(QLineEdit* field, const QString& game);
  void auto_detect(const QString& game);

  QLineEdit* ets2_field() const { return ets2_; }
  QLineEdit* ats_field() const { return ats_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  QLineEdit* ets2_;
  QLineEdit* ats_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace halv
