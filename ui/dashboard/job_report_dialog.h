#pragma once
// The post-job report of a delivered job: its basic figures, its costs with every fine, and
// the analyser's scores and comment, in three tabs. It only reads the report it is given.
#include <QDialog>
#include <QVariantMap>

class QPushButton;
class QTabWidget;

namespace halv {

class JobReportDialog : public QDialog {
  Q_OBJECT

 public:
  explicit JobReportDialog(const QVariantMap& report, QWidget* parent = nullptr);

  QTabWidget* tabs = nullptr;
  QPushButton* close_button = nullptr;

 private:
  QWidget* build_basic_tab(const QVariantMap& basic);
  QWidget* build_finance_tab(const QVariantMap& premium);
  QWidget* build_ai_tab(const QVariantMap& pro);
};

}  // namespace halv
