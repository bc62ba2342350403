// The clock, status, damage and breaks panels.
#include <algorithm>
#include <cmath>

#include <QHBoxLayout>

#include "app/translations.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/panels/panel_support.h"
#include "ui/overlay/panels/panels.h"

namespace halv::overlay::widgets {

namespace {

QLabel* centred_label(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

void set_font_family(QLabel* l, const char* family) {
  QFont f = l->font();
  // The fixed-width fallbacks serve where the first family is not installed, so the digits keep
  // one width and a running time does not shift sideways.
  f.setFamilies({QString::fromLatin1(family), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  l->setFont(f);
}

// Pads with a zero to two digits: 7 gives 07. Longer numbers are not cut.
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

bool is_white(const QString& mode) { return mode == QLatin1String("white"); }

}  // namespace

// ---------------------------------------------------------------- clock

ClockWidget::ClockWidget(const QString& id, const QString& type, QWidget* parent) : BaseOverlayWidget(id, type, parent) {
  // Lays out the title row, then each time above its caption, with the stretch last so that spare
  // height gathers at the bottom. The dashes stay until update_data first fills a time. The
  // options come last and start from the members' own defaults.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  icon = new QLabel(this);
  icon->setPixmap(load_panel_icon(QStringLiteral("clock_tab.png"), 20));
  title = new QLabel(get_tr(QStringLiteral("overlay_widget_clock_title"), QStringLiteral("Clock")), this);
  register_scalable_label(title, 13, 9, 20, QStringLiteral("bold"));
  register_colored_label(title, QStringLiteral("#00D4FF"), QStringLiteral("#FFFFFF"));
  layout_->addLayout(make_title_row(icon, title));

  real_time = centred_label(this, QStringLiteral("--:--:--"));
  set_font_family(real_time, "Consolas");
  register_scalable_label(real_time, 18, 12, 150, QStringLiteral("bold"));
  register_colored_label(real_time, QStringLiteral("#00FF41"), QStringLiteral("#FFFFFF"));
  real_caption = centred_label(this, get_tr(QStringLiteral("overlay_clock_real_time"), QStringLiteral("Real Time")));
  register_scalable_label(real_caption, 11, 7, 20);
  register_colored_label(real_caption, QStringLiteral("rgba(0, 255, 65, 150)"), QStringLiteral("rgba(255, 255, 255, 170)"));
  game_time = centred_label(this, QStringLiteral("--:--:--"));
  set_font_family(game_time, "Consolas");
  register_scalable_label(game_time, 18, 12, 150, QStringLiteral("bold"));
  register_colored_label(game_time, QStringLiteral("#FFD700"), QStringLiteral("#FFFFFF"));
  game_caption = centred_label(this, get_tr(QStringLiteral("overlay_clock_game_time"), QStringLiteral("Game Time")));
  register_scalable_label(game_caption, 11, 7, 20);
  register_colored_label(game_caption, QStringLiteral("rgba(255, 215, 0, 150)"), QStringLiteral("rgba(255, 255, 255, 170)"));
  for (QLabel* l : {real_time, real_caption, game_time, game_caption}) layout_->addWidget(l);
  layout_->addStretch();

  setMinimumSize(151, 103);
  set_initial_size(320, 220);
  clock_mode = load_option(widget_id, QStringLiteral("clock_mode"), clock_mode).toString();
  time_format = load_option(widget_id, QStringLiteral("time_format"), time_format).toString();
  show_seconds = load_option(widget_id, QStringLiteral("show_seconds"), show_seconds).toBool();
}

QString ClockWidget::_format_time(int hour, int minute, int second) const {
  // Any value other than 12h gives the 24-hour form.
  if (time_format == QLatin1String("12h")) {
    const QString suffix = hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    // The remainder of 12 is 0 at midnight and noon, which are written as 12: hour 0 gives 12 AM,
    // 12 gives 12 PM and 13 gives 01 PM.
    int h = hour % 12;
    if (h == 0) h = 12;
    return show_seconds ? QStringLiteral("%1:%2:%3 %4").arg(two(h), two(minute), two(second), suffix)
                        : QStringLiteral("%1:%2 %3").arg(two(h), two(minute), suffix);
  }
  return show_seconds ? QStringLiteral("%1:%2:%3").arg(two(hour), two(minute), two(second))
                      : QStringLiteral("%1:%2").arg(two(hour), two(minute));
}

void ClockWidget::update_data(const QVariantMap& telemetry) {
  // Kept so that retranslate can draw again without waiting for new telemetry.
  _last_telemetry = telemetry;
  // Mode both satisfies both tests. A mode that is none of the three satisfies neither, and all
  // four labels are hidden.
  const bool real = clock_mode == QLatin1String("real") || clock_mode == QLatin1String("both");
  const bool game = clock_mode == QLatin1String("game") || clock_mode == QLatin1String("both");
  if (real) {
    const QTime now = panel_now().time();
    real_time->setText(_format_time(now.hour(), now.minute(), now.second()));
  }
  real_time->setVisible(real);
  real_caption->setVisible(real);
  if (game) {
    // The game time comes from time.hour and time.minute when both are usable, otherwise from a
    // positive game_minutes, otherwise it stays 00:00. One usable half of the pair is not enough.
    int hour = 0, minute = 0;
    const QVariantMap time = map_of(telemetry.value(QStringLiteral("time")));
    const auto h = time.contains(QStringLiteral("hour")) ? finite_of(time.value(QStringLiteral("hour")), "time.hour", "clock")
                                                          : std::nullopt;
    const auto m = time.contains(QStringLiteral("minute"))
                       ? finite_of(time.value(QStringLiteral("minute")), "time.minute", "clock")
                       : std::nullopt;
    const auto gm = finite_number_only(telemetry.value(QStringLiteral("game_minutes")));
    if (h && m) {
      // Kept inside a day so a stray value cannot break the form.
      hour = static_cast<int>(std::fmod(std::fabs(std::trunc(*h)), 24.0));
      minute = static_cast<int>(std::fmod(std::fabs(std::trunc(*m)), 60.0));
    } else if (gm && *gm > 0) {
      // A running total of minutes, with whole days dropped: 1530 is 25 hours and 30 minutes,
      // shown as 01:30.
      const double whole = std::floor(*gm);
      hour = static_cast<int>(std::fmod(std::floor(whole / 60.0), 24.0));
      minute = static_cast<int>(std::fmod(whole, 60.0));
    } else if (telemetry.contains(QStringLiteral("game_minutes"))) {
      // Called for its report alone; the result is not used and the time stays 00:00. A plain 0
      // comes through here as well.
      finite_of(telemetry.value(QStringLiteral("game_minutes")), "game_minutes", "clock");  // said once when bad
    }
    // The game time carries no seconds here, so with seconds switched on it ends in :00.
    game_time->setText(_format_time(hour, minute, 0));
  }
  game_time->setVisible(game);
  game_caption->setVisible(game);
}

void ClockWidget::retranslate() {
  title->setText(get_tr(QStringLiteral("overlay_widget_clock_title"), QStringLiteral("Clock")));
  real_caption->setText(get_tr(QStringLiteral("overlay_clock_real_time"), QStringLiteral("Real Time")));
  game_caption->setText(get_tr(QStringLiteral("overlay_clock_game_time"), QStringLiteral("Game Time")));
  // An empty map means no data has come yet, and the dashes are left alone. Otherwise the times
  // are written again from the last telemetry.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

QVariantMap ClockWidget::get_widget_settings() const {
  return {{"clock_mode", clock_mode}, {"time_format", time_format}, {"show_seconds", show_seconds}};
}

void ClockWidget::apply_widget_settings(const QVariantMap& s) {
  // A key missing from the map goes back to its default rather than keeping the current value, so
  // a caller that changes one setting has to pass all three, as get_widget_settings returns them.
  clock_mode = s.value(QStringLiteral("clock_mode"), QStringLiteral("both")).toString();
  time_format = s.value(QStringLiteral("time_format"), QStringLiteral("24h")).toString();
  show_seconds = s.value(QStringLiteral("show_seconds"), true).toBool();
  store_option(widget_id, QStringLiteral("clock_mode"), clock_mode);
  store_option(widget_id, QStringLiteral("time_format"), time_format);
  store_option(widget_id, QStringLiteral("show_seconds"), show_seconds);
  // Redraws at once when the parent has telemetry; otherwise the new settings show with the next
  // update.
  if (const auto t = parent_telemetry(this)) update_data(*t);
}

void ClockWidget::on_scaled(double r, const QSize&) {
  // The lower bounds keep the panel readable when it is small: at a ratio of 0.4 the margin would
  // be 4 and is held at 6, while at 2 it is 24.
  const int m = std::max(6, static_cast<int>(12 * r));
  layout_->setContentsMargins(m, m, m, m);
  layout_->setSpacing(std::max(4, static_cast<int>(8 * r)));
  const int s = std::max(16, static_cast<int>(22 * r));
  // Loaded again at the new size rather than stretching the pixmap already on the label, which
  // would blur it.
  icon->setPixmap(load_panel_icon(QStringLiteral("clock_tab.png"), s));
}

// ---------------------------------------------------------------- status

StatusWidget::StatusWidget(const QString& id, const QString& type, QWidget* parent) : BaseOverlayWidget(id, type, parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  icon = new QLabel(this);
  icon->setPixmap(load_panel_icon(QStringLiteral("speed.png"), 20));
  title = new QLabel(get_tr(QStringLiteral("overlay_widget_telemetry"), QStringLiteral("Telemetry")), this);
  register_scalable_label(title, 13, 9, 20, QStringLiteral("bold"));
  register_colored_label(title, QStringLiteral("#00D4FF"), QStringLiteral("#FFFFFF"));
  layout_->addLayout(make_title_row(icon, title));
  speed = centred_label(this, QStringLiteral("0"));
  set_font_family(speed, "Consolas");
  register_scalable_label(speed, 34, 20, 180, QStringLiteral("bold"));
  // The speed and the marker are not registered as coloured labels like the others: their colours
  // depend on the telemetry, and update_data sets them itself.
  speed_color = QStringLiteral("#00FF41");
  speed->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(speed_color));
  unit = centred_label(this, get_tr(QStringLiteral("unit_kmh"), QStringLiteral("km/h")));
  register_scalable_label(unit, 16, 10, 28, QStringLiteral("bold"));
  register_colored_label(unit, QStringLiteral("rgba(0, 255, 65, 170)"), QStringLiteral("rgba(255, 255, 255, 200)"));
  marker = centred_label(this, get_tr(QStringLiteral("overlay_status_speed_limit"), QStringLiteral("Limit 100 km/h!")));
  register_scalable_label(marker, 14, 9, 22, QStringLiteral("bold"));
  marker_color = QStringLiteral("rgba(128, 128, 128, 100)");
  marker->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(marker_color));
  for (QLabel* l : {speed, unit, marker}) layout_->addWidget(l);
  layout_->addStretch();
  setMinimumSize(120, 100);
  set_initial_size(300, 200);
  speed_unit = load_option(widget_id, QStringLiteral("speed_unit"), speed_unit).toString();
}

// Looks for the speed in several places, converts it for display and colours the figure and the
// marker. The value itself stays in km/h throughout; only shown_d is in the chosen unit.
void StatusWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  const QVariantMap truck = map_of(telemetry.value(QStringLiteral("truck")));
  const QVariantMap vehicle = map_of(telemetry.value(QStringLiteral("vehicle")));
  // The places are tried in order: the truck's speed by path, the truck map itself, the top level,
  // then vehicle.speed. The path variable follows the choice, so that finite_of is given the name
  // of the field really read.
  QVariant raw = value_at(telemetry, QStringLiteral("truck.speed_kmh"));
  QString path = QStringLiteral("truck.speed_kmh");
  if (!raw.isValid()) {
    if (truck.contains(QStringLiteral("speed_kmh"))) {
      raw = truck.value(QStringLiteral("speed_kmh"));
    } else if (telemetry.contains(QStringLiteral("speed_kmh"))) {
      raw = telemetry.value(QStringLiteral("speed_kmh"));
      path = QStringLiteral("speed_kmh");
    } else if (vehicle.contains(QStringLiteral("speed"))) {
      raw = vehicle.value(QStringLiteral("speed"));
      path = QStringLiteral("vehicle.speed");
    } else {
      // A speed found nowhere counts as standing still and shows 0, unlike a value that is present
      // but unusable, which returns below and changes nothing.
      raw = 0.0;
    }
  }
  // Only numbers count; text, null and non-finite values leave the panel as it was.
  const auto kmh = raw.typeId() == QMetaType::QString ? std::nullopt : finite_of(raw, path, "status");
  if (!kmh) return;
  const bool mph = speed_unit == QLatin1String("mph");
  // Cut, not rounded: 100 km/h is 62.1371 mph and shows as 62, and 99.9 km/h shows as 99.
  const double shown_d = std::trunc(mph ? *kmh * 0.621371 : *kmh);
  // A refresh that shows what is shown touches no label: a sheet set again re-polishes it.
  dashboard::set_text_if_changed(unit, mph ? get_tr(QStringLiteral("unit_mph"), QStringLiteral("mph"))
                                           : get_tr(QStringLiteral("unit_kmh"), QStringLiteral("km/h")));
  // A small negative speed such as -0.4 is cut to negative zero, which would print as -0;
  // comparing with 0 turns it into a plain 0.
  dashboard::set_text_if_changed(speed, QString::number(shown_d == 0 ? 0.0 : shown_d, 'f', 0));
  // Tested in km/h whatever unit is shown. Once set, the latch keeps the marker red on later
  // updates, even at lower speeds.
  if (*kmh >= 100.0) limit_latched = true;
  const bool white = is_white(_color_mode);
  // In km/h, 50 still has the calm colour, 51 is yellow and 100 is red. White mode softens the two
  // lower colours but leaves the red as it is.
  if (shown_d >= 100)
    speed_color = QStringLiteral("#FF0000");
  else if (shown_d > 50)
    speed_color = white ? QStringLiteral("#FFE066") : QStringLiteral("#FFD700");
  else
    speed_color = white ? QStringLiteral("#FFFFFF") : QStringLiteral("#00FF41");
  dashboard::set_style_if_changed(speed, QStringLiteral("QLabel { color: %1; }").arg(speed_color));
  dashboard::set_text_if_changed(marker, mph ? QStringLiteral("62 mph") : QStringLiteral("100 km/h"));
  marker_color = (*kmh >= 100.0 || limit_latched) ? QStringLiteral("#FF0000") : QStringLiteral("rgba(128, 128, 128, 100)");
  dashboard::set_style_if_changed(marker, QStringLiteral("QLabel { color: %1; }").arg(marker_color));
}

void StatusWidget::retranslate() {
  title->setText(get_tr(QStringLiteral("overlay_widget_telemetry"), QStringLiteral("Telemetry")));
  unit->setText(speed_unit == QLatin1String("kmh") ? get_tr(QStringLiteral("unit_kmh"), QStringLiteral("km/h"))
                                                   : get_tr(QStringLiteral("unit_mph"), QStringLiteral("mph")));
  marker->setText(get_tr(QStringLiteral("overlay_status_speed_limit"), QStringLiteral("Limit 100 km/h!")));
  // Runs last, since it writes the unit and the marker again from the telemetry in place of the
  // texts set above.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

QVariantMap StatusWidget::get_widget_settings() const { return {{"speed_unit", speed_unit}}; }

void StatusWidget::apply_widget_settings(const QVariantMap& s) {
  // A map without the key sets km/h; the unit in use is not kept.
  speed_unit = s.value(QStringLiteral("speed_unit"), QStringLiteral("kmh")).toString();
  store_option(widget_id, QStringLiteral("speed_unit"), speed_unit);
  if (const auto t = parent_telemetry(this)) update_data(*t);
}

void StatusWidget::on_text_color_mode_changed(const QString& mode) {
  BaseOverlayWidget::on_text_color_mode_changed(mode);
  // These colours are chosen in update_data, so a new mode needs a redraw. The base class handles
  // the change first, because the redraw reads _color_mode.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void StatusWidget::on_scaled(double r, const QSize&) {
  // The same pattern as in the clock panel with a smaller base: 10 at a ratio of 1, and not below
  // 6.
  const int m = std::max(6, static_cast<int>(10 * r));
  layout_->setContentsMargins(m, m, m, m);
  layout_->setSpacing(std::max(4, static_cast<int>(6 * r)));
  icon->setPixmap(load_panel_icon(QStringLiteral("speed.png"), std::max(16, static_cast<int>(22 * r))));
}

// ---------------------------------------------------------------- damage

namespace {

// One row of the damage panel: its translation key, the English caption used by default, its icon,
// the option that switches it, and the telemetry paths where its value may be found. The order of
// the paths is their priority.
struct DamageSpec {
  const char *key, *caption, *icon;
  int option;  // 0 vehicle, 1 trailer, 2 cargo
  std::vector<const char*> sources;
};

const std::array<DamageSpec, 6>& damage_specs() {
  // Built once and matched to the widget's rows by index, so the order here is the order on
  // screen. The widget's rows must not outnumber these entries, or the indexing in the constructor
  // and update_data would run past the end.
  static const std::array<DamageSpec, 6> specs = {{
      {"overlay_damage_engine", "Engine", "overlay/engine.png", 0, {"truck.wear.engine", "truck.damage_engine"}},
      {"overlay_damage_transmission", "Transmission", "overlay/transmission.png", 0,
       {"truck.wear.transmission", "truck.damage_transmission"}},
      {"overlay_damage_chassis", "Chassis", "overlay/chassis.png", 0, {"truck.wear.chassis", "truck.damage_chassis"}},
      {"overlay_damage_cabin", "Cabin", "overlay/cabin.png", 0, {"truck.wear.cabin", "truck.damage_cabin"}},
      {"overlay_damage_trailer", "Trailer", "trailer.png", 1,
       {"truck.trailer_damage", "trailer.damage", "trailer.damage_percent", "trailer.damagePercent"}},
      {"overlay_damage_cargo", "Cargo", "cargo.png", 2,
       {"truck.cargo_damage", "truck.job_cargo_damage", "job.cargo_damage", "job.cargoDamage", "job.damage"}},
  }};
  return specs;
}

QString bar_style(const QString& chunk) {
  // The sheet holds a single %1, filled with the chunk colour; another number after a percent sign
  // would be taken by arg as a further place to fill.
  return QStringLiteral(
             "QProgressBar { border: 1px solid rgba(255, 255, 255, 50); border-radius: 4px; "
             "background: rgba(0, 0, 0, 100); }"
             "QProgressBar::chunk { background-color: %1; border-radius: 3px; }")
      .arg(chunk);
}

}  // namespace

DamageWidget::DamageWidget(const QString& id, const QString& type, QWidget* parent) : BaseOverlayWidget(id, type, parent) {
  // Each row is a container with a caption line above a bar. The container exists so that
  // update_data can hide the whole row with one call, and the layout then closes the gap.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(load_panel_icon(QStringLiteral("overlay/damage_premium.png"), 22));
  title = new QLabel(get_tr(QStringLiteral("overlay_widget_damage"), QStringLiteral("Damage")), this);
  register_scalable_label(title, 14, 11, 26, QStringLiteral("bold"));
  register_colored_label(title, QStringLiteral("#00D4FF"), QStringLiteral("#FFFFFF"));
  layout_->addLayout(make_title_row(icon, title));
  for (size_t i = 0; i < rows.size(); ++i) {
    const DamageSpec& spec = damage_specs()[i];
    Row& row = rows[i];
    // Key and default caption are kept in the row, because retranslate needs them again and does
    // not go back to the specs.
    row.key = QString::fromLatin1(spec.key);
    row.default_caption = QString::fromLatin1(spec.caption);
    row.container = new QWidget(this);
    auto* v = new QVBoxLayout(row.container);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* row_icon = new QLabel(row.container);
    row_icon->setPixmap(load_panel_icon(QString::fromLatin1(spec.icon), 20));
    row.caption = new QLabel(get_tr(row.key, row.default_caption), row.container);
    register_scalable_label(row.caption, 11, 9, 20, QStringLiteral("bold"));
    register_colored_label(row.caption, QStringLiteral("rgba(255, 255, 255, 200)"), QStringLiteral("rgba(255, 255, 255, 200)"));
    row.percent = new QLabel(QStringLiteral("0%"), row.container);
    set_font_family(row.percent, "Consolas");
    register_scalable_label(row.percent, 13, 10, 26, QStringLiteral("bold"));
    register_colored_label(row.percent, QStringLiteral("#00FF41"), QStringLiteral("#FFFFFF"));
    line->addWidget(row_icon);
    line->addWidget(row.caption);
    line->addStretch();
    line->addWidget(row.percent);
    v->addLayout(line);
    row.bar = new QProgressBar(row.container);
    row.bar->setRange(0, 100);
    row.bar->setValue(0);
    // The figure stands in the label above, so the bar shows none of its own.
    row.bar->setTextVisible(false);
    row.bar->setFixedHeight(8);
    row.color = QStringLiteral("#00FF41");
    row.bar->setStyleSheet(bar_style(row.color));
    v->addWidget(row.bar);
    layout_->addWidget(row.container);
  }
  layout_->addStretch();
  setMinimumSize(211, 280);
  set_initial_size(211, 280);
  // Read after the rows are built; the rows are shown or hidden by these options from the first
  // update_data on.
  show_vehicle = load_option(widget_id, QStringLiteral("show_vehicle"), true).toBool();
  show_trailer = load_option(widget_id, QStringLiteral("show_trailer"), true).toBool();
  show_cargo = load_option(widget_id, QStringLiteral("show_cargo"), true).toBool();
  warning_threshold = load_option(widget_id, QStringLiteral("warning_threshold"), 10).toInt();
}

void DamageWidget::draw_row(Row& row, double p) {
  // Cut to whole percent for the label and the bar, while the colours below use the exact value:
  // with a threshold of 10, 9.9 reads 9% and is still yellow.
  const int n = static_cast<int>(p);  // p is within 0..100
  dashboard::set_text_if_changed(row.percent, QStringLiteral("%1%").arg(n));
  row.bar->setValue(n);
  const bool white = is_white(_color_mode);
  // The threshold is tested before the fixed 5, so it wins where they overlap. Set to 3, it makes
  // everything from 3 on red, and the yellow band disappears.
  if (p >= warning_threshold)
    row.color = white ? QStringLiteral("#FF6666") : QStringLiteral("#FF4444");
  else if (p >= 5)
    row.color = white ? QStringLiteral("#FFE066") : QStringLiteral("#FFD700");
  else
    row.color = white ? QStringLiteral("#FFFFFF") : QStringLiteral("#00FF41");
  dashboard::set_style_if_changed(row.percent, QStringLiteral("QLabel { color: %1; }").arg(row.color));
  dashboard::set_style_if_changed(row.bar, bar_style(row.color));
}

void DamageWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  ++update_count_;
  const QVariant truck_v = telemetry.value(QStringLiteral("truck"));
  // Logs the 1st, 11th, 21st update and so on, which keeps a steady stream of telemetry from
  // flooding the log. A truck entry that is present but not a map is passed over.
  if (update_count_ % 10 == 1 && (!telemetry.contains(QStringLiteral("truck")) || truck_v.typeId() == QMetaType::QVariantMap)) {
    const QVariantMap truck = truck_v.toMap();
    const QString shown = truck.contains(QStringLiteral("damage")) ? truck.value(QStringLiteral("damage")).toString()
                                                                   : QStringLiteral("MISSING");
    qCInfo(lc_overlay).noquote() << QStringLiteral("[DAMAGE-WIDGET] Update #%1: truck.damage=%2").arg(update_count_).arg(shown);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const DamageSpec& spec = damage_specs()[i];
    const bool on = spec.option == 0 ? show_vehicle : spec.option == 1 ? show_trailer : show_cargo;
    rows[i].container->setVisible(on);
    // A hidden row is not drawn and keeps its old figure; it is brought up to date by the first
    // update after it is switched on.
    if (!on) continue;
    double p = 0;
    // The first usable source decides, and 0 is usable: a 0 in the first path ends the search even
    // if a later one holds more. Absent, negative and non-finite values move on to the next path,
    // and with none left the row shows 0.
    for (const char* src : spec.sources) {
      const QString path = QString::fromLatin1(src);
      const QVariant v = value_at(telemetry, path);
      if (path == QLatin1String("trailer.damagePercent") && v.typeId() == QMetaType::QString) continue;
      // Text is accepted here, through _safe_float, apart from the one path skipped above; other
      // types go through finite_of.
      const auto d = v.typeId() == QMetaType::QString ? BaseOverlayWidget::_safe_float(v) : finite_of(v, path, "damage");
      if (!d || !std::isfinite(*d) || *d < 0) continue;
      // Sources may give a fraction or a percentage, told apart by size: 0.07 becomes 7, 35 stays
      // 35 and 140 is held at 100. Exactly 1 counts as a fraction and gives 100. The clamp also
      // provides the range that draw_row relies on.
      p = std::clamp(*d <= 1.0 ? *d * 100.0 : *d, 0.0, 100.0);
      break;
    }
    draw_row(rows[i], p);
  }
}

void DamageWidget::retranslate() {
  title->setText(get_tr(QStringLiteral("overlay_widget_damage"), QStringLiteral("Damage")));
  for (Row& r : rows) r.caption->setText(get_tr(r.key, r.default_caption));
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

QVariantMap DamageWidget::get_widget_settings() const {
  return {{"show_vehicle", show_vehicle},
          {"show_trailer", show_trailer},
          {"show_cargo", show_cargo},
          {"warning_threshold", warning_threshold}};
}

void DamageWidget::apply_widget_settings(const QVariantMap& s) {
  // Missing keys return to their defaults, rows shown and threshold 10, rather than keeping the
  // current values.
  show_vehicle = s.value(QStringLiteral("show_vehicle"), true).toBool();
  show_trailer = s.value(QStringLiteral("show_trailer"), true).toBool();
  show_cargo = s.value(QStringLiteral("show_cargo"), true).toBool();
  warning_threshold = s.value(QStringLiteral("warning_threshold"), 10).toInt();
  // Stores what get_widget_settings reads from the members, so it has to come after the four
  // assignments.
  store_options(widget_id, get_widget_settings());
  if (const auto t = parent_telemetry(this)) update_data(*t);
}

void DamageWidget::on_text_color_mode_changed(const QString& mode) {
  BaseOverlayWidget::on_text_color_mode_changed(mode);
  // The row colours are picked in draw_row from the mode, so they change only when the rows are
  // drawn again.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void DamageWidget::on_scaled(double r, const QSize&) {
  scale_compact_layout(layout_, r);
  // The growth of the bars stops at a ratio of 2.4, which gives 19 pixels, and they do not shrink
  // below 6.
  const int h = std::max(6, static_cast<int>(8 * std::min(r, 2.4)));
  for (Row& row : rows) row.bar->setFixedHeight(h);
}

// ---------------------------------------------------------------- breaks

BreaksWidget::BreaksWidget(const QString& id, const QString& type, QWidget* parent) : BaseOverlayWidget(id, type, parent) {
  // Stacks the driving time, the required break, a progress bar and a status line, the first two
  // with captions. The dashes stay until the first update_data.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  icon = new QLabel(this);
  icon->setPixmap(load_panel_icon(QStringLiteral("clock_tab.png"), 20));
  title = new QLabel(get_tr(QStringLiteral("overlay_widget_breaks_title"), QStringLiteral("🕐 EU Breaks")), this);
  register_scalable_label(title, 13, 9, 20, QStringLiteral("bold"));
  register_colored_label(title, QStringLiteral("#FF9500"), QStringLiteral("#FFFFFF"));
  layout_->addLayout(make_title_row(icon, title));
  driving = centred_label(this, QStringLiteral("--:--"));
  set_font_family(driving, "Consolas");
  register_scalable_label(driving, 18, 12, 150, QStringLiteral("bold"));
  register_colored_label(driving, QStringLiteral("#00FF41"), QStringLiteral("#FFFFFF"));
  driving_caption = centred_label(this, get_tr(QStringLiteral("breaks_driving_time"), QStringLiteral("Driving Time")));
  register_scalable_label(driving_caption, 11, 7, 20);
  register_colored_label(driving_caption, QStringLiteral("rgba(0, 255, 65, 150)"), QStringLiteral("rgba(255, 255, 255, 170)"));
  required = centred_label(this, QStringLiteral("--"));
  set_font_family(required, "Consolas");
  register_scalable_label(required, 16, 10, 150, QStringLiteral("bold"));
  register_colored_label(required, QStringLiteral("#FFD700"), QStringLiteral("#FFFFFF"));
  required_caption = centred_label(this, get_tr(QStringLiteral("breaks_required"), QStringLiteral("Required Break")));
  register_scalable_label(required_caption, 11, 7, 20);
  register_colored_label(required_caption, QStringLiteral("rgba(255, 215, 0, 150)"), QStringLiteral("rgba(255, 255, 255, 170)"));
  progress = new QProgressBar(this);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setFormat(QStringLiteral("%p%"));
  progress->setAlignment(Qt::AlignCenter);
  progress->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 2px solid #555; border-radius: 5px; text-align: center; background-color: #222; "
      "color: #FFF; font-weight: bold; }"
      "QProgressBar::chunk { background-color: #00FF41; border-radius: 3px; }"));
  // Hidden until update_data sees a break in progress; it hides the bar again once the break is
  // over.
  progress->hide();
  status = centred_label(this, QString());
  register_scalable_label(status, 10, 7, 18);
  register_colored_label(status, QStringLiteral("#FF9500"), QStringLiteral("#FFFFFF"));
  // The list type is spelled out because the labels and the progress bar have different pointer
  // types, from which a plain braced list could not be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{driving, driving_caption, required, required_caption, progress, status})
    layout_->addWidget(w);
  layout_->addStretch();
  setMinimumSize(200, 150);
  set_initial_size(320, 240);
}

// Reads everything from the break_state map: seconds driven since the last break, the required
// break in minutes, and the progress of a break under way. Mixed units are the thing to watch
// here, as the keys end in sec or min.
void BreaksWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  last_break_state = map_of(telemetry.value(QStringLiteral("break_state")));
  auto whole = [&](const char* key) {
    const auto d = finite_of(last_break_state.value(QString::fromLatin1(key)), QLatin1String("break_state.") + key, "breaks");
    // Whole, non-negative and bounded so the arithmetic below stays defined.
    return d ? static_cast<qint64>(std::clamp(std::trunc(*d), 0.0, 1e12)) : qint64(0);
  };
  const qint64 s = whole("since_break_sec");
  const qint64 r = whole("required_break_min");
  const bool on_break = last_break_state.value(QStringLiteral("on_break")).toBool();
  const qint64 c = whole("current_break_sec");

  // Hours and minutes, with the seconds dropped: 16200 gives 04:30 and 16259 gives the same. From
  // 100 hours on the first field simply grows wider.
  driving->setText(QStringLiteral("%1:%2").arg(s / 3600, 2, 10, QLatin1Char('0')).arg((s % 3600) / 60, 2, 10, QLatin1Char('0')));
  // Green below 3 hours of driving, yellow from 3 hours and red from 4 hours on.
  driving_color = s < 10800 ? QStringLiteral("#00FF41") : s < 14400 ? QStringLiteral("#FFD700") : QStringLiteral("#FF4444");
  // The colour follows the data, so the label is registered again on each update with the one just
  // chosen; the same goes for the required break and the status below.
  register_colored_label(driving, driving_color, QStringLiteral("#FFFFFF"));

  if (r > 0) {
    required->setText(QStringLiteral("%1 min").arg(r));
    required_color = QStringLiteral("#FF4444");
  } else {
    required->setText(get_tr(QStringLiteral("breaks_not_required"), QStringLiteral("Not Required")));
    required_color = QStringLiteral("#00FF41");
  }
  register_colored_label(required, required_color, QStringLiteral("#FFFFFF"));

  if (on_break) {
    // Against the break's own target where it has one: a 15 nothing required yet runs to 15.
    const qint64 target = whole("target_break_min");
    const qint64 goal = target > 0 ? target : r;
    // The goal is in minutes and c in seconds, hence the 60: 450 seconds against 15 minutes is 450
    // of 900, or 50. A goal of 0 gives 0 instead of a division by zero, and a break longer than
    // its goal stays at 100.
    const int pct =
        goal > 0 ? static_cast<int>(std::min<double>(100.0, std::floor(double(c) / double(goal * 60) * 100.0))) : 0;
    progress->setValue(pct);
    progress->show();
    const QString def = QStringLiteral("On Break: %1/%2 min").arg(c / 60).arg(goal);
    status->setText(get_tr(QStringLiteral("breaks_on_break"), def));
    status_color = QStringLiteral("#00FF41");
  } else {
    progress->hide();
    // Outside a break the status follows the required minutes alone: any above 0 give the red
    // warning, 0 the green text.
    if (r > 0) {
      status->setText(get_tr(QStringLiteral("breaks_required_warning"), QStringLiteral("⚠️ Break Required!")));
      status_color = QStringLiteral("#FF4444");
    } else {
      status->setText(get_tr(QStringLiteral("breaks_compliant"), QStringLiteral("✅ EU Compliant")));
      status_color = QStringLiteral("#00FF41");
    }
  }
  register_colored_label(status, status_color, QStringLiteral("#FFFFFF"));
}

void BreaksWidget::retranslate() {
  title->setText(get_tr(QStringLiteral("overlay_widget_breaks_title"), QStringLiteral("🕐 EU Breaks")));
  driving_caption->setText(get_tr(QStringLiteral("breaks_driving_time"), QStringLiteral("Driving Time")));
  required_caption->setText(get_tr(QStringLiteral("breaks_required"), QStringLiteral("Required Break")));
  // The status, the required break and the driving time are written by update_data, so their
  // language changes only through this redraw.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void BreaksWidget::on_scaled(double r, const QSize&) {
  // The same bounds as in the clock panel: at a ratio of 1 the margin is 12, the spacing 8 and the
  // icon 22, and they stop shrinking at 6, 4 and 16.
  const int m = std::max(6, static_cast<int>(12 * r));
  layout_->setContentsMargins(m, m, m, m);
  layout_->setSpacing(std::max(4, static_cast<int>(8 * r)));
  icon->setPixmap(load_panel_icon(QStringLiteral("clock_tab.png"), std::max(16, static_cast<int>(22 * r))));
}

}  // namespace halv::overlay::widgets
