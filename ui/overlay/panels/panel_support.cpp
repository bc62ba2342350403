/*
 * Shared helpers for overlay panels: they load icons, elide labels, read values out of nested
 * telemetry, format and scale, and keep per-widget options in QSettings. Telemetry reads go from
 * value_at, which walks a path, to finite_of, which turns the result into a finite double or
 * nullopt. Two pieces of state outlive a call: the set of warnings already logged and the
 * replaceable clock behind panel_now.
 */
#include "ui/overlay/panels/panel_support.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <mutex>
#include <set>

#include <QBitmap>
#include <QHBoxLayout>
#include <QPainter>
#include <QSettings>

#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay::widgets {

QPixmap load_panel_icon(const QString& relative, int size) {
  QPixmap pm(atomic::get_icons_path() + '/' + relative);
  if (pm.isNull()) return {};
  // Black pixels become transparent. This comes before the smooth scaling, which blends edge
  // colours so that they would no longer match pure black.
  pm.setMask(pm.createMaskFromColor(Qt::black));
  return pm.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Lets a layout squeeze the label down to about two letters and an ellipsis; the base hint would
// hold it at the full text width.
QSize ElidedLabel::minimumSizeHint() const {
  const QSize full = QLabel::minimumSizeHint();
  return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("Wo…"))), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  const QRect r = contentsRect();
  if (fontMetrics().horizontalAdvance(text()) <= r.width()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(foregroundRole()));
  p.drawText(r, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

// The equal stretches at both ends keep icon and title centred together. The row has no parent
// yet, so the caller must install it in a layout or widget.
QHBoxLayout* make_title_row(QLabel* icon, QLabel* title) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch();
  row->addWidget(icon);
  row->addWidget(title);
  row->addStretch();
  return row;
}

QVariant value_at(const QVariant& data, const QString& path) {
  return BaseOverlayWidget::_get_nested(data, path);
}

std::optional<double> finite_of(const QVariant& v, const QString& path, const char* panel) {
  if (!v.isValid() || v.typeId() == QMetaType::Nullptr) return std::nullopt;
  const auto d = BaseOverlayWidget::_safe_float(v);
  if (d && std::isfinite(*d)) return d;
  // Text that is not a number is an ordinary "not given" for several sources; only a number
  // that is not finite, or a value of another kind, is worth a line.
  static std::mutex m;
  static std::set<QString> said;
  // One warning per panel and path, so a value that stays bad on each update doesn't flood the
  // log.
  const QString key = QLatin1String(panel) + '|' + path;
  std::lock_guard lock(m);
  if (said.insert(key).second)
    qCWarning(lc_overlay).noquote() << QStringLiteral("[OVERLAY] %1: %2 is not a finite number, ignoring:")
                                           .arg(QLatin1String(panel), path)
                                    << v;
  return std::nullopt;
}

std::optional<double> finite_at(const QVariant& data, const QString& path, const char* panel) {
  return finite_of(value_at(data, path), path, panel);
}

// Stricter than finite_of: text such as "12" and booleans are refused before conversion, and
// nothing is logged.
std::optional<double> finite_number_only(const QVariant& v) {
  if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::Bool)
    return std::nullopt;
  const auto d = BaseOverlayWidget::_safe_float(v);
  if (d && std::isfinite(*d)) return d;
  return std::nullopt;
}

QVariantMap map_of(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QString round_even_text(double v) {
  const double r = std::nearbyint(v);  // the default rounding mode: to nearest, ties to even
  // 2.5 gives "2" and 3.5 gives "4"; -0.4 rounds to negative zero, which is replaced so the text
  // isn't "-0".
  return QString::number(r == 0 ? 0.0 : r, 'f', 0);
}

QVariant load_option(const QString& widget_id, const QString& name, const QVariant& default_value) {
  QSettings s(kOrg, kZorvikApp);
  return s.value(QStringLiteral("overlay/widgets/%1/%2").arg(widget_id, name), default_value);
}

void store_option(const QString& widget_id, const QString& name, const QVariant& value) {
  QSettings s(kOrg, kZorvikApp);
  s.setValue(QStringLiteral("overlay/widgets/%1/%2").arg(widget_id, name), value);
}

// Merges into what is stored: options missing from the map keep their old values.
void store_options(const QString& widget_id, const QVariantMap& settings) {
  for (const auto& [k, v] : settings.asKeyValueRange()) store_option(widget_id, k, v);
}

void scale_compact_layout(QLayout* layout, double scale_ratio) {
  // Growth stops at ratio 2: 3.0 gives margin 20 and spacing 8, while 0.5 gives 5, raised to the
  // floor of 6, and spacing 2.
  const double r = std::min(scale_ratio, 2.0);
  const int m = std::max(6, static_cast<int>(10 * r));
  layout->setContentsMargins(m, m, m, m);
  layout->setSpacing(std::max(2, static_cast<int>(4 * r)));
}

namespace {
std::function<QDateTime()>& clock_slot() {
  static std::function<QDateTime()> clock;
  return clock;
}
}  // namespace

QDateTime panel_now() {
  const auto& c = clock_slot();
  return c ? c() : QDateTime::currentDateTime();
}

// Passing an empty function brings back the system time.
void set_panel_clock(std::function<QDateTime()> clock) { clock_slot() = std::move(clock); }

// Looks at the direct parent only; a widget without one, or nested deeper, gets nullopt.
std::optional<QVariantMap> parent_telemetry(const QWidget* widget) {
  if (auto* overlay = qobject_cast<const OverlayManager*>(widget->parentWidget())) return overlay->telemetry_data();
  return std::nullopt;
}

}  // namespace halv::overlay::widgets
