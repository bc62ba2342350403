#pragma once
// The overlay's look and mode settings in the store of scope (Nimbrel, Tracker): stored edit
// flag, opacity, background and text colour mode, validated, stored and announced; at the
// first start the values are carried forward from the older flat keys.
#include <optional>

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

class QWidget;

namespace halv::overlay {

inline constexpr char kOrg[] = "Nimbrel";
inline constexpr char kTrackerApp[] = "Tracker";    // the overlay's own keys
inline constexpr char kZorvikApp[] = "Zorvik";      // composite panels' options, speed widget's unit
inline constexpr char kHalvestaApp[] = "Halvesta";  // single-value widgets' title and icon switches
inline constexpr char kHalvestaProApp[] = "HalvestaPro";

inline constexpr double kMinOpacity = 0.05;
inline constexpr double kMaxOpacity = 1.0;

// Clamp to 0.05 .. 1.0; a NaN (which no comparison catches) becomes the top of the range.
double clamp_opacity(double value);
// A stored flag: a bool or integer counts by its truth, anything else is true exactly when its
// text, lower-cased, is "true".
bool read_stored_flag(const QVariant& v);
// A stored floating-point value; nothing when it does not read as a finite number.
std::optional<double> read_stored_real(const QVariant& v);
bool is_known_text_color_mode(const QString& mode);

class OverlaySettingsManager : public QObject {
  Q_OBJECT

 public:
  OverlaySettingsManager(QWidget* overlay, QSettings* settings, QObject* parent = nullptr);

  void load_settings();
  void save_settings();

  bool is_edit_mode() const { return edit_mode_; }
  double get_opacity() const { return opacity_; }
  bool is_background_enabled() const { return background_; }
  QString get_text_color_mode() const { return text_color_mode_; }

  void set_edit_mode(bool enabled);
  void toggle_edit_mode() { set_edit_mode(!edit_mode_); }
  void set_opacity(double value);
  void set_background_enabled(bool enabled);
  void set_text_color_mode(const QString& mode);

 signals:
  void edit_mode_changed(bool enabled);
  void opacity_changed(double opacity);
  void background_changed(bool enabled);
  void text_color_mode_changed(const QString& mode);

 private:
  QWidget* overlay_;
  QSettings* settings_;
  bool edit_mode_ = false;
  bool background_ = true;
  QString text_color_mode_ = QStringLiteral("auto");
  double opacity_ = 1.0;
};

}  // namespace halv::overlay
