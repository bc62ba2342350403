/*
 * Builds the title, icon, value and unit controls and turns telemetry into the text, colour and
 * font size shown. Data runs from update_data through _extract_value to redraw_value, which asks
 * the subclass for text and colour, then lets fit_font shrink the font to the room left. A resize
 * goes through on_scaled, which sizes margins, labels and icon before fitting again. The last
 * value, last telemetry and icon text are kept so that a colour mode, language or visibility
 * change can redraw without new input.
 */
#include "ui/overlay/atomic/base_atomic_widget.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPixmap>
#include <QSettings>

#include "app/translations.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay::atomic {

// The isfinite test drops NaN and both infinities, so a caller has only the optional to check.
std::optional<double> finite_number(const QVariant& v) {
  const auto d = BaseOverlayWidget::_safe_float(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// The subclass's pure virtual operations cannot be called during construction, so the value label
// starts as "--" and keeps it until update_data sees a first valid value.
BaseAtomicWidget::BaseAtomicWidget(const QString& id, const QString& type, const QString& title_key,
                                   const QString& default_title, const QString& unit, QWidget* parent,
                                   int icon_base_size)
    : BaseOverlayWidget(id, type, parent),
      title_key_(title_key),
      default_title_(default_title),
      unit_(unit),
      icon_base_size_(icon_base_size) {
  {
    // The inner block closes the settings store before the controls are built. With nothing
    // stored, titles are shown and icons hidden.
    QSettings store(kOrg, kHalvestaApp);
    titles_visible_ = read_stored_flag(store.value("overlay/titles_visible", true));
    icons_visible_ = read_stored_flag(store.value("overlay/icons_visible", false));
  }
  set_initial_size(100, 80);

  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(8, 8, 8, 8);
  outer_->setSpacing(4);
  // This stretch and its twin after the row share spare height equally, which keeps title and row
  // vertically centred; the row does the same sideways.
  outer_->addStretch(1);

  title_label_ = new QLabel(get_tr(title_key_, default_title_), this);
  title_label_->setAlignment(Qt::AlignCenter);
  title_label_->setFont(QFont(QStringLiteral("Rajdhani"), 8, QFont::Bold));
  register_scalable_label(title_label_, 8, 6, 16, "bold");
  register_colored_label(title_label_, "rgba(0, 212, 255, 200)", "rgba(255, 255, 255, 180)");
  title_label_->setVisible(titles_visible_);
  outer_->addWidget(title_label_);

  row_ = new QHBoxLayout;
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(icons_visible_ ? 4 : 0);
  row_->addStretch(1);
  neon_icon_ = new NeonIcon(QStringLiteral("speed"), QStringLiteral("#00D4FF"), this);
  neon_icon_->setFixedSize(24, 24);
  neon_icon_->hide();
  row_->addWidget(neon_icon_);

  icon_label_ = new QLabel(this);
  icon_label_->setAlignment(Qt::AlignCenter);
  icon_label_->setFont(QFont(QStringLiteral("Segoe UI Emoji"), 14));
  register_scalable_label(icon_label_, 14, 10, 32, "normal");
  register_colored_label(icon_label_, "rgba(0, 212, 255, 200)", "rgba(255, 255, 255, 200)");
  row_->addWidget(icon_label_);

  value_label_ = new QLabel(QStringLiteral("--"), this);
  value_label_->setAlignment(Qt::AlignCenter);
  value_label_->setFont(QFont(QStringLiteral("JetBrains Mono"), 12, QFont::Bold));
  register_scalable_label(value_label_, 12, 8, 120, "bold");
  value_label_->setStyleSheet(QStringLiteral("color: #00FF88;"));
  if (!value_label_->graphicsEffect()) {
    glow_ = new QGraphicsDropShadowEffect(value_label_);
    glow_->setBlurRadius(20);
    glow_->setOffset(0, 0);
    glow_->setColor(QColor(0, 255, 136, 100));
    // The label takes ownership of the effect, so glow_ is a borrowed pointer that lives as long
    // as the label.
    value_label_->setGraphicsEffect(glow_);
  }
  row_->addWidget(value_label_);

  // With an empty unit no label is made and unit_label_ stays null, so each use must test it
  // first.
  if (!unit_.isEmpty()) {
    unit_label_ = new QLabel(unit_, this);
    unit_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    unit_label_->setContentsMargins(3, 0, 0, 0);  // without icons the row has no spacing; keep "83 km/h" apart
    unit_label_->setFont(QFont(QStringLiteral("Rajdhani"), 10));
    register_scalable_label(unit_label_, 10, 7, 24, "normal");
    register_colored_label(unit_label_, "rgba(255, 255, 255, 150)", "rgba(255, 255, 255, 180)");
    row_->addWidget(unit_label_);
  }
  row_->addStretch(1);
  outer_->addLayout(row_);
  outer_->addStretch(1);

  _apply_current_style();
  setMinimumSize(60, 40);
  resize(100, 80);

  // The icon comes last because set_icon touches the row and both icon controls, which must exist
  // by now.
  if (const AtomicMetadata* meta = get_atomic_registry().get_metadata(type)) {
    set_icon(meta->icon);
  } else {
    qCDebug(lc_overlay).noquote() << "[ATOMIC] Could not load icon from registry: no metadata for " + type;
    set_icon(QString());
  }
}

QString BaseAtomicWidget::dim_color() const {
  return _color_mode == QLatin1String("white") ? QStringLiteral("rgba(255, 255, 255, 100)")
                                                : QStringLiteral("rgba(0, 255, 136, 100)");
}

QString BaseAtomicWidget::_get_value_color(const QVariant&) const {
  return _color_mode == QLatin1String("white") ? QStringLiteral("#FFFFFF") : QStringLiteral("#00FF88");
}

// Telemetry is stored before the early return, so it is current even when nothing is redrawn.
// Validity is compared separately so that a change between nothing and a value counts even if the
// variants compare equal. The signal goes out last, when last_value() and the label already agree.
void BaseAtomicWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  const QVariant v = _extract_value(telemetry);
  if (v == last_value_ && v.isValid() == last_value_.isValid()) return;
  last_value_ = v;
  redraw_value(v);
  emit value_changed(v);
}

void BaseAtomicWidget::redraw_value(const QVariant& value) {
  // Most new values show as the figure already drawn ("79" for 79.21 km/h): only what changes
  // is touched, since a sheet set again re-polishes the label and repaints the whole widget.
  const QString text = _format_value(value);
  const QString color = _get_value_color(value);
  const QString sheet = QStringLiteral("color: %1;").arg(color);
  dashboard::set_text_if_changed(value_label_, text);
  dashboard::set_style_if_changed(value_label_, sheet);
  if (glow_) {
    // Style-sheet colours "rgba(r, g, b, a)" carry an alpha of 0..255 that QColor does not parse.
    QColor c;
    // For "rgba(0, 255, 136, 100)", 22 characters long, mid(5, 16) leaves "0, 255, 136, 100",
    // which splits into four numbers. Any other count of parts leaves the colour invalid and the
    // glow as it was.
    if (color.startsWith(QLatin1String("rgba("))) {
      const QStringList parts = color.mid(5, color.size() - 6).split(QLatin1Char(','));
      if (parts.size() == 4)
        c = QColor(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt(),
                   parts[3].trimmed().toInt());
    } else {
      c = QColor::fromString(color);
    }
    if (c.isValid()) glow_->setColor(c);
  }
  fit_font();
  // The label keeps the width of its old text until the layout's turn in the event loop; a
  // paint or screenshot before that would clip the new text to it ("Berlin" drawn as "erl").
  outer_->activate();
}

// The search starts at the label's present size and goes down in half points, stopping at 6 even
// if the text is still too wide. It cannot enlarge the font.
void BaseAtomicWidget::fit_font() {
  const QMargins m = outer_->contentsMargins();
  // At width 100 with margins of 8, 100 - 16 - 8 leaves 76 pixels; a visible 24 pixel icon with
  // spacing 4 cuts that to 48.
  double available = width() - m.left() - m.right() - 8;
  // isVisibleTo tells whether the icon would show along with this widget, so the sum also holds
  // while the overlay itself is hidden.
  if (neon_icon_->isVisibleTo(this)) available -= neon_icon_->width() + row_->spacing();
  else if (icon_label_->isVisibleTo(this)) available -= icon_label_->width() + row_->spacing();
  if (unit_label_ && unit_label_->isVisibleTo(this)) available -= unit_label_->width() + row_->spacing();
  const QString text = value_label_->text();
  if (text.isEmpty()) return;
  // The font is part of the test because rescaling or restyling can change it while text and room
  // stay the same.
  if (text == fitted_text_ && available == fitted_room_ && value_label_->font() == fitted_font_) return;
  QFont f = value_label_->font();
  double size = f.pointSizeF();
  while (size > 6.0) {
    f.setPointSizeF(size);
    if (QFontMetricsF(f).horizontalAdvance(text) <= available) break;
    size -= 0.5;
  }
  f.setPointSizeF(size);
  value_label_->setFont(f);
  fitted_text_ = text;
  fitted_room_ = available;
  // Read back from the label, since setFont may resolve the font against inherited or style-sheet
  // settings and the next comparison uses the label's own font.
  fitted_font_ = value_label_->font();
}

void BaseAtomicWidget::on_scaled(double, const QSize& new_size) {
  if (!outer_) return;  // the base resizes before the controls exist
  // The tighter side against the 100 by 80 design decides. At 200 by 120 the ratio is min(2.0,
  // 1.5) = 1.5, giving margin 9, spacing 3 and, for a base of 34, an icon side of 51.
  const double ratio = std::min(new_size.width() / 100.0, new_size.height() / 80.0);
  _scale_registered_labels(ratio);
  const int margin = std::max(4, int(6 * ratio));
  outer_->setContentsMargins(margin, margin, margin, margin);
  outer_->setSpacing(std::max(1, int(2 * ratio)));
  _apply_current_style();
  const int side = std::max(10, int(icon_base_size_ * ratio));
  neon_icon_->setFixedSize(side, side);
  if (!loaded_image_.isNull() && icon_label_->isVisibleTo(this)) {
    icon_label_->setFixedSize(side, side);
    // Scaling starts from the kept full-size image, so repeated resizes do not add up blur.
    icon_label_->setPixmap(QPixmap::fromImage(
        loaded_image_.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  // Fitting comes last because it reads the margins, icon width and font set above.
  fit_font();
}

void BaseAtomicWidget::set_text_color_mode(const QString& mode) {
  BaseOverlayWidget::set_text_color_mode(mode);
  neon_icon_->set_text_color_mode(mode);
  // The value itself is unchanged, so update_data would return early; the redraw is called
  // directly.
  redraw_value(last_value_);
}

void BaseAtomicWidget::retranslate() {
  title_label_->setText(get_tr(title_key_, default_title_));
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

void BaseAtomicWidget::set_titles_visible(bool visible) {
  titles_visible_ = visible;
  title_label_->setVisible(visible);
  QSettings store(kOrg, kHalvestaApp);
  // The key holds no widget id, so the choice is shared: widgets built later start with it.
  store.setValue("overlay/titles_visible", visible);
}

void BaseAtomicWidget::set_icons_visible(bool visible) {
  icons_visible_ = visible;
  // Running set_icon again with the kept text picks the right one of the two icon controls and
  // resets the row spacing.
  set_icon(icon_text_);
  QSettings store(kOrg, kHalvestaApp);
  store.setValue("overlay/icons_visible", visible);
}

void BaseAtomicWidget::set_icon(const QString& text) {
  icon_text_ = text;
  if (!row_) return;
  row_->setSpacing(icons_visible_ ? 4 : 0);
  if (text.startsWith(QLatin1String("neon:"))) {
    // Only the part up to the next colon is the name: "neon:speed:x" gives "speed".
    neon_icon_->icon_name = text.mid(5).section(QLatin1Char(':'), 0, 0);
    neon_icon_->setVisible(icons_visible_);
    icon_label_->hide();
    neon_icon_->update();
    return;
  }
  neon_icon_->hide();
  if (text.endsWith(QLatin1String(".png")) || text.endsWith(QLatin1String(".jpg"))) {
    QImage img(get_icons_path() + QLatin1Char('/') + text);
    if (!img.isNull()) {
      loaded_image_ = img;
      icon_label_->setText(QString());
      icon_label_->setFixedSize(icon_base_size_, icon_base_size_);
      // The pixmap goes in after the text is cleared, because a QLabel holds one kind of content
      // and the later call wins. A 200 by 100 image at base 34 becomes 34 by 17, centred in the
      // square label.
      icon_label_->setPixmap(QPixmap::fromImage(
          img.scaled(icon_base_size_, icon_base_size_, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
      // An image that fails to load is shown as its file name; the empty image makes on_scaled
      // skip the pixmap step.
      loaded_image_ = QImage();
      icon_label_->setPixmap(QPixmap());
      icon_label_->setText(text);
    }
  } else {
    loaded_image_ = QImage();
    icon_label_->setPixmap(QPixmap());
    icon_label_->setText(text);
  }
  icon_label_->setVisible(icons_visible_);
}

}  // namespace halv::overlay::atomic
