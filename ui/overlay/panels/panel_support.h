#pragma once
// What the composite panels share: the icon loader, number readers that let only finite numbers
// through (a bad value is said once per panel type and path), the option store, and the panels'
// clock, which tests set.
#include <functional>
#include <optional>

#include <QDateTime>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QHBoxLayout;
class QLayout;

namespace halv::overlay::widgets {

// The icon file (relative to the icons folder) with pure black made transparent, scaled to fit a
// square of `size` keeping its aspect; a null pixmap when the file does not load.
QPixmap load_panel_icon(const QString& relative, int size);
// A caption that gives way to the figures beside it: it shrinks below its text and ends in
// an ellipsis instead of pushing the row's value out of the panel.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A centred row: stretch, icon, title, stretch, 8 px apart.
QHBoxLayout* make_title_row(QLabel* icon, QLabel* title);

// The value at a dotted path, or an invalid QVariant.
QVariant value_at(const QVariant& data, const QString& path);
// A finite number (numbers, or text that parses as one); anything else is nothing. A present
// value that is not a finite number is logged once per `panel` and `path`.
std::optional<double> finite_at(const QVariant& data, const QString& path, const char* panel);
std::optional<double> finite_of(const QVariant& v, const QString& path, const char* panel);
// Only a number type (not text) that is finite.
std::optional<double> finite_number_only(const QVariant& v);
QVariantMap map_of(const QVariant& v);
// Nearest whole number, ties to even, as text ("412" for 412.5).
QString round_even_text(double v);

// The panel option key "overlay/widgets/<id>/<name>" in the panels' store.
QVariant load_option(const QString& widget_id, const QString& name, const QVariant& default_value);
void store_option(const QString& widget_id, const QString& name, const QVariant& value);
// Every entry of `settings` as an option of `widget_id`.
void store_options(const QString& widget_id, const QVariantMap& settings);

// The compact panels' spacing: margins 10 and spacing 4 at scale 1, at least 6 and 2, growing
// no further than twice.
void scale_compact_layout(QLayout* layout, double scale_ratio);

// The panels' notion of now (local time); tests install a fixed clock.
QDateTime panel_now();
void set_panel_clock(std::function<QDateTime()> clock);

// The parent overlay's latest telemetry, when the parent is the overlay window.
std::optional<QVariantMap> parent_telemetry(const QWidget* widget);

// Registers the panels the widget factory offers (not the breaks panel).
void register_overlay_panels();

}  // namespace halv::overlay::widgets
