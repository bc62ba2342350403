#pragma once
// The events of one report (a day's events or a job's costs) in a window of their own. It is
// modal to the whole application but does not block its caller: `exec` shows it and returns,
// and the window stays until it is closed. It deletes itself when closed.
#include <QColor>
#include <QString>
#include <QVariantList>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace halv {

class ReportDetailsDialog : public QWidget {
  Q_OBJECT

 public:
  ReportDetailsDialog(const QString& title, const QVariantList& events, const QString& accent_colour,
                      QWidget* parent = nullptr);

  void exec();

  QPushButton* close_button = nullptr;

 private:
  QVBoxLayout* list_ = nullptr;
};

}  // namespace halv
