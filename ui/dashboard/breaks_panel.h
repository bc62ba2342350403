#pragma once
// A stand-alone page for breaks and rests: six buttons asking for a break or rest of a fixed
// length, one that ends the running break, and the break state it is given. It only asks and
// shows; the main window's handlers start and end breaks through the recorder. The main window
// keeps it hidden and current; the dashboard's breaks tab is what the driver sees.
#include <QList>
#include <QVariantMap>
#include <QWidget>

#include "app/main_window_services.h"

class QLabel;
class QPushButton;

namespace halv {

class BreaksPanel : public QWidget, public BreaksPanelServices {
  Q_OBJECT

 public:
  explicit BreaksPanel(QWidget* parent = nullptr, const QString& icons_dir = QString());

  void update_break_state(const QVariantMap& break_state) override;
  void on_break_button_clicked(int minutes);

  QLabel* status_label = nullptr;
  QLabel* timer_label = nullptr;
  QLabel* since_break_value = nullptr;
  QLabel* required_value = nullptr;
  QPushButton* stop_button = nullptr;
  QList<QPushButton*> break_buttons;  // 15, 30, 45 min, 11h, 24h, 45h

 signals:
  void start_break_requested(int minutes);
  void stop_break_requested();
};

}  // namespace halv
