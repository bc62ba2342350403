// The fuel, job header, job progress and work timer panels.
#include <algorithm>
#include <array>
#include <cmath>

#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>

#include "app/translations.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/panels/panel_support.h"
#include "ui/overlay/panels/panels.h"

namespace halv::overlay::widgets {

namespace {

// An estimate in game time is divided by this to get real time: 5700 game seconds make 5700 / 19 =
// 300 real seconds, so the arrival shows five minutes from now.
constexpr double kMapScale = 19.0;           // game seconds per real second
// Used when only a distance is known. At this speed 62 km take one game hour, which is 3600 / 19,
// or about 189 real seconds.
constexpr double kAssumedKmh = 62.0;         // without a navigation time
constexpr double kLongestEtaSec = 1e9;       // keeps a wild estimate within the clock's range

bool is_white(const QString& mode) { return mode == QLatin1String("white"); }

QLabel* centred_label(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Turns a wait in real seconds into a wall clock time. The cap is applied before the cast, since
// casting a double outside the integer's range is undefined. The text carries no date, so a wait
// past midnight simply shows the next day's hour.
QString hhmm_after(double real_seconds) {
  return panel_now().addSecs(static_cast<qint64>(std::min(real_seconds, kLongestEtaSec))).toString(QStringLiteral("HH:mm"));
}

// A fuel candidate: a finite number >= 0 (text that parses counts).
std::optional<double> usable(const QVariant& data, const QString& path, bool numbers_only = false) {
  // Missing, non-finite and negative values all end as nullopt. Zero passes, because an empty tank
  // is a valid amount, so callers that need a positive number test for it themselves.
  const QVariant v = value_at(data, path);
  // Some paths accept only values that are not text. The check comes before finite_of, since the
  // rule above lets text that parses count as a number.
  if (numbers_only && v.typeId() == QMetaType::QString) return std::nullopt;
  const auto d = finite_of(v, path, "fuel");
  if (!d || *d < 0) return std::nullopt;
  return d;
}

// The order of paths is the order of preference, and the first usable value ends the search, even
// when it is 0. An entry in numbers_only matters only if the same text also stands in paths.
std::optional<double> first_usable(const QVariant& data, std::initializer_list<const char*> paths,
                                   std::initializer_list<const char*> numbers_only = {}) {
  for (const char* p : paths) {
    bool only = false;
    // qstrcmp compares the characters; comparing the two pointers would depend on whether equal
    // literals share storage.
    for (const char* n : numbers_only) only = only || qstrcmp(n, p) == 0;
    if (const auto d = usable(data, QString::fromLatin1(p), only)) return d;
  }
  return std::nullopt;
}

QString bar_style(const QString& chunk) {
  return QStringLiteral(
             "QProgressBar { border: 1px solid rgba(255, 255, 255, 50); border-radius: 4px; "
             "background: rgba(0, 0, 0, 100); }"
             "QProgressBar::chunk { background-color: %1; border-radius: 3px; }")
      .arg(chunk);
}

}  // namespace

// ---------------------------------------------------------------- fuel

FuelWidget::FuelWidget(const QString& id, const QString& type, QWidget* parent) : BaseOverlayWidget(id, type, parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  icon = new QLabel(this);
  icon->setPixmap(load_panel_icon(QStringLiteral("fuel.png"), 20));
  title = new QLabel(get_tr(QStringLiteral("overlay_widget_fuel"), QStringLiteral("Fuel")), this);
  register_scalable_label(title, 14, 11, 26, QStringLiteral("bold"));
  register_colored_label(title, QStringLiteral("#00D4FF"), QStringLiteral("#FFFFFF"));
  layout_->addLayout(make_title_row(icon, title));
  litres = centred_label(this, QStringLiteral("0 L"));
  QFont f = litres->font();
  f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
  litres->setFont(f);
  register_scalable_label(litres, 20, 16, 64, QStringLiteral("bold"));
  // Keeps the colour the litres label is showing. This is only the starting value; update_data
  // picks a new one from the fuel level on every refresh.
  litres_color = QStringLiteral("#00FF41");
  register_colored_label(litres, QStringLiteral("#00FF41"), QStringLiteral("#FFFFFF"));
  range = centred_label(this, QStringLiteral("Range: 0 km"));
  register_scalable_label(range, 14, 11, 26, QStringLiteral("bold"));
  register_colored_label(range, QStringLiteral("#FFD700"), QStringLiteral("#FFFFFF"));
  warning = centred_label(this, QString());
  register_scalable_label(warning, 13, 10, 24, QStringLiteral("bold"));
  register_colored_label(warning, QStringLiteral("#FF4444"), QStringLiteral("#FF6666"));
  warning->hide();
  for (QLabel* l : {litres, range, warning}) layout_->addWidget(l);
  layout_->addStretch();
  setMinimumSize(191, 151);
  set_initial_size(191, 151);
  // The timer is a member held by value. It is destroyed before the QObject base deletes its
  // children, and its destructor removes it from the child list, so having a parent does not
  // delete it twice.
  blink_timer.setParent(this);
  // Only the interval is set here. The timer starts in update_data when there is a warning to
  // blink.
  blink_timer.setInterval(500);
  connect(&blink_timer, &QTimer::timeout, this, &FuelWidget::_blink);
  show_percentage = load_option(widget_id, QStringLiteral("show_percentage"), true).toBool();
  show_liters = load_option(widget_id, QStringLiteral("show_liters"), true).toBool();
  show_range = load_option(widget_id, QStringLiteral("show_range"), true).toBool();
  low_fuel_warning = load_option(widget_id, QStringLiteral("low_fuel_warning"), 20).toInt();
  bool ok = false;
  const double seen = load_option(widget_id, QStringLiteral("max_fuel_seen"), 0.0).toDouble(&ok);
  // A stored value that does not convert, is not finite or is not positive counts as 0, so the
  // first positive amount read becomes the new maximum.
  max_fuel_seen = ok && std::isfinite(seen) && seen > 0 ? seen : 0.0;
  qCDebug(lc_overlay).noquote() << "[OVERLAY] FuelWidget initialized:" << widget_id;
}

// Gathers capacity, amount and percent, fills in whichever one can be worked out from the others,
// and then paints litres, range and warning. A refresh without a full set of three reuses the last
// good one for a while before it lets zeros through.
void FuelWidget::update_data(const QVariantMap& telemetry) {
  // Kept so that retranslate and a change of colour mode can repaint without waiting for new
  // telemetry.
  _last_telemetry = telemetry;
  const QVariant t(telemetry);

  // Takes the largest positive capacity among the three parts and two keys, not the first one: if
  // one part reports 400 and another 600, the result is 600. The list below is read only if none
  // of these gave a value.
  std::optional<double> capacity;
  for (const char* part : {"vehicle_struct", "vehicle", "truck"})
    for (const char* key : {"fuel_capacity_liters", "fuel_capacity"})
      if (const auto d = usable(t, QStringLiteral("%1.%2").arg(QLatin1String(part), QLatin1String(key))); d && *d > 0)
        capacity = capacity ? std::max(*capacity, *d) : *d;
  if (!capacity)
    capacity = first_usable(t, {"truck.fuel.capacity", "fuel_capacity_liters", "fuel_capacity"},
                            {"fuel_capacity_liters", "fuel_capacity"});
  // The amount, unlike the capacity, comes from the first usable path, so a 0 in truck.fuel.amount
  // is taken as it stands and the later names are not consulted.
  std::optional<double> amount =
      first_usable(t,
                   {"truck.fuel.amount", "fuel_level_liters", "fuel_level", "truck.fuel_level_liters", "truck.fuel_level",
                    "vehicle_struct.fuel_level_liters", "vehicle_struct.fuel_level", "vehicle.fuel_level_liters",
                    "vehicle.fuel_level"},
                   {"fuel_level_liters", "fuel_level"});

  // The record only grows, and it is stored only when it grows, so refreshes at a steady or
  // falling level write no option.
  if (amount && *amount > 0 && *amount > max_fuel_seen) {
    max_fuel_seen = *amount;
    qCInfo(lc_overlay).noquote() << QStringLiteral("[FuelWidget] %1: largest fuel amount seen now %2 L")
                                        .arg(widget_id)
                                        .arg(max_fuel_seen, 0, 'f', 1);
    store_option(widget_id, QStringLiteral("max_fuel_seen"), max_fuel_seen);
  }
  // Has to follow the block above, which has just made max_fuel_seen at least as large as the
  // amount. With a reported capacity of 100 L, 350 L in the tank and no larger amount seen before,
  // the capacity becomes 350 L.
  if (capacity && amount && *capacity > 0 && *amount > 0 && *capacity < *amount) {
    qCInfo(lc_overlay).noquote() << QStringLiteral("[FuelWidget] %1: reported capacity %2 L is below the %3 L in the tank, using %4 L")
                                        .arg(widget_id)
                                        .arg(*capacity, 0, 'f', 1)
                                        .arg(*amount, 0, 'f', 1)
                                        .arg(max_fuel_seen, 0, 'f', 1);
    capacity = max_fuel_seen;
  }

  // A reported percentage is preferred to a computed one; the computation further down runs only
  // when none of these paths is usable.
  std::optional<double> percent =
      first_usable(t, {"fuel_percent", "truck.fuel_percent", "truck.fuel_percentage", "vehicle_struct.fuel_percent",
                       "vehicle.fuel_percent"});
  // Accepts both a fraction and a percentage: 0.45 becomes 45, while 45 stays 45. A value of
  // exactly 1 counts as a fraction and gives 100.
  if (percent) percent = std::clamp(*percent <= 1.0 ? *percent * 100.0 : *percent, 0.0, 100.0);
  // With 45 % and a capacity of 600 L the amount becomes 270 L. This comes after the record was
  // updated, so a derived amount cannot raise max_fuel_seen.
  if (!amount && percent && capacity) amount = *percent / 100.0 * *capacity;
  // The opposite case: 270 L of 600 L gives 45 %. The capacity is tested for being positive
  // because the fallback list may return 0, which would divide by zero.
  if (!percent && capacity && *capacity > 0 && amount) percent = std::clamp(*amount / *capacity * 100.0, 0.0, 100.0);

  double a = 0, c = 0, p = 0;
  if (capacity && *capacity > 0 && amount && *amount >= 0 && percent && *percent >= 0) {
    a = *amount;
    c = *capacity;
    p = *percent;
    // The three last values are set together and nowhere else in this method, so the branch below
    // may test last_amount alone and still read the other two.
    last_amount = a;
    last_capacity = c;
    last_percent = p;
    invalid_count = 0;
    said_no_data_ = false;
    // The warning about an empty tank is logged once per stretch of zero readings; any reading
    // above zero clears said_zero_ and arms it again.
    if (a == 0 && p == 0) {
      if (!said_zero_) qCWarning(lc_overlay).noquote() << "[FuelWidget]" << widget_id << ": the tank reads empty (0 L, 0 %)";
      said_zero_ = true;
    } else {
      said_zero_ = false;
    }
  } else {
    // Refreshes in a row without a full set of values. The first ten repaint the last good values,
    // so a short gap in the telemetry does not make the panel jump to zero; from the eleventh the
    // branch below takes over.
    ++invalid_count;
    if (last_amount && invalid_count <= 10) {
      a = *last_amount;
      c = *last_capacity;
      p = *last_percent;
    } else {
      // Shows whatever part of this refresh is usable. The capacity still falls back to the last
      // good one, while amount and percent become 0.
      a = amount.value_or(0);
      c = capacity ? *capacity : last_capacity.value_or(0);
      p = percent.value_or(0);
      // Said once per stretch without data; the overlay refreshes every second.
      if (!said_no_data_)
        qCWarning(lc_overlay).noquote() << "[FuelWidget]" << widget_id << ": no usable fuel data, showing zeros";
      said_no_data_ = true;
    }
  }
  shown_capacity = c;
  shown_percent = p;

  // A refresh that shows what is shown touches no label: a sheet set again re-polishes it.
  dashboard::set_text_if_changed(litres, round_even_text(a) + QStringLiteral(" L"));
  litres->show();
  const bool white = is_white(_color_mode);
  // The low level is tested first, so it wins over the 50 % step. With the default of 20, 19.9 %
  // is red, 20 % to just under 50 % is yellow and 50 % upwards is green, or the paler tones in
  // white mode.
  if (p < low_fuel_warning)
    litres_color = white ? QStringLiteral("#FF6666") : QStringLiteral("#FF4444");
  else if (p < 50)
    litres_color = white ? QStringLiteral("#FFE066") : QStringLiteral("#FFD700");
  else
    litres_color = white ? QStringLiteral("#FFFFFF") : QStringLiteral("#00FF41");
  dashboard::set_style_if_changed(litres, QStringLiteral("QLabel { color: %1; }").arg(litres_color));

  double km = 0;
  if (show_range) {
    std::optional<double> r =
        first_usable(t, {"truck.fuel.range", "vehicle.fuel_range", "fuel_range_km", "fuel_range", "truck.fuel_range_km",
                         "truck.fuel_range", "vehicle_struct.fuel_range_km", "vehicle_struct.fuel_range",
                         "vehicle.fuel_range_km"});
    // Without a reported range, the shown litres are converted at the fixed consumption: 270 L
    // gives 270 / 30 * 100 = 900 km.
    if (!r && c > 0 && a > 0) r = a / 30.0 * 100.0;  // 30 litres per 100 km
    // A range of zero is treated like a missing one and the last range is held. The limit of ten
    // uses invalid_count, which follows the amount, capacity and percent readings and not the
    // range.
    if (!r || *r == 0) {
      km = (last_range && invalid_count <= 10) ? *last_range : 0.0;
    } else {
      km = *r;
      last_range = km;
    }
    dashboard::set_text_if_changed(range, QStringLiteral("%1 %2 %3")
                                              .arg(get_tr(QStringLiteral("overlay_fuel_range"), QStringLiteral("Range:")),
                                                   round_even_text(km), get_tr(QStringLiteral("unit_km"), QStringLiteral("km"))));
    range->show();
  } else {
    range->hide();
  }
  // With the range switched off km is still 0 here, which is why the warning below tests
  // show_range before it compares the distance.
  shown_range = km;

  // One label serves both warnings and the range goes first: 400 km left at 15 % says low range,
  // not low fuel. An empty text means there is nothing to warn about.
  QString text;
  if (show_range && km < 500)
    text = get_tr(QStringLiteral("overlay_fuel_low_range"), QStringLiteral("⚠️ Low range!"));
  else if (p < low_fuel_warning)
    text = get_tr(QStringLiteral("overlay_fuel_low_fuel"), QStringLiteral("⚠️ Low fuel!"));
  if (!text.isEmpty()) {
    dashboard::set_text_if_changed(warning, text);
    warning->show();
    // Calling start on a running timer begins its interval anew, so a refresh leaves a blink in
    // progress alone.
    if (!blink_timer.isActive()) blink_timer.start(500);
  } else {
    // The timer has to stop along with the hiding; the next _blink would otherwise bring the label
    // back.
    blink_timer.stop();
    warning->hide();
  }
}

void FuelWidget::_blink() {
  // Each tick flips the phase kept in warning_flag, so with a 500 ms interval a full blink on and
  // off lasts one second.
  warning_flag = !warning_flag;
  warning->setVisible(warning_flag);
}

void FuelWidget::retranslate() {
  title->setText(get_tr(QStringLiteral("overlay_widget_fuel"), QStringLiteral("Fuel")));
  // A repaint from the kept telemetry builds the range and warning texts again through get_tr, so
  // setting them here is needed only before the first data arrives.
  if (!_last_telemetry.isEmpty()) {
    update_data(_last_telemetry);
    return;
  }
  // The same form as a refresh gives, so a translated "Range:" does not show its colon twice.
  range->setText(QStringLiteral("%1 0 %2").arg(get_tr(QStringLiteral("overlay_fuel_range"), QStringLiteral("Range:")),
                                               get_tr(QStringLiteral("unit_km"), QStringLiteral("km"))));
  if (!warning->isHidden()) {
    if (warning->text().contains(QLatin1String("Low range!")))
      warning->setText(get_tr(QStringLiteral("overlay_fuel_low_range"), QStringLiteral("⚠️ Low range!")));
    else if (warning->text().contains(QLatin1String("Low fuel!")))
      warning->setText(get_tr(QStringLiteral("overlay_fuel_low_fuel"), QStringLiteral("⚠️ Low fuel!")));
  }
}

QVariantMap FuelWidget::get_widget_settings() const {
  // These keys are the same ones the constructor loads and apply_widget_settings reads. Renaming
  // one in a single place would lose the user's choice at the next start.
  return {{"show_percentage", show_percentage},
          {"show_liters", show_liters},
          {"show_range", show_range},
          {"low_fuel_warning", low_fuel_warning}};
}

// A key missing from the map goes back to its default, not to the current value, so a caller that
// changes one option must pass the whole set, for instance the map from get_widget_settings.
void FuelWidget::apply_widget_settings(const QVariantMap& s) {
  show_percentage = s.value(QStringLiteral("show_percentage"), true).toBool();
  show_liters = s.value(QStringLiteral("show_liters"), true).toBool();
  show_range = s.value(QStringLiteral("show_range"), true).toBool();
  low_fuel_warning = s.value(QStringLiteral("low_fuel_warning"), 20).toInt();
  // Stored after the members are assigned, because get_widget_settings reads them.
  store_options(widget_id, get_widget_settings());
  // The repaint uses the parent's telemetry. When there is none, the new options show at the next
  // refresh.
  if (const auto t = parent_telemetry(this)) update_data(*t);
}

void FuelWidget::on_text_color_mode_changed(const QString& mode) {
  BaseOverlayWidget::on_text_color_mode_changed(mode);
  // Runs after the base class has switched the mode, so that the level colour is chosen again for
  // the new mode.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void FuelWidget::on_scaled(double scale_ratio, const QSize&) {
  scale_compact_layout(layout_, scale_ratio);
}

// ---------------------------------------------------------------- job header

namespace {

// The header's lines as the panel's scale sizes them (points): at the base size, and the
// smallest and largest the scale may give.
struct LineSize {
  double base, min, max;
  // For a base of 13 with limits 10 and 24, a scale of 1.5 gives 19.5, a scale of 0.5 gives 10
  // instead of 6.5, and a scale of 3 gives 24 instead of 39.
  double at(double scale) const { return std::clamp(base * scale, min, max); }
};
constexpr LineSize kRouteSize{13, 10, 24};
constexpr LineSize kLineSize{11, 9, 20};
constexpr double kSmallestLinePt = 6.0;  // below this a line is not read anyway

}  // namespace

JobHeaderWidget::JobHeaderWidget(const QString& id, const QString& type, QWidget* parent)
    : BaseOverlayWidget(id, type, parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  cities = centred_label(this, QStringLiteral("---"));
  cities->setWordWrap(true);
  register_scalable_label(cities, kRouteSize.base, kRouteSize.min, kRouteSize.max, QStringLiteral("bold"));
  register_colored_label(cities, QStringLiteral("#FFD700"), QStringLiteral("#FFFFFF"));
  remaining = centred_label(this, get_tr(QStringLiteral("overlay_job_remaining"), QStringLiteral("Pozostało:")) +
                                      QStringLiteral(" --- km"));
  register_scalable_label(remaining, kLineSize.base, kLineSize.min, kLineSize.max, QStringLiteral("bold"));
  register_colored_label(remaining, QStringLiteral("#FF6B35"), QStringLiteral("#FFFFFF"));
  arrival = centred_label(this, get_tr(QStringLiteral("overlay_job_arrival"), QStringLiteral("Przybycie:")) +
                                    QStringLiteral(" --:--"));
  register_scalable_label(arrival, kLineSize.base, kLineSize.min, kLineSize.max, QStringLiteral("bold"));
  register_colored_label(arrival, QStringLiteral("#9D4EDD"), QStringLiteral("#FFFFFF"));
  no_job = centred_label(this, get_tr(QStringLiteral("overlay_job_no_active"), QStringLiteral("Brak aktywnego zlecenia")));
  QFont f = no_job->font();
  f.setItalic(true);
  no_job->setFont(f);
  no_job->setWordWrap(true);
  no_job->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 120); }"));
  no_job->hide();
  for (QLabel* l : {cities, remaining, arrival, no_job}) layout_->addWidget(l);
  setMinimumSize(181, 108);
  set_initial_size(181, 108);
  // The arrival is the current time plus what is left of the trip, so it moves on even when no
  // telemetry arrives. The clock recomputes it every second and runs from here on, also before the
  // first data.
  arrival_clock.setParent(this);
  arrival_clock.setInterval(1000);
  connect(&arrival_clock, &QTimer::timeout, this, &JobHeaderWidget::_update_real_time);
  arrival_clock.start();
  qCDebug(lc_overlay).noquote() << "[OVERLAY] JobHeaderWidget initialized:" << widget_id;
}

void JobHeaderWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  const QVariantMap job = map_of(telemetry.value(QStringLiteral("job")));
  // Takes the first non-empty text of two spellings of a key. The dashes returned otherwise are
  // what the test below recognises as a missing city.
  auto pick = [&](const char* a, const char* b) {
    for (const char* k : {a, b}) {
      const QString s = job.value(QString::fromLatin1(k)).toString();
      if (!s.isEmpty()) return s;
    }
    return QStringLiteral("---");
  };
  QString source = pick("sourceCity", "source_city");
  QString destination = pick("destinationCity", "destination_city");
  // One missing city is enough to show the panel as having no job. The three job lines are hidden
  // together, and fit_texts relies on that when it looks at cities alone.
  if (source == QLatin1String("---") || destination == QLatin1String("---")) {
    cities->hide();
    remaining->hide();
    arrival->hide();
    no_job->show();
    return;
  }
  no_job->hide();
  cities->show();
  remaining->show();
  arrival->show();
  // A key counts as held when it is present and not null. It is used below to let the underscore
  // spelling replace the text pick found, since pick prefers the other spelling when both are
  // there.
  auto held = [&](const char* k) {
    const QVariant v = job.value(QString::fromLatin1(k));
    return v.isValid() && v.typeId() != QMetaType::Nullptr;
  };
  if (held("source_city")) source = job.value(QStringLiteral("source_city")).toString();
  if (held("destination_city")) destination = job.value(QStringLiteral("destination_city")).toString();
  cities->setText(source + QStringLiteral(" → ") + destination);

  // The navigation distance is divided by 1000, so 399700 shows as 399.7 km, while
  // job.remaining_distance is shown undivided. Which one is used depends on whether the navigation
  // value exists, not on whether it is above zero.
  double km = 0;
  const QVariant nav_distance = value_at(telemetry, QStringLiteral("navigation.distance"));
  if (nav_distance.isValid())
    km = finite_of(nav_distance, QStringLiteral("navigation.distance"), "job_header").value_or(0) / 1000.0;
  else
    km = finite_at(telemetry, QStringLiteral("job.remaining_distance"), "job_header").value_or(0);
  remaining->setText(QStringLiteral("%1 %2 %3")
                         .arg(get_tr(QStringLiteral("overlay_job_remaining"), QStringLiteral("Pozostało:")))
                         .arg(km, 0, 'f', 1)
                         .arg(get_tr(QStringLiteral("unit_km"), QStringLiteral("km"))));
  // The arrival text is settled before the lines are measured. _update_real_time fits them only
  // when its own text changes, so the call after it is needed for a new route or distance.
  _update_real_time();
  fit_texts();
}

void JobHeaderWidget::_update_real_time() {
  // The clock already ticks before the first telemetry; until then the placeholder from the
  // constructor stays.
  if (_last_telemetry.isEmpty()) return;
  const QVariant nav_v = _last_telemetry.value(QStringLiteral("navigation"));
  if (nav_v.typeId() != QMetaType::QVariantMap) return;
  const QVariant nav(nav_v);
  const QString prefix = get_tr(QStringLiteral("overlay_job_arrival"), QStringLiteral("Przybycie:"));
  // Falls through to the second key when the first is missing or zero. The second may be zero as
  // well, so the callers below still test for a positive value.
  auto first = [&](const char* a, const char* b) {
    auto x = finite_at(nav, QString::fromLatin1(a), "job_header");
    if (!x || *x == 0) x = finite_at(nav, QString::fromLatin1(b), "job_header");
    return x;
  };
  // A negative value stands for no estimate. A travel time is preferred; without one, 124000 m
  // become 124 km, two game hours at 62 km/h, and 7200 / 19, or about 379, real seconds.
  double real_seconds = -1;
  if (const auto s = first("estimatedTime", "time"); s && *s > 0)
    real_seconds = *s / kMapScale;
  else if (const auto m = first("estimatedDistance", "distance"); m && *m > 0)
    real_seconds = (*m / 1000.0) / kAssumedKmh * 3600.0 / kMapScale;
  const QString text = real_seconds >= 0 ? prefix + ' ' + hhmm_after(real_seconds) : prefix + QStringLiteral(" --:--");
  // The text has minute precision while the clock ticks every second, so most ticks end here
  // without measuring the fonts again.
  if (arrival->text() == text) return;
  arrival->setText(text);
  fit_texts();
}

void JobHeaderWidget::retranslate() {
  // update_data shows and hides this label but does not set its text, so it is translated here
  // whether or not there is telemetry.
  no_job->setText(get_tr(QStringLiteral("overlay_job_no_active"), QStringLiteral("Brak aktywnego zlecenia")));
  if (!_last_telemetry.isEmpty()) {
    update_data(_last_telemetry);
    return;
  }
  remaining->setText(get_tr(QStringLiteral("overlay_job_remaining"), QStringLiteral("Pozostało:")) + QStringLiteral(" --- ") +
                     get_tr(QStringLiteral("unit_km"), QStringLiteral("km")));
  arrival->setText(get_tr(QStringLiteral("overlay_job_arrival"), QStringLiteral("Przybycie:")) + QStringLiteral(" --:--"));
  fit_texts();
}

void JobHeaderWidget::on_scaled(double scale_ratio, const QSize&) {
  // fit_texts reads both the layout's margins and scale_ratio_, so both have to be up to date
  // before it runs.
  scale_compact_layout(layout_, scale_ratio);
  scale_ratio_ = scale_ratio;
  fit_texts();
}

void JobHeaderWidget::fit_texts() {
  // The fonts follow the panel's mean scale, which a short, wide or tall panel outgrows in
  // one direction (at 215 x 161 "Remaining: 399.7 km" was cut at both ends). Each line
  // shrinks until it fits the width (the route, which wraps, by its longest word), then all
  // of them together until they fit the height.
  if (!cities->isVisibleTo(this)) return;
  const QMargins m = layout_->contentsMargins();
  // Kept at 1 or more, so that a panel smaller than its margins does not give a zero or negative
  // size to wrap and compare against.
  const int room_w = std::max(1, width() - m.left() - m.right());
  const int room_h = std::max(1, height() - m.top() - m.bottom());
  struct Line {
    QLabel* label;
    double wanted;
    bool wraps;
  };
  const std::array<Line, 3> lines{{{cities, kRouteSize.at(scale_ratio_), true},
                                   {remaining, kLineSize.at(scale_ratio_), false},
                                   {arrival, kLineSize.at(scale_ratio_), false}}};
  // Works on a copy of the label's font, so sizes can be tried without touching the label. The
  // lower limit sits here, which makes it hold for measuring and for the final font alike.
  auto font_at = [](const QLabel* label, double pt) {
    QFont f = label->font();
    f.setPointSizeF(std::max(kSmallestLinePt, pt));
    return f;
  };
  // A line that wraps can break between words but not inside one, so its width need is that of its
  // widest word. The other lines need their whole text on one row.
  auto width_needed = [&](const Line& line, double pt) {
    const QFontMetrics fm(font_at(line.label, pt));
    if (!line.wraps) return fm.horizontalAdvance(line.label->text());
    int widest = 0;
    for (const QString& word : line.label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      widest = std::max(widest, fm.horizontalAdvance(word));
    return widest;
  };
  // For the wrapping line the text is laid out at the available width in a rectangle tall enough
  // not to limit it, so a route that breaks into two rows counts with both.
  auto height_needed = [&](const Line& line, double pt) {
    const QFontMetrics fm(font_at(line.label, pt));
    if (!line.wraps) return fm.height();
    return fm.boundingRect(QRect(0, 0, room_w, 1 << 20), Qt::AlignCenter | Qt::TextWordWrap, line.label->text()).height();
  };
  std::array<double, 3> pt{};
  // First pass, line by line: each starts at the size the scale wants and drops by half a point
  // while it is too wide. Starting from the wanted size on every call lets the text grow back when
  // the panel widens.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    pt[i] = lines[i].wanted;
    while (pt[i] - 0.5 >= kSmallestLinePt && width_needed(lines[i], pt[i]) > room_w) pt[i] -= 0.5;
  }
  // Adds the heights of the lines and the gaps between them, two gaps for three lines. The margins
  // are already taken off room_h.
  auto total_height = [&](double factor) {
    int h = layout_->spacing() * (int(lines.size()) - 1);
    for (std::size_t i = 0; i < lines.size(); ++i) h += height_needed(lines[i], pt[i] * factor);
    return h;
  };
  // Second pass: one common factor keeps the proportions between the lines. Because font_at stops
  // at 6 points, a line of 13 points at factor 0.4 is measured at 6 and not at 5.2.
  double factor = 1.0;
  while (factor > 0.3 && total_height(factor) > room_h) factor -= 0.05;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QFont f = font_at(lines[i].label, pt[i] * factor);
    // This runs on every refresh, and setting a font makes the layout work again, so a font that
    // is already right is left alone.
    if (lines[i].label->font() != f) lines[i].label->setFont(f);
  }
}

// ---------------------------------------------------------------- job progress

namespace {

// Accepts only text, so a number under a city or cargo key counts as missing. The result is
// trimmed and not empty.
std::optional<QString> text_of(const QVariant& v) {
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  const QString s = v.toString().trimmed();
  if (s.isEmpty()) return std::nullopt;
  return s;
}

std::optional<double> number_of(const QVariant& v, const QString& path) {
  if (v.typeId() == QMetaType::QString) {
    bool ok = false;
    // A decimal comma is accepted, so "12,5" reads as 12.5. Text with both a comma and a point,
    // such as "1,234.5", ends up with two points and is refused.
    const double d = v.toString().trimmed().replace(',', '.').toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
    return std::nullopt;
  }
  // A bool variant converts to 0 or 1, which would pass for a measured number, so it is refused by
  // type.
  if (v.typeId() == QMetaType::Bool) return std::nullopt;
  if (!v.isValid() || v.typeId() == QMetaType::Nullptr) return std::nullopt;
  return finite_of(v, path, "job_progress");
}

// The order is fixed: update_data and _update_real_time fill the rows by index, 0 for the cargo
// through 4 for the arrival. The second column is the text used when get_tr has no translation.
const char* const kProgressRows[5][2] = {{"overlay_job_progress_cargo", "Ładunek:"},
                                         {"overlay_job_progress_mass", "Masa:"},
                                         {"overlay_job_progress_dest", "Do celu:"},
                                         {"overlay_job_progress_driven", "Przejechano:"},
                                         {"overlay_job_progress_eta", "Przyb. o:"}};

}  // namespace

JobProgressWidget::JobProgressWidget(const QString& id, const QString& type, QWidget* parent)
    : BaseOverlayWidget(id, type, parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  layout_->setSpacing(6);
  icon = new QLabel(this);
  icon->setPixmap(load_panel_icon(QStringLiteral("cargo.png"), 20));
  title = new QLabel(get_tr(QStringLiteral("overlay_job_progress_title"), QStringLiteral("Job Details")), this);
  register_scalable_label(title, 12, 10, 18, QStringLiteral("bold"));
  register_colored_label(title, QStringLiteral("#00D4FF"), QStringLiteral("#FFFFFF"));
  layout_->addLayout(make_title_row(icon, title));
  // The five rows share one container, so switching between the job and the no-job text takes a
  // single hide or show.
  details = new QWidget(this);
  auto* dl = details_layout_ = new QVBoxLayout(details);
  dl->setContentsMargins(0, 5, 0, 0);
  dl->setSpacing(8);
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& r = rows[i];
    r.key = QString::fromLatin1(kProgressRows[i][0]);
    // The default names hold letters outside Latin-1, so they must be read as UTF-8; the keys are
    // plain ASCII.
    r.default_name = QString::fromUtf8(kProgressRows[i][1]);
    r.container = new QWidget(details);
    auto* h = new QHBoxLayout(r.container);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    r.name = new QLabel(get_tr(r.key, r.default_name), r.container);
    r.name->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 180);"));
    register_scalable_label(r.name, 12, 10, 18);
    r.value = new QLabel(r.container);
    r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r.value->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 255); font-weight: bold;"));
    register_scalable_label(r.value, 12, 10, 18, QStringLiteral("bold"));
    h->addWidget(r.name);
    // The stretch gives the value all the width the name leaves, and its right alignment then
    // lines the values up along the panel's edge.
    h->addWidget(r.value, 1);
    dl->addWidget(r.container);
  }
  layout_->addWidget(details);
  no_job = centred_label(this, get_tr(QStringLiteral("overlay_job_no_active"), QStringLiteral("No active delivery")));
  no_job->setWordWrap(true);
  QFont f = no_job->font();
  f.setItalic(true);
  no_job->setFont(f);
  register_scalable_label(no_job, 11, 9, 16);
  register_colored_label(no_job, QStringLiteral("rgba(255, 255, 255, 120)"), QStringLiteral("rgba(255, 255, 255, 180)"));
  no_job->hide();
  layout_->addWidget(no_job);
  setMinimumSize(215, 161);
  set_initial_size(215, 161);
  arrival_clock.setParent(this);
  arrival_clock.setInterval(1000);
  connect(&arrival_clock, &QTimer::timeout, this, &JobProgressWidget::_update_real_time);
  arrival_clock.start();
  qCDebug(lc_overlay).noquote() << "[OVERLAY] JobProgressWidget initialized:" << widget_id;
}

void JobProgressWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  const QVariant t(telemetry);
  const QVariantMap job = map_of(telemetry.value(QStringLiteral("job")));
  // Looks only inside the job map, with bare keys, whereas first_number below takes full paths
  // from the root of the telemetry.
  auto first_text = [&](std::initializer_list<const char*> keys) -> std::optional<QString> {
    for (const char* k : keys)
      if (auto s = text_of(job.value(QString::fromLatin1(k)))) return s;
    return std::nullopt;
  };
  // With above_zero set, a zero is passed over and the next path is tried; otherwise a zero is a
  // result and ends the search.
  auto first_number = [&](std::initializer_list<const char*> paths, bool above_zero) -> std::optional<double> {
    for (const char* p : paths) {
      const QString path = QString::fromLatin1(p);
      if (auto d = number_of(value_at(t, path), path); d && (!above_zero || *d > 0)) return d;
    }
    return std::nullopt;
  };
  const QString source = first_text({"source_city", "sourceCity", "from"}).value_or(QStringLiteral("???"));
  const QString destination = first_text({"destination_city", "destinationCity", "to"}).value_or(QStringLiteral("???"));
  const double metres = first_number({"navigation.estimatedDistance", "navigation.distance"}, false).value_or(0);
  // Some sources fill the city with a placeholder rather than leaving it out, so a few such names
  // count as no city. The comparison ignores case and surrounding spaces.
  auto valid = [](const QString& city) {
    const QString c = city.trimmed().toLower();
    return !c.isEmpty() && c != QLatin1String("---") && c != QLatin1String("scania") && c != QLatin1String("unknown") &&
           c != QLatin1String("???");
  };
  if (!valid(source) || !valid(destination)) {
    details->hide();
    no_job->show();
    return;
  }
  no_job->hide();
  details->show();
  const double remaining_km = metres / 1000.0;
  // Without a planned distance the remaining one stands in for the total, which makes the driven
  // distance computed below 0.
  const double total_km =
      first_number({"job.planned_distance_km", "job.distance_planned_km"}, true).value_or(remaining_km);
  rows[0].value->setText(first_text({"cargo", "cargoName"}).value_or(QStringLiteral("—")));
  const auto mass = first_number({"job.cargo_mass", "job.cargoMass", "job.mass"}, false);
  // Above 1000 the mass is shown in tonnes, so 22000 reads "22.0 t" and exactly 1000 reads "1000.0
  // kg". A missing, zero or negative mass gives a dash.
  if (mass && *mass > 1000)
    rows[1].value->setText(QStringLiteral("%1 t").arg(*mass / 1000.0, 0, 'f', 1));
  else if (mass && *mass > 0)
    rows[1].value->setText(QStringLiteral("%1 kg").arg(*mass, 0, 'f', 1));
  else
    rows[1].value->setText(QStringLiteral("—"));
  rows[2].value->setText(round_even_text(remaining_km) + QStringLiteral(" km"));
  rows[2].value->setStyleSheet(QStringLiteral("color: #FF6B35; font-weight: bold;"));
  // With 500 km planned and 120 km left, 380 km are driven. A detour can make the remaining
  // distance longer than the plan, and the lower bound then keeps this at 0. A non-zero distance
  // reported by the job replaces the computed one.
  double driven = std::max(0.0, total_km - remaining_km);
  if (const auto d = number_of(job.value(QStringLiteral("driven_distance")), QStringLiteral("job.driven_distance"));
      d && *d != 0)
    driven = *d;
  rows[3].value->setText(round_even_text(driven) + QStringLiteral(" km"));
  rows[3].value->setStyleSheet(QStringLiteral("color: #00D4FF; font-weight: bold;"));
  _update_real_time();
  rows[4].value->setStyleSheet(QStringLiteral("color: #9D4EDD; font-weight: bold;"));
}

void JobProgressWidget::_update_real_time() {
  // The row is rewritten on every tick, so when the navigation data disappears it returns to the
  // dashes.
  QString text = QStringLiteral("--:--");
  const QVariant nav_v = _last_telemetry.value(QStringLiteral("navigation"));
  if (!_last_telemetry.isEmpty() && nav_v.typeId() == QMetaType::QVariantMap) {
    const QVariantMap nav = nav_v.toMap();
    // The second key is tried when the first is missing or zero, and the tests below then demand a
    // positive value, as a zero would show the current time as the arrival.
    auto num = [&](const char* a, const char* b) {
      auto x = finite_number_only(nav.value(QString::fromLatin1(a)));
      if (!x || *x == 0) x = finite_number_only(nav.value(QString::fromLatin1(b)));
      return x;
    };
    if (const auto s = num("estimatedTime", "time"); s && *s > 0)
      text = hhmm_after(*s / kMapScale);
    else if (const auto m = num("estimatedDistance", "distance"); m && *m > 0)
      text = hhmm_after((*m / 1000.0) / kAssumedKmh * 3600.0 / kMapScale);
  }
  rows[4].value->setText(text);
}

void JobProgressWidget::retranslate() {
  title->setText(get_tr(QStringLiteral("overlay_job_progress_title"), QStringLiteral("Job Details")));
  no_job->setText(get_tr(QStringLiteral("overlay_job_no_active"), QStringLiteral("No active delivery")));
  // The names are set only here and in the constructor; update_data fills just the value labels.
  for (Row& r : rows) r.name->setText(get_tr(r.key, r.default_name));
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void JobProgressWidget::on_scaled(double scale_ratio, const QSize& new_size) {
  scale_compact_layout(layout_, scale_ratio);
  // The six lines share the height: the top and bottom margins and the spacing grow with the
  // height, not with the width, so a wider panel leaves the lines the same room.
  const double tall = std::min({scale_ratio, double(new_size.height()) / std::max(1, base_size().height()), 2.0});
  // Read after scale_compact_layout has set the margins: left and right are kept from it, top and
  // bottom are replaced below.
  const QMargins m = layout_->contentsMargins();
  // With a base height of 161, a panel widened to 400 x 161 has a height ratio of 1 and keeps
  // margins of 10, however large the mean scale is. A ratio of 0.5 would give 5, which the lower
  // limit raises to 6.
  const int v = std::max(6, static_cast<int>(10 * tall));
  layout_->setContentsMargins(m.left(), v, m.right(), v);
  layout_->setSpacing(std::max(2, static_cast<int>(4 * tall)));
  // Comes last because it measures with the margins and the spacing set just above.
  fit_to_height(scale_ratio);
}

void JobProgressWidget::fit_to_height(double scale_ratio) {
  // The fonts follow the panel's mean scale, which grows with the width alone: at 400 x 161
  // six lines of 17 pt would be cut top and bottom. They shrink together until the title and
  // the five rows fit the panel's height.
  const double scaled = std::clamp(12.0 * scale_ratio, 10.0, 18.0);
  // Both sets of margins take height from the text: those of the panel are subtracted from the
  // room, those of the details container are added to the need.
  const QMargins m = layout_->contentsMargins();
  const QMargins dm = details_layout_->contentsMargins();
  const int room = height() - m.top() - m.bottom();
  auto sized = [](const QLabel* label, double pt) {
    QFont f = label->font();
    f.setPointSizeF(pt);
    return f;
  };
  // The height the content takes at one font size: the title row, whose icon may be taller than
  // its text, the gap below it, and the rows with the gaps between them. The rows share the same
  // fonts, so the first one is measured for all five.
  auto needed = [&](double pt) {
    const int line = std::max(QFontMetrics(sized(rows[0].name, pt)).height(),
                              QFontMetrics(sized(rows[0].value, pt)).height());
    const int title_h = std::max(icon->sizeHint().height(), QFontMetrics(sized(title, pt)).height());
    return title_h + layout_->spacing() + dm.top() + dm.bottom() + int(rows.size()) * line +
           (int(rows.size()) - 1) * details_layout_->spacing() + int(rows.size());  // a pixel a row for rounding
  };
  // The largest size that fits the height, found the same way whatever size the scale asks
  // for, so that a larger scale never ends on a smaller size.
  double lo = 6.0, hi = 18.5;
  // Bisection: lo moves up to sizes that fit, hi down to sizes that do not. Twelve halvings narrow
  // the 12.5 points to about 0.003. If nothing fits lo stays at 6, and since hi starts above the
  // cap of 18, that cap can still be reached.
  for (int i = 0; i < 12; ++i) {
    const double mid = (lo + hi) / 2;
    (needed(mid) <= room ? lo : hi) = mid;
  }
  // The scale's wish holds as long as it fits; otherwise the height decides. This may go below the
  // 10 points that the clamp above allows.
  const double pt = std::min(scaled, lo);
  auto apply = [pt, &sized](QLabel* label) {
    const QFont f = sized(label, pt);
    if (label->font() != f) label->setFont(f);
  };
  apply(title);
  for (Row& r : rows) {
    apply(r.name);
    apply(r.value);
  }
}

// ---------------------------------------------------------------- work timer

namespace {

struct SectionSpec {
  const char *key, *title, *color, *icon;
};
// The order matters here: update_data addresses the sections by index, and the constructor pairs
// them with these entries by position.
const SectionSpec kSections[4] = {{"overlay_work_time", "Work Time", "#00D4FF", "overlay/progress.png"},
                                  {"overlay_drive_time", "Drive Time", "#FFD700", "speed.png"},
                                  {"overlay_time_to_break", "Time to Break", "#FF6B6B", "clock_tab.png"},
                                  {"overlay_computer_time", "Computer Time", "#00FF41", "overlay/odometer.png"}};

// The minutes are padded to two digits, so 65 gives "1h 05m" and 780 gives "13h 00m".
QString hm(qint64 minutes) { return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0')); }

// Whole seconds >= 0, bounded so minute arithmetic stays defined.
std::optional<qint64> seconds_at(const QVariant& data, const char* path) {
  const auto d = finite_at(data, QString::fromLatin1(path), "work_timer");
  if (!d || *d < 0) return std::nullopt;
  return static_cast<qint64>(std::min(std::trunc(*d), 1e12));
}

// The first path with a finite value of zero or more wins. A zero therefore ends the search here,
// unlike in the lookup for the time since the last break.
std::optional<qint64> first_seconds(const QVariant& data, std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (auto s = seconds_at(data, p)) return s;
  return std::nullopt;
}

}  // namespace

WorkTimerWidget::WorkTimerWidget(const QString& id, const QString& type, QWidget* parent)
    : BaseOverlayWidget(id, type, parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(18, 18, 18, 18);
  layout_->setSpacing(14);
  for (size_t i = 0; i < sections.size(); ++i) {
    Section& s = sections[i];
    const SectionSpec& spec = kSections[i];
    s.key = QString::fromLatin1(spec.key);
    s.default_title = QString::fromLatin1(spec.title);
    s.color = QString::fromLatin1(spec.color);
    s.container = new QWidget(this);
    auto* v = new QVBoxLayout(s.container);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(5);
    auto* row = s.row = new QHBoxLayout;
    row->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const QPixmap pm = load_panel_icon(QString::fromLatin1(spec.icon), 20);
    // An icon that cannot be loaded leaves the section without an icon label, so fit_rows tests
    // s.icon before measuring it.
    if (!pm.isNull()) {
      s.icon = new QLabel(s.container);
      s.icon->setPixmap(pm);
      header->addWidget(s.icon);
    }
    s.title = new ElidedLabel(get_tr(s.key, s.default_title), s.container);
    register_scalable_label(s.title, 11, 8, 20, QStringLiteral("bold"));
    register_colored_label(s.title, QStringLiteral("rgba(255, 255, 255, 200)"), QStringLiteral("rgba(255, 255, 255, 200)"));
    header->addWidget(s.title);
    // The row's items have fixed places: the header layout is 0, the stretch 1 and the time label
    // 2. fit_rows reaches the first two by index, so an item added before them would break it.
    row->addLayout(header);
    row->addStretch();
    s.time = new QLabel(QStringLiteral("0h 00m / 13h"), s.container);
    s.time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = s.time->font();
    f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    s.time->setFont(f);
    register_scalable_label(s.time, 11, 9, 20, QStringLiteral("bold"));
    register_colored_label(s.time, s.color, QStringLiteral("#FFFFFF"));
    row->addWidget(s.time);
    v->addLayout(row);
    s.bar = new QProgressBar(s.container);
    s.bar->setRange(0, 100);
    s.bar->setValue(0);
    s.bar->setTextVisible(false);
    s.bar->setFixedHeight(8);
    set_bar_color(s, s.color);
    v->addWidget(s.bar);
    layout_->addWidget(s.container);
  }
  setMinimumSize(200, 240);
  set_initial_size(280, 280);
  show_daily_limits = load_option(widget_id, QStringLiteral("show_daily_limits"), true).toBool();
  show_weekly_limits = load_option(widget_id, QStringLiteral("show_weekly_limits"), false).toBool();
  color_coding = load_option(widget_id, QStringLiteral("color_coding"), true).toBool();
  qCDebug(lc_overlay).noquote() << "[OVERLAY] WorkTimerWidget initialized:" << widget_id;
}

// Changes the member and the style sheet together, so bar_color tells what the bar really shows.
void WorkTimerWidget::set_bar_color(Section& s, const QString& color) {
  s.bar_color = color;
  s.bar->setStyleSheet(bar_style(color));
}

std::optional<int> WorkTimerWidget::_normalize_limit_minutes(const QVariant& value) {
  // The unit of a limit is told from its size: above 1440 it is taken as seconds, up to 24 as
  // hours, and in between as minutes. So 46800, 13 and 780 all give 780 minutes.
  const auto d = finite_of(value, QStringLiteral("limit"), "work_timer");
  if (!d || *d <= 0) return std::nullopt;
  double minutes = *d;
  if (minutes > 1440)
    minutes /= 60.0;
  else if (minutes <= 24)
    minutes *= 60.0;
  // The bound keeps the value within an int's range before the cast.
  const double r = std::nearbyint(std::min(minutes, 1e9));
  // A tiny positive limit can still round to zero, as 0.005 hours is 0.3 minutes. It is refused,
  // so a limit returned from here is at least 1.
  if (r == 0) return std::nullopt;
  return static_cast<int>(r);
}

qint64 WorkTimerWidget::_get_computer_time_seconds() {
  std::optional<qint64> up;
  // When uptime_source is set, it replaces the system's file altogether. If it gives nothing, the
  // count from the first reading below is used.
  if (uptime_source) {
    up = uptime_source();
  } else {
    // Linux reports the seconds since boot in /proc/uptime.
    QFile f(QStringLiteral("/proc/uptime"));
    if (f.open(QIODevice::ReadOnly)) {
      bool ok = false;
      // The line holds two numbers, and only the first is the time since boot.
      const double s = QString::fromLatin1(f.readLine()).section(' ', 0, 0).toDouble(&ok);
      if (ok && std::isfinite(s) && s >= 0) up = static_cast<qint64>(s);
    }
  }
  if (up) return std::max<qint64>(0, *up);
  // Without a boot time, count from our own first reading.
  const QDateTime now = panel_now();
  // The first call that gets here sets the start and so returns 0. The lower bound below covers a
  // clock that is set back later.
  if (!first_reading_) first_reading_ = now;
  return std::max<qint64>(0, first_reading_->secsTo(now));
}

// With countdown set, the text shows the remaining time while the bar still fills with the elapsed
// time, so a fuller bar means less time left.
void WorkTimerWidget::update_timer(Section& s, qint64 current, int limit, bool countdown, qint64 remaining) {
  if (countdown)
    s.time->setText(hm(remaining) + QStringLiteral(" / ") + hm(limit));
  else
    s.time->setText(hm(current) + QStringLiteral(" / ") + QStringLiteral("%1h").arg(limit / 60));
  // Rounded down, so 700 of 780 minutes is 89 % and still yellow. The cap at 100 is applied before
  // the cast, so a huge time cannot overflow the int, and a limit of 0 gives an empty bar.
  const int pct = limit > 0 ? static_cast<int>(std::min<double>(100.0, std::floor(double(current) / limit * 100.0))) : 0;
  s.bar->setValue(pct);
  const bool white = is_white(_color_mode);
  QString c;
  // With colour coding off, the section keeps its own colour at every level, or white in white
  // mode.
  if (!color_coding)
    c = white ? QStringLiteral("#FFFFFF") : s.color;
  else if (pct < 70)
    c = white ? QStringLiteral("#FFFFFF") : QStringLiteral("#00FF41");
  else if (pct < 90)
    c = white ? QStringLiteral("#FFE066") : QStringLiteral("#FFD700");
  else
    c = white ? QStringLiteral("#FF6666") : QStringLiteral("#FF4444");
  set_bar_color(s, c);
}

void WorkTimerWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  const QVariant t(telemetry);
  // Whole seconds are divided down to whole minutes, so 27059 seconds count as 450 minutes.
  const qint64 work_min =
      first_seconds(t, {"break_state.daily_work_sec", "fatigue.work_seconds", "work_time_seconds", "work_seconds"})
          .value_or(0) / 60;
  const qint64 drive_min =
      first_seconds(t, {"break_state.daily_drive_sec", "fatigue.drive_seconds", "drive_time_seconds", "drive_seconds"})
          .value_or(0) / 60;
  // Candidates go from the most specific source to the most general. One that is missing or does
  // not normalise to a positive limit is skipped, so the fallback applies only when all of them
  // fail.
  auto limit = [&](const char* holder, const char* key, int fallback) {
    std::vector<QVariant> candidates;
    if (telemetry.value(QString::fromLatin1(holder)).typeId() == QMetaType::QVariantMap)
      candidates.push_back(value_at(t, QStringLiteral("%1.%2").arg(QLatin1String(holder), QLatin1String(key))));
    candidates.push_back(value_at(t, QStringLiteral("fatigue.%1").arg(QLatin1String(key))));
    candidates.push_back(value_at(t, QStringLiteral("fatigue.%1_seconds").arg(QLatin1String(key))));
    for (const QVariant& c : candidates)
      if (c.isValid())
        if (const auto m = _normalize_limit_minutes(c)) return *m;
    return fallback;
  };
  // The fallbacks are in minutes: 780 is 13 hours of work and, on the next line, 540 is 9 hours of
  // driving.
  update_timer(sections[0], work_min, limit("work_time", "work_limit", 780), false, 0);
  update_timer(sections[1], drive_min, limit("drive_time", "drive_limit", 540), false, 0);

  qint64 block = seconds_at(t, "break_state.since_break_sec").value_or(0);
  // Zero is treated like a missing value here, so the other names are tried before the block is
  // accepted as just begun.
  if (block <= 0) {
    auto nonzero = [&](const char* a, const char* b) -> std::optional<qint64> {
      auto x = seconds_at(t, a);
      if (!x || *x == 0) x = seconds_at(t, b);
      if (x && *x > 0) return x;
      return std::nullopt;
    };
    block = nonzero("fatigue.drive_block_seconds", "fatigue.since_break_seconds")
                .value_or(nonzero("drive_block_seconds", "since_break_seconds").value_or(0));
  }
  const qint64 block_min = block / 60;
  // The allowed block is 270 minutes, or 4 h 30 min. After 200 minutes the text reads "1h 10m / 4h
  // 30m" and the bar stands at 74 %. Past the limit the remaining time stays at 0.
  update_timer(sections[2], block_min, 270, true, std::max<qint64>(0, 270 - block_min));

  const qint64 up_min = _get_computer_time_seconds() / 60;
  Section& comp = sections[3];
  comp.time->setText(hm(up_min));
  // This section has no limit to compare with, so the bar measures against a full day of 1440
  // minutes: 360 minutes fill 25 %, and anything beyond a day stays at 100.
  comp.bar->setValue(static_cast<int>(std::min<qint64>(100, up_min * 100 / 1440)));
  set_bar_color(comp, QStringLiteral("#00FF41"));
  // The time texts have just changed, and with them the width each row needs.
  fit_rows();
}

void WorkTimerWidget::fit_rows() {
  // The title of a section stays whole: its time shrinks a little to make room beside it,
  // and goes below the title when even that is not enough.
  const QMargins m = layout_->contentsMargins();
  const int available = width() - m.left() - m.right();
  for (Section& s : sections) {
    // The 8 is the spacing of the header layout between icon and title, set in the constructor;
    // the two must stay equal.
    const int icon_w = s.icon ? s.icon->sizeHint().width() + 8 : 0;
    const int title_w = QFontMetrics(s.title->font()).horizontalAdvance(s.title->text());
    // This may be negative when the title alone is too wide. No time text fits then, and the row
    // goes over to the stacked form.
    const int room = available - icon_w - title_w - s.row->spacing();
    QFont f = s.time->font();
    // Sets the size on the shared font f as it measures, so f is left at whichever size was tried
    // last. The chosen size is therefore set once more before f is applied.
    auto advance = [&](double pt) {
      f.setPointSizeF(pt);
      return QFontMetrics(f).horizontalAdvance(s.time->text());
    };
    // Beside the title the time may lose a quarter of its size, but not go below 8 points. From 11
    // points the limit is 8.25, so in half-point steps it stops at 8.5.
    const double floor = std::max(8.0, time_pt_ * 0.75);
    double pt = time_pt_;
    while (pt - 0.5 >= floor && advance(pt) > room) pt -= 0.5;
    const bool side_by_side = advance(pt) <= room;
    // On a line of its own the time starts again from its full size and has the whole width; here
    // it may shrink to 6 points.
    if (!side_by_side)
      for (pt = time_pt_; pt > 6.0 && advance(pt) > available;) pt -= 0.5;
    f.setPointSizeF(pt);
    if (s.time->font() != f) s.time->setFont(f);
    const auto direction = side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Rearranging the row is needed only when the form changes, not on every refresh.
    if (s.row->direction() != direction) {
      s.row->setDirection(direction);
      // Below the title the time needs no stretch between them, and the stretch must not
      // open a gap either when the panel has height to spare; the title keeps the left.
      s.row->setStretch(1, side_by_side ? 1 : 0);
      if (QSpacerItem* stretch = s.row->itemAt(1)->spacerItem())
        stretch->changeSize(0, 0, side_by_side ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
      s.row->setAlignment(s.row->itemAt(0)->layout(), side_by_side ? Qt::Alignment() : Qt::AlignLeft);
      // A spacer changed after it was added to a layout takes effect only once that layout is
      // invalidated.
      s.row->invalidate();
    }
  }
}

void WorkTimerWidget::retranslate() {
  for (Section& s : sections) s.title->setText(get_tr(s.key, s.default_title));
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
  // The titles may have changed width, and without telemetry update_data, which would fit the
  // rows, does not run.
  fit_rows();
}

QVariantMap WorkTimerWidget::get_widget_settings() const {
  return {{"show_daily_limits", show_daily_limits},
          {"show_weekly_limits", show_weekly_limits},
          {"color_coding", color_coding}};
}

// A missing key takes its default, not the current value, so the map has to be complete here as
// well. The members are set before get_widget_settings reads them for storing.
void WorkTimerWidget::apply_widget_settings(const QVariantMap& s) {
  show_daily_limits = s.value(QStringLiteral("show_daily_limits"), true).toBool();
  show_weekly_limits = s.value(QStringLiteral("show_weekly_limits"), false).toBool();
  color_coding = s.value(QStringLiteral("color_coding"), true).toBool();
  store_options(widget_id, get_widget_settings());
  if (const auto t = parent_telemetry(this)) update_data(*t);
}

void WorkTimerWidget::on_text_color_mode_changed(const QString& mode) {
  BaseOverlayWidget::on_text_color_mode_changed(mode);
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void WorkTimerWidget::on_scaled(double scale_ratio, const QSize&) {
  // The margins and the spacing stop growing at twice their size, so further scaling leaves the
  // extra space to the content. At a scale of 0.5 the margin would be 9 and is held at 12.
  const double r = std::min(scale_ratio, 2.0);
  const int m = std::max(12, static_cast<int>(18 * r));
  layout_->setContentsMargins(m, m, m, m);
  layout_->setSpacing(std::max(8, static_cast<int>(14 * r)));
  const int h = std::max(6, static_cast<int>(8 * std::min(scale_ratio, 2.5)));
  sections[0].bar->setFixedHeight(h);
  sections[1].bar->setFixedHeight(h);
  time_pt_ = std::clamp(11.0 * scale_ratio, 9.0, 20.0);  // as the base scaled the time labels
  // Needs the margins and time_pt_ set above, since it derives both the room and the font sizes
  // from them.
  fit_rows();
}

}  // namespace halv::overlay::widgets
