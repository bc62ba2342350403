#pragma once
// The administrator's time control tab: runs the plug-in's virtual game clock from 0.3x to
// 2.0x through the block's time-control region, and shows every second whether the plug-in is
// reachable, the game day and time and the control state. GUI thread only.
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QGroupBox;
class QTimer;

namespace halv {

class SDKReader;

class GameClockWidget : public QWidget {
  Q_OBJECT

 public:
  explicit GameClockWidget(QWidget* parent = nullptr);

  void update_time(int day, int hour, int minute);
  void set_running(bool running);
  // The texts again, in the current language.
  void retranslate();

  QLabel* title_label = nullptr;
  QLabel* note_label = nullptr;
  QLabel* day_label = nullptr;
  QLabel* time_label = nullptr;
  QLabel* state_label = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  int current_day = 1;
  int current_hour = 8;
  int current_minute = 0;
  bool running = false;

 signals:
  void start_requested();
  void stop_requested();
};

class TimeControlPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TimeControlPanel(QWidget* parent = nullptr);

  double current_multiplier() const { return current_multiplier_; }
  bool control_enabled() const { return control_enabled_; }
  // The description key name of a multiplier ("speed_normal" ...).
  static QString speed_key(double multiplier);

  GameClockWidget* clock_widget = nullptr;
  QLabel* title_label = nullptr;
  QLabel* description_label = nullptr;
  QGroupBox* status_group = nullptr;
  QLabel* connection_label = nullptr;
  QLabel* game_time_label = nullptr;
  QLabel* control_state_label = nullptr;
  QCheckBox* enable_checkbox = nullptr;
  QGroupBox* speed_group = nullptr;
  QLabel* slow_label = nullptr;
  QLabel* fast_label = nullptr;
  QSlider* speed_slider = nullptr;
  QLabel* multiplier_label = nullptr;
  QGroupBox* presets_group = nullptr;
  QList<QPushButton*> preset_buttons;
  QLabel* info_label = nullptr;
  QLabel* warning_label = nullptr;
  QTimer* status_timer = nullptr;

 public slots:
  void update_status();
  void on_slider_changed(int value);
  void set_multiplier(double multiplier);
  void on_enable_changed(int state);
  void retranslate();

 private:
  void build();
  void on_start_clock();
  void on_stop_clock();
  void refuse_start();
  void set_label(QLabel* label, const QString& text, const char* colour, const char* extra = "");

  SDKReader* reader_;
  double current_multiplier_ = 1.0;
  bool control_enabled_ = false;
  // Start Clock asked and the plug-in has not yet said whether it can pace the game's clock.
  bool start_unconfirmed_ = false;
};

}  // namespace halv
