/*
 * Shows a game clock with start and stop buttons beside a speed slider and presets, and passes the
 * chosen multiplier to the shared SDK reader while control is on. A slider move updates the
 * multiplier and its label, and a preset works by moving the slider. A timer reads the reader's
 * status once a second, refreshes the labels and the clock face, and settles a start that is still
 * unconfirmed. Two flags tie this together: control_enabled_ decides whether speed changes are
 * sent on, and start_unconfirmed_ whether a poll may still take the start back.
 */
#include "ui/admin/time_control_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/notifications.h"
#include "app/translations.h"
#include "core/sdk_reader.h"
#include "ui/dashboard/quiet_updates.h"

namespace halv {

namespace {

// Two categories, so that button presses on the clock and the panel's dealings with the reader can
// be filtered apart in the log.
Q_LOGGING_CATEGORY(lc_time_control, "ui.admin.time_control")
Q_LOGGING_CATEGORY(lc_game_clock, "ui.admin.game_clock")

QString k(const char* name) { return QStringLiteral("ui.time_control_legacy.") + name; }

// The name is the last part of a translation key, not a text to show; k() adds the prefix.
struct Preset {
  const char* name;
  double value;
  const char* colour;
};
// Keep the values between 0.3 and 2.0 and in whole tenths, as the slider cannot show others. A
// preset of 0.25 would put the slider at its lower end, 0.3, while set_multiplier sent 0.25 to the
// reader.
constexpr Preset kPresets[] = {{"preset_very_slow", 0.3, "#ff6666"},
                               {"preset_slow", 0.5, "#ff8844"},
                               {"preset_normal", 1.0, "#00ff88"},
                               {"preset_fast", 1.5, "#ffaa00"},
                               {"preset_max", 2.0, "#ff4444"}};

const char* kGroupStyle =
    "QGroupBox { font-weight: bold; border: 1px solid #3a3a3a; border-radius: 5px; margin-top: 10px; "
    "padding-top: 10px; } QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 3px; }";

// Pads to two digits with zeros, so 7 becomes "07" and 12 stays "12".
QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar('0')); }

// English text for a key that has no translation. The keys must match those returned by speed_key;
// the last line serves speed_very_fast and would also catch a key added there but forgotten here.
QString speed_default(const QString& key) {
  if (key == "speed_very_slow") return "Very Slow";
  if (key == "speed_slow") return "Slow";
  if (key == "speed_normal") return "Normal";
  if (key == "speed_fast") return "Fast";
  return "Very Fast";
}

QString clock_button_style(const char* base, const char* hover, const char* pressed) {
  return QStringLiteral(
             "QPushButton { background-color: %1; color: white; font-weight: bold; font-size: 14px; "
             "border-radius: 5px; } QPushButton:hover { background-color: %2; } QPushButton:pressed { "
             "background-color: %3; } QPushButton:disabled { background-color: #3a3a3a; color: #666666; }")
      .arg(base, hover, pressed);
}

}  // namespace

// Creates most labels and the buttons without text and calls retranslate() once they all exist, so
// the first texts and a later change of language take the same path.
GameClockWidget::GameClockWidget(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(10);
  auto centred = [&](const QString& text, const QFont& font, const QString& style) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    label->setStyleSheet(style);
    return label;
  };
  QFont bold14("Arial", 14);
  bold14.setBold(true);
  title_label = centred(QString(), bold14, "color: #00d4ff;");
  layout->addWidget(title_label);
  QFont bold16("Arial", 16);
  bold16.setBold(true);
  day_label = centred(QString(), bold16, "color: #ffaa00; margin-top: 10px;");
  layout->addWidget(day_label);
  QFont bold48("Arial", 48);
  bold48.setBold(true);
  // A placeholder for the build: retranslate() below overwrites it through update_time with the
  // stored hour and minute.
  time_label = centred("08:00", bold48,
                       "color: #00ff88; background-color: #1a1a1a; border: 2px solid #3a3a3a; border-radius: "
                       "10px; padding: 20px; margin-top: 10px; margin-bottom: 10px;");
  layout->addWidget(time_label);
  state_label = centred(QString(), QFont("Arial", 12), "color: #888888;");
  layout->addWidget(state_label);
  auto* row = new QHBoxLayout;
  start_btn = new QPushButton(this);
  start_btn->setFixedHeight(40);
  start_btn->setStyleSheet(clock_button_style("#00aa00", "#00cc00", "#008800"));
  stop_btn = new QPushButton(this);
  stop_btn->setFixedHeight(40);
  stop_btn->setStyleSheet(clock_button_style("#aa0000", "#cc0000", "#880000"));
  stop_btn->setEnabled(false);
  row->addWidget(start_btn);
  row->addWidget(stop_btn);
  layout->addLayout(row);
  auto* note = note_label = new dashboard::MeasuredLabel(this);
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  note->setStyleSheet("color: #888888; font-size: 10px; margin-top: 10px;");
  layout->addWidget(note);
  layout->addStretch();
  retranslate();
  // The click just reports the wish. The widget does not switch itself to running; that happens
  // when the panel calls set_running, so after a refused start the buttons still show a stopped
  // clock.
  connect(start_btn, &QPushButton::clicked, this, [this] {
    qCInfo(lc_game_clock).noquote() << "[GAME-CLOCK] Start requested";
    emit start_requested();
  });
  connect(stop_btn, &QPushButton::clicked, this, [this] {
    qCInfo(lc_game_clock).noquote() << "[GAME-CLOCK] Stop requested";
    emit stop_requested();
  });
}

// Stores the values besides showing them, because retranslate() needs them to draw the same moment
// in another language. A call with 2, 7, 5 shows "Day 2" and "07:05". The values are not checked
// here; the caller passes them in range.
void GameClockWidget::update_time(int day, int hour, int minute) {
  current_day = day;
  current_hour = hour;
  current_minute = minute;
  // This text uses Qt's %1 marker, unlike the panel's texts with {day}, so a translation of this
  // key must contain %1 for the number to appear.
  day_label->setText(get_tr(QStringLiteral("game_clock.day"), QStringLiteral("Day %1")).arg(day));
  time_label->setText(two(hour) + ":" + two(minute));
}

// Sets the text, the colour and both buttons from one value, so exactly one of start and stop can
// be pressed at a time.
void GameClockWidget::set_running(bool value) {
  running = value;
  state_label->setText(value ? get_tr(QStringLiteral("game_clock.running"), QStringLiteral("▶️ Running"))
                             : get_tr(QStringLiteral("game_clock.stopped"), QStringLiteral("⏹️ Stopped")));
  state_label->setStyleSheet(value ? "color: #00ff88;" : "color: #888888;");
  start_btn->setEnabled(!value);
  stop_btn->setEnabled(value);
}

void GameClockWidget::retranslate() {
  title_label->setText(get_tr(QStringLiteral("game_clock.title"), QStringLiteral("🕐 Game Clock (1:10 sec)")));
  start_btn->setText(get_tr(QStringLiteral("game_clock.start"), QStringLiteral("▶️ Start Clock")));
  stop_btn->setText(get_tr(QStringLiteral("game_clock.stop"), QStringLiteral("⏹️ Stop Clock")));
  note_label->setText(
      get_tr(QStringLiteral("game_clock.note"),
             QStringLiteral("ℹ️ 1 real second = 10 game seconds\nClock syncs with game every second")));
  // Both calls pass in the stored state: nothing changes except the language of the day and state
  // lines.
  update_time(current_day, current_hour, current_minute);
  set_running(running);
}

// ---------------------------------------------------------------------------------------------

TimeControlPanel::TimeControlPanel(QWidget* parent) : QWidget(parent), reader_(&get_sdk_reader()) {
  // retranslate() uses the widgets that build() makes on the next line, so this relies on no
  // language change being signalled in between.
  connect(&get_language_manager(), &LanguageManager::language_changed, this, [this] { retranslate(); });
  build();
  // A child of the panel, so it stops when the panel is destroyed. The first reading comes one
  // second after construction; until then the labels show the texts written by build().
  status_timer = new QTimer(this);
  status_timer->setInterval(1000);
  connect(status_timer, &QTimer::timeout, this, &TimeControlPanel::update_status);
  status_timer->start();
  // Possible only after build(), which creates clock_widget.
  connect(clock_widget, &GameClockWidget::start_requested, this, &TimeControlPanel::on_start_clock);
  connect(clock_widget, &GameClockWidget::stop_requested, this, &TimeControlPanel::on_stop_clock);
  qCInfo(lc_time_control).noquote() << "[TIME-CONTROL] Game clock connected";
}

// Replaces the label's whole style sheet, so anything set on it earlier is lost. Rules that must
// survive go into extra, which is appended after the colour.
void TimeControlPanel::set_label(QLabel* label, const QString& text, const char* colour, const char* extra) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: %1;%2").arg(colour, extra));
}

// Builds the clock on the left and the controls on the right, with a stretch of 1 to 2, so the
// clock gets about a third of the width. Labels with longer texts are created empty and filled
// together at the end.
void TimeControlPanel::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 10, 10, 10);
  outer->setSpacing(10);
  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  clock_widget = new GameClockWidget(this);
  row->addWidget(clock_widget, 1);
  auto* column = new QVBoxLayout;
  row->addLayout(column, 2);
  outer->addLayout(row);
  outer->addStretch();

  title_label = new QLabel(get_tr(k("title"), "⏱️ Halv Time Control"), this);
  QFont title_font("Arial", 14);
  title_font.setBold(true);
  title_label->setFont(title_font);
  title_label->setStyleSheet("color: #00d4ff;");
  column->addWidget(title_label);

  description_label = new dashboard::MeasuredLabel(this);
  description_label->setWordWrap(true);
  description_label->setStyleSheet("color: #aaaaaa; font-size: 11px; margin-bottom: 10px;");
  column->addWidget(description_label);

  status_group = new QGroupBox(this);
  status_group->setStyleSheet(kGroupStyle);
  auto* status_layout = new QVBoxLayout(status_group);
  connection_label = new QLabel(status_group);
  set_label(connection_label, get_tr(k("conn_not_connected"), "🔌 Not connected"), "#ff8888");
  game_time_label =
      new QLabel(get_tr(QStringLiteral("game_clock.game_time_none"), QStringLiteral("Game Time: --:--")), status_group);
  game_time_label->setFont(QFont("Arial", 12));
  game_time_label->setStyleSheet("color: #ffffff;");
  control_state_label = new QLabel(status_group);
  set_label(control_state_label, get_tr(k("control_inactive"), "Control: Inactive"), "#888888");
  status_layout->addWidget(connection_label);
  status_layout->addWidget(game_time_label);
  status_layout->addWidget(control_state_label);
  column->addWidget(status_group);

  enable_checkbox = new QCheckBox(this);
  enable_checkbox->setStyleSheet(
      "QCheckBox { color: white; font-size: 12px; font-weight: bold; } QCheckBox::indicator { width: 18px; "
      "height: 18px; border: 2px solid #3a3a3a; border-radius: 3px; background-color: #1a1a1a; } "
      "QCheckBox::indicator:checked { border: 2px solid #00d4ff; background-color: #00d4ff; }");
  connect(enable_checkbox, &QCheckBox::stateChanged, this, &TimeControlPanel::on_enable_changed);
  column->addWidget(enable_checkbox);

  speed_group = new QGroupBox(this);
  speed_group->setStyleSheet(kGroupStyle);
  auto* speed_layout = new QVBoxLayout(speed_group);
  auto* ends = new QHBoxLayout;
  slow_label = new QLabel(speed_group);
  fast_label = new QLabel(speed_group);
  ends->addWidget(slow_label);
  ends->addStretch();
  ends->addWidget(fast_label);
  speed_layout->addLayout(ends);
  speed_slider = new QSlider(Qt::Horizontal, speed_group);
  // QSlider holds whole numbers, so it counts tenths: 3 to 20 stands for 0.3x to 2.0x.
  speed_slider->setRange(3, 20);
  // Set before the signal is connected, because on_slider_changed writes to multiplier_label,
  // which is created further down.
  speed_slider->setValue(10);
  speed_slider->setTickPosition(QSlider::TicksBelow);
  speed_slider->setTickInterval(1);
  connect(speed_slider, &QSlider::valueChanged, this, &TimeControlPanel::on_slider_changed);
  speed_layout->addWidget(speed_slider);
  multiplier_label = new QLabel(speed_group);
  QFont multiplier_font("Arial", 12);
  multiplier_font.setBold(true);
  multiplier_label->setFont(multiplier_font);
  multiplier_label->setAlignment(Qt::AlignCenter);
  multiplier_label->setStyleSheet("color: #00ff88;");
  // Written by hand, since no slider signal has run yet. It has to agree with the starting value
  // of 10, which is 1.0x and falls in the normal range.
  multiplier_label->setText(get_tr(k("current_speed"), "Current: {speed}x ({desc})")
                                .replace("{speed}", "1.0")
                                .replace("{desc}", get_tr(k("speed_normal"), "Normal")));
  speed_layout->addWidget(multiplier_label);
  column->addWidget(speed_group);

  presets_group = new QGroupBox(this);
  presets_group->setStyleSheet(kGroupStyle);
  auto* presets_layout = new QHBoxLayout(presets_group);
  for (const Preset& p : kPresets) {
    const QString key = k(p.name);
    auto* button = new QPushButton(get_tr(key, QString::number(p.value, 'f', 1) + "x"), presets_group);
    // Keeps the full key on the button, so retranslate() can look up its text again without
    // knowing which preset it belongs to.
    button->setProperty("trans_key", key);
    button->setFixedHeight(50);
    // The single colour fills each %1: the text, the border under the mouse and the background
    // while pressed.
    button->setStyleSheet(QStringLiteral(
                              "QPushButton { background-color: #2a2a2a; border: 1px solid #3a3a3a; border-radius: 5px; "
                              "font-size: 11px; color: %1; } QPushButton:hover { background-color: #3a3a3a; border: "
                              "1px solid %1; } QPushButton:pressed { background-color: %1; color: black; }")
                              .arg(p.colour));
    // The lambda takes its own copy of the number rather than a reference to the loop variable.
    const double value = p.value;
    connect(button, &QPushButton::clicked, this, [this, value] { set_multiplier(value); });
    presets_layout->addWidget(button);
    preset_buttons << button;
  }
  column->addWidget(presets_group);

  info_label = new dashboard::MeasuredLabel(this);
  info_label->setWordWrap(true);
  info_label->setStyleSheet("color: #888888; font-size: 10px;");
  column->addWidget(info_label);
  warning_label = new dashboard::MeasuredLabel(this);
  warning_label->setWordWrap(true);
  warning_label->setStyleSheet("color: #ff8800; font-size: 10px;");
  column->addWidget(warning_label);

  // The texts from here to the end are repeated in retranslate(), so a changed key or fallback
  // must be changed in both places to look the same after a language switch.
  description_label->setText(get_tr(k("description"),
                                    "Control game clock speed without affecting physics.\nSlower time = more real "
                                    "time before breaks are needed."));
  status_group->setTitle(get_tr(k("status_group"), "Status"));
  enable_checkbox->setText(get_tr(k("enable_checkbox"), "Enable Halv Time Control"));
  speed_group->setTitle(get_tr(k("speed_group"), "Time Speed"));
  slow_label->setText(get_tr(k("slow"), "0.3x (Slow)"));
  fast_label->setText(get_tr(k("fast"), "2.0x (Fast)"));
  presets_group->setTitle(get_tr(k("presets_group"), "Presets"));
  info_label->setText(get_tr(k("info_text"),
                             "ℹ️ Default ETS2 time: 1:19 (1 real minute = 19 game minutes)\n• 0.5x → 1:9.5 (2x more "
                             "real time before breaks)\n• 0.3x → 1:5.7 (3x more real time before breaks)"));
  warning_label->setText(get_tr(k("warning_text"), "⚠️ Requires game_time offset in memory_offsets.json"));
}

// Sorts a multiplier into one of five ranges, each upper limit belonging to the next range: 0.4 is
// very slow, 0.5 is slow, 1.2 is fast and 1.8 is very fast. With these limits the five presets
// fall into five different ranges.
QString TimeControlPanel::speed_key(double m) {
  if (m < 0.5) return "speed_very_slow";
  if (m < 0.8) return "speed_slow";
  if (m < 1.2) return "speed_normal";
  if (m < 1.8) return "speed_fast";
  return "speed_very_fast";
}

// Turns tenths into a multiplier, stores it and rewrites the label: 15 gives 1.5 and "Current:
// 1.5x (Fast)". The value is kept even while control is off, because a later start or tick of the
// checkbox uses it.
void TimeControlPanel::on_slider_changed(int value) {
  current_multiplier_ = value / 10.0;
  const QString key = speed_key(current_multiplier_);
  const QString desc = get_tr(QStringLiteral("ui.time_control_legacy.") + key, speed_default(key));
  multiplier_label->setText(get_tr(k("current_speed"), "Current: {speed}x ({desc})")
                                .replace("{speed}", QString::number(current_multiplier_, 'f', 1))
                                .replace("{desc}", desc));
  // While control is off the reader is not told, so moving the slider then has no effect on the
  // game.
  if (control_enabled_) reader_->set_halv_time_multiplier(current_multiplier_);
}

// Used by the presets. Moving the slider runs on_slider_changed at once, which updates the stored
// multiplier and the label, so neither is touched here.
void TimeControlPanel::set_multiplier(double multiplier) {
  // The cast cuts off decimals, so a product a hair under a whole number, such as
  // 2.9999999999999996, would lose a full step; the tiny addition prevents that. 1.5 gives 15. The
  // slider limits the result to its range.
  speed_slider->setValue(static_cast<int>(multiplier * 10 + 1e-9));
  // A slider that already stands on the value emits no signal, and then this is the one place that
  // sends it. When the slider did move, the reader gets the same value twice.
  if (control_enabled_) {
    reader_->set_halv_time_multiplier(multiplier);
    qCInfo(lc_time_control).noquote() << QStringLiteral("[TIME-CONTROL] Set multiplier to %1x").arg(multiplier);
  }
}

void TimeControlPanel::on_enable_changed(int state) {
  // A half-checked box would count as off, since the comparison is with the fully checked state.
  control_enabled_ = state == Qt::Checked;
  if (control_enabled_) {
    // A block that no running game reads takes no request: the next game would start with it.
    if (reader_->is_game_there() && reader_->enable_halv_time_control(current_multiplier_)) {
      qCInfo(lc_time_control).noquote() << QStringLiteral("[TIME-CONTROL] Enabled with multiplier %1x").arg(current_multiplier_);
    } else {
      qCWarning(lc_time_control).noquote() << "[TIME-CONTROL] Failed to enable";
    }
  } else if (reader_->disable_halv_time_control()) {
    qCInfo(lc_time_control).noquote() << "[TIME-CONTROL] Disabled";
  }
}

namespace {

// The plug-in has looked for the game's clock and said it is not there (its error stays in the
// block after the request is switched off, so a second start is refused before writing).
bool clock_not_found(const QVariantMap& status) {
  // Both halves are needed. No offset and no error means the plug-in has not reported yet, which
  // must not block a start; update_status settles that case later. Keys absent from the map read
  // as false and as an empty string, so they count as not reported too.
  return !status.value("offset_found").toBool() && !status.value("last_error").toString().isEmpty();
}

}  // namespace

// Logs and tells the user but changes no state. on_start_clock calls it before any flag is set;
// update_status has to undo the start itself before calling it.
void TimeControlPanel::refuse_start() {
  qCCritical(lc_time_control).noquote() << "[TIME-CONTROL] Failed to enable Halv Time Control in DLL";
  get_notifications().show_error(get_tr(k("error_start"),
                                        "Nie można włączyć kontroli czasu - sprawdź czy gra jest uruchomiona"));
}

void TimeControlPanel::on_start_clock() {
  // A block no game reads takes no request; a game whose clock the plug-in already failed to
  // find cannot be paced, so neither is asked.
  const auto status = reader_->is_game_there() ? reader_->get_halv_time_status() : std::nullopt;
  // The order matters: the status is read through the optional only after it is known to exist,
  // and the enable request comes last, so it is not sent when an earlier test has already failed.
  if (!status || clock_not_found(*status) || !reader_->enable_halv_time_control(current_multiplier_)) {
    // Leaves the flags and the clock widget as they were, so a refused start needs no clean-up.
    refuse_start();
    return;
  }
  control_enabled_ = true;
  // The status was read before the request. If the offset was already known then, the start counts
  // as confirmed at once; otherwise the next polls wait for the offset or for an error.
  start_unconfirmed_ = !status->value("offset_found").toBool();
  clock_widget->set_running(true);
  qCInfo(lc_time_control).noquote() << QStringLiteral("[TIME-CONTROL] Started with multiplier %1x").arg(current_multiplier_);
}

// Ends a pending start too, so a late error from the plug-in cannot bring up the start message
// after the user has stopped. The result of the disable call is not used: the clock shows as
// stopped whether or not the reader accepted it.
void TimeControlPanel::on_stop_clock() {
  start_unconfirmed_ = false;
  control_enabled_ = false;
  clock_widget->set_running(false);
  reader_->disable_halv_time_control();
  qCInfo(lc_time_control).noquote() << "[TIME-CONTROL] Stopped";
}

// Runs on each timer tick and once more from retranslate(), so it has to cope with being called at
// any moment. It rewrites the labels from a fresh reading rather than from what they showed
// before.
void TimeControlPanel::update_status() {
  // The block outlives the game: what it holds counts only while the game is there.
  const auto status = reader_->is_game_there() ? reader_->get_halv_time_status() : std::nullopt;
  // Covers both a missing game and a reader with no status to give. The early return leaves the
  // clock face at the last time it showed and a pending start still pending.
  if (!status) {
    set_label(connection_label, get_tr(k("conn_not_connected"), "❌ Not connected to DLL"), "#ff4444");
    game_time_label->setText(get_tr(QStringLiteral("game_clock.game_time_none"), QStringLiteral("Game Time: --:--")));
    set_label(control_state_label, get_tr(k("control_inactive"), "Control: N/A"), "#888888");
    return;
  }
  set_label(connection_label, get_tr(k("conn_connected"), "🔌 Connected to DLL"), "#00ff88");
  // A missing value reads as 0, and a negative one is raised to 0 so that the divisions below
  // cannot give a negative hour or minute.
  const qint64 minutes = std::max<qint64>(0, status->value("game_minutes", 0).toLongLong());
  // Days count from 1 and have 1440 minutes. A value of 1500 gives day 2, hour 25 % 24 = 1 and
  // minute 0, shown as Day 2, 01:00.
  const int day = static_cast<int>(minutes / 1440 + 1);
  const int hour = static_cast<int>((minutes / 60) % 24);
  const int minute = static_cast<int>(minutes % 60);
  game_time_label->setText(get_tr(k("game_time"), "Game Time: Day {day}, {time}")
                               .replace("{day}", QString::number(day))
                               .replace("{time}", two(hour) + ":" + two(minute)));
  // The clock face shows the game's time too, as its note promises.
  clock_widget->update_time(day, hour, minute);
  const bool enabled = status->value("enabled").toBool();
  // Applies to a start still waiting for confirmation. Once the offset has been seen, a later
  // error is shown in the label but does not stop the clock from here.
  if (start_unconfirmed_ && clock_not_found(*status)) {
    // The plug-in looked for the game's clock on this start and did not find it: the start is
    // taken back rather than left running on a clock nobody paces.
    start_unconfirmed_ = false;
    // With the flags cleared before the message, the next poll does not come back to this branch.
    // Otherwise the error that stays in the block would raise the same notification every second.
    control_enabled_ = false;
    clock_widget->set_running(false);
    reader_->disable_halv_time_control();
    refuse_start();
  } else if (start_unconfirmed_ && status->value("offset_found").toBool()) {
    // The plug-in has found the game's clock, so the start stands and can no longer be taken back
    // by a poll.
    start_unconfirmed_ = false;
  }
  // The cases run from the most basic obstacle upwards: no offset hides the enabled state, because
  // nothing can be controlled without it. After that come active control, a request that has not
  // taken effect yet, and control switched off.
  if (!status->value("offset_found").toBool()) {
    set_label(control_state_label, get_tr(k("control_offset_not_found"), "⚠️ Game time offset not found"), "#ff8888");
  } else if (enabled && status->value("actively_controlling").toBool()) {
    // Shows the speed reported in the status rather than the slider's value, so the label tells
    // what is in force. A missing entry reads as 1.0.
    const double speed = status->value("time_multiplier", 1.0).toDouble();
    set_label(control_state_label,
              get_tr(k("control_active"), "✅ Active: {speed}x speed").replace("{speed}", QString::number(speed, 'f', 1)),
              "#00ff88");
  } else if (enabled) {
    set_label(control_state_label, get_tr(k("control_enabled_waiting"), "🔄 Enabled, waiting..."), "#ffaa00");
  } else {
    set_label(control_state_label, get_tr(k("control_disabled"), "⏹️ Disabled (game uses default time)"), "#888888");
  }
  const QString error = status->value("last_error").toString();
  // Comes last so that an error replaces whichever state was chosen above. The message is shown as
  // reported, without translation.
  if (!error.isEmpty()) set_label(control_state_label, "❌ " + error, "#ff4444");
}

// Rewrites the fixed texts and then has the changing ones rebuilt by the methods that own them.
// The slider position and the control flags are kept.
void TimeControlPanel::retranslate() {
  clock_widget->retranslate();
  title_label->setText(get_tr(k("title"), "⏱️ Halv Time Control"));
  description_label->setText(get_tr(k("description"),
                                    "Control game clock speed without affecting physics.\nSlower time = more real "
                                    "time before breaks are needed."));
  status_group->setTitle(get_tr(k("status_group"), "Status"));
  enable_checkbox->setText(get_tr(k("enable_checkbox"), "Enable Halv Time Control"));
  speed_group->setTitle(get_tr(k("speed_group"), "Time Speed"));
  slow_label->setText(get_tr(k("slow"), "0.3x (Slow)"));
  fast_label->setText(get_tr(k("fast"), "2.0x (Fast)"));
  presets_group->setTitle(get_tr(k("presets_group"), "Presets"));
  for (QPushButton* button : preset_buttons) {
    // The present text is the fallback, so a key without a translation keeps its old caption
    // rather than becoming blank.
    button->setText(get_tr(button->property("trans_key").toString(), button->text()));
  }
  info_label->setText(get_tr(k("info_text"),
                             "ℹ️ Default ETS2 time: 1:19 (1 real minute = 19 game minutes)\n• 0.5x → 1:9.5 (2x more "
                             "real time before breaks)\n• 0.3x → 1:5.7 (3x more real time before breaks)"));
  warning_label->setText(get_tr(k("warning_text"), "⚠️ Requires game_time offset in memory_offsets.json"));
  // Called directly because setting the slider to the value it already has would emit no signal.
  // While control is on, this also sends the unchanged multiplier to the reader once more.
  on_slider_changed(speed_slider->value());
  // Renews the connection, time and state lines at once; without it they would stay in the old
  // language until the next tick of the timer.
  update_status();
}

}  // namespace halv
