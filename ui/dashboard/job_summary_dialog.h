#pragma once
// A frameless end-of-job summary: route, cargo, distance and duration, and the money from the
// gross pay through the deductions to the net income. It only reads the job log it is given;
// dragging anywhere that does not take the press itself moves it.
#include <QDialog>
#include <QPoint>
#include <QVariantMap>

class QLabel;
class QPushButton;

namespace halv {

class JobSummaryDialog : public QDialog {
  Q_OBJECT

 public:
  // `job_log`: a job journal (its "summary") with "from_city", "to_city" and "cargo" on top.
  explicit JobSummaryDialog(const QVariantMap& job_log, QWidget* parent = nullptr);

  QLabel* route_label = nullptr;
  QLabel* cargo_label = nullptr;
  QPushButton* close_button = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPoint drag_offset_;
};

}  // namespace halv
