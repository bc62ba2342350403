/*
 * Declares the overlay's composite panels, all built on BaseOverlayWidget with the same
 * constructor shape. Telemetry enters through update_data, a language change through retranslate
 * and a resize through on_scaled, and each panel answers by changing labels and bars it holds as
 * members. Panels with options also override the get and apply settings pair, and those that track
 * colours as text react to the colour mode. The job panels carry a timer beside telemetry for
 * their real-time part.
 */
#pragma once
// The composite overlay panels. Each keeps the last telemetry it drew and redraws from it after
// a colour-mode or language change; options live per widget id in the panels' store.
#include <array>
#include <optional>

#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/overlay/base_widget.h"

namespace halv::overlay::widgets {

class ClockWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  // The three parameters, in this order, are what make<W>() in register_panels.cpp passes on, so a
  // registered panel whose constructor differs no longer compiles there.
  ClockWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;
  QString _format_time(int hour, int minute, int second) const;

  // The options are plain public members with usable starting values, so the panel can draw before
  // any stored settings are applied. The modes are free text, so the compiler does not catch a
  // misspelt one.
  QString clock_mode = QStringLiteral("both");
  QString time_format = QStringLiteral("24h");
  bool show_seconds = true;
  QLabel *icon = nullptr, *title = nullptr, *real_time = nullptr, *real_caption = nullptr, *game_time = nullptr,
         *game_caption = nullptr;

 private:
  QVBoxLayout* layout_ = nullptr;
};

class StatusWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  StatusWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void on_text_color_mode_changed(const QString& mode) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;

  QString speed_unit = QStringLiteral("kmh");
  // A member and not a local, so the state carries over from one telemetry update to the next; it
  // starts unlatched.
  bool limit_latched = false;
  QString speed_color;  // the digits' current colour
  QString marker_color;
  QLabel *icon = nullptr, *title = nullptr, *speed = nullptr, *unit = nullptr, *marker = nullptr;

 private:
  QVBoxLayout* layout_ = nullptr;
};

class DamageWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  // Keeps the widgets of one row together with its key and caption, so draw_row can serve any part
  // from a Row reference and a number. The pointers stay null until the row is built.
  struct Row {
    QWidget* container = nullptr;
    QLabel* caption = nullptr;
    QString key, default_caption;
    QLabel* percent = nullptr;
    QProgressBar* bar = nullptr;
    QString color;
  };
  DamageWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void on_text_color_mode_changed(const QString& mode) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;

  bool show_vehicle = true, show_trailer = true, show_cargo = true;
  int warning_threshold = 10;
  QLabel* title = nullptr;
  // The length is part of the type: another part needs a larger number here as well as its own
  // row, and the order has to stay in step with code that picks a row by index.
  std::array<Row, 6> rows;  // engine, transmission, chassis, cabin, trailer, cargo

 private:
  void draw_row(Row& row, double p);
  QVBoxLayout* layout_ = nullptr;
  int update_count_ = 0;
};

// Combines telemetry with a blink timer of its own, so the warning can change between two updates.
// The readings it works from are kept as members for that reason as well as for redrawing.
class FuelWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  FuelWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void on_text_color_mode_changed(const QString& mode) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;
  void _blink();  // one tick of the blink timer

  bool show_percentage = true, show_liters = true, show_range = true;
  int low_fuel_warning = 20;
  double max_fuel_seen = 0.0;
  // An empty optional means no reading, which is different from 0.0, a real reading of an empty
  // tank. Test for a value before using one of these.
  std::optional<double> last_amount, last_capacity, last_percent, last_range;
  int invalid_count = 0;
  bool warning_flag = true;
  QTimer blink_timer;
  // What the last refresh worked with (for looking at from tests and logs).
  double shown_capacity = 0, shown_percent = 0, shown_range = 0;
  QString litres_color;
  QLabel *icon = nullptr, *title = nullptr, *litres = nullptr, *range = nullptr, *warning = nullptr;

 private:
  QVBoxLayout* layout_ = nullptr;
  // Both flags outlive a single update, so a condition that lasts over many snapshots need not be
  // reported for each of them.
  bool said_no_data_ = false, said_zero_ = false;
};

class JobHeaderWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  JobHeaderWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;
  void _update_real_time();

  // Held by value, so the timer dies with the panel and cannot fire for a destroyed one. A QTimer
  // does nothing until it is started.
  QTimer arrival_clock;
  QLabel *cities = nullptr, *remaining = nullptr, *arrival = nullptr, *no_job = nullptr;

 private:
  // Takes no arguments, unlike JobProgressWidget::fit_to_height, which is handed the scale. Texts
  // can therefore be fitted again after a change of wording, from the scale kept in scale_ratio_,
  // which is 1.0 before the first on_scaled.
  void fit_texts();

  QVBoxLayout* layout_ = nullptr;
  double scale_ratio_ = 1.0;  // the panel's scale as last given to on_scaled
};

class JobProgressWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  struct Row {
    QWidget* container = nullptr;
    QLabel* name = nullptr;
    QString key, default_name;
    QLabel* value = nullptr;
  };
  JobProgressWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;
  void _update_real_time();

  QTimer arrival_clock;
  QLabel *icon = nullptr, *title = nullptr, *no_job = nullptr;
  // The rows have a container and a layout of their own, apart from the no_job label, so they can
  // be shown or hidden as one block.
  QWidget* details = nullptr;
  std::array<Row, 5> rows;  // cargo, mass, to destination, driven, arrival

 private:
  void fit_to_height(double scale_ratio);
  QVBoxLayout* layout_ = nullptr;
  QVBoxLayout* details_layout_ = nullptr;
};

class WorkTimerWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  struct Section {
    QWidget* container = nullptr;
    QLabel* title = nullptr;
    QString key, default_title, color;
    QLabel* time = nullptr;
    QProgressBar* bar = nullptr;
    QString bar_color;
    QLabel* icon = nullptr;
    QBoxLayout* row = nullptr;  // title and time side by side, or the time below
  };
  WorkTimerWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void on_text_color_mode_changed(const QString& mode) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;
  // Static, so it depends on no panel state. Nothing is a possible answer, while update_timer
  // takes a plain int, so a caller has to settle the empty case first.
  static std::optional<int> _normalize_limit_minutes(const QVariant& value);
  // Returns a plain number, so the case of uptime_source having no answer must be settled inside.
  // That source is one function shared by all instances, and calling an empty std::function
  // throws, so it has to be tested or set before use.
  qint64 _get_computer_time_seconds();

  // Seconds since the system started, or nothing where it cannot say; tests replace it.
  static inline std::function<std::optional<qint64>()> uptime_source;

  bool show_daily_limits = true, show_weekly_limits = false, color_coding = true;
  std::array<Section, 4> sections;  // work, drive, time to break, computer

 private:
  void update_timer(Section& s, qint64 current, int limit, bool countdown, qint64 remaining);
  void set_bar_color(Section& s, const QString& color);
  void fit_rows();
  QVBoxLayout* layout_ = nullptr;
  // Keeping the size from before fitting lets fit_rows start from the full size each time;
  // starting from an already reduced font, repeated fits could only make the text smaller.
  double time_pt_ = 11.0;  // the time labels' size as scaled, before fitting
  std::optional<QDateTime> first_reading_;
};

// Has the constructor that make<W>() needs, but register_overlay_panels leaves it out, so it has
// to be created directly.
class BreaksWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  BreaksWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  void retranslate() override;
  void update_data(const QVariantMap& telemetry) override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;

  QVariantMap last_break_state;
  QLabel *icon = nullptr, *title = nullptr, *driving = nullptr, *driving_caption = nullptr, *required = nullptr,
         *required_caption = nullptr, *status = nullptr;
  QProgressBar* progress = nullptr;
  QString driving_color, required_color, status_color;

 private:
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace halv::overlay::widgets
