/*
 * Turns loosely typed stored values into the overlay's edit flag, opacity, background flag and
 * text colour mode, and passes later changes on to the store and to listeners. load_settings fills
 * the members without emitting signals, so code that depends on them must read the getters
 * afterwards. The setters skip an unchanged value, then update the member, write and sync the key,
 * and emit after that.
 */
#include "ui/overlay/overlay_settings.h"

#include <algorithm>
#include <cmath>

#include "ui/overlay/overlay_log.h"

namespace halv::overlay {

// The definition of the category used by the overlay's log lines; its name is what Qt logging
// rules filter on.
Q_LOGGING_CATEGORY(lc_overlay, "ui.overlay")

double clamp_opacity(double value) {
  if (std::isnan(value)) return kMaxOpacity;
  return std::clamp(value, kMinOpacity, kMaxOpacity);
}

bool read_stored_flag(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toLongLong() != 0;
    default:
      // A store that keeps a bool as text, such as an ini file, ends up here. "True" gives true;
      // "1", "yes" and a missing value give false.
      return v.toString().toLower() == QLatin1String("true");
  }
}

std::optional<double> read_stored_real(const QVariant& v) {
  bool ok = false;
  const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The match is exact and case-sensitive: "neon" passes, "Neon" does not.
bool is_known_text_color_mode(const QString& mode) {
  static const QStringList modes = {"auto", "light", "dark", "neon", "white"};
  return modes.contains(mode);
}

OverlaySettingsManager::OverlaySettingsManager(QWidget* overlay, QSettings* settings, QObject* parent)
    : QObject(parent), overlay_(overlay), settings_(settings) {
  qCInfo(lc_overlay) << "[OverlaySettingsManager] Initialized";
}

void OverlaySettingsManager::load_settings() {
  // The new key wins when present; otherwise the older flat key (with its default) is carried
  // forward under the new key. The older key stays.
  auto migrate = [this](const char* key, const char* legacy, const QVariant& legacy_default) -> QVariant {
    if (settings_->contains(key)) return settings_->value(key);
    // With neither key present the default itself is written, so from then on the new key decides
    // and later edits of the older one have no effect.
    const QVariant v = settings_->value(legacy, legacy_default);
    settings_->setValue(key, v);
    return v;
  };
  const QVariant bg = migrate("overlay/background_enabled", "overlay_background", true);
  background_ = read_stored_flag(bg);

  const QVariant mode = migrate("overlay/text_color_mode", "overlay_text_color_mode", QStringLiteral("neon"));
  text_color_mode_ = mode.toString();  // widgets show anything unknown as neon

  const QVariant op = migrate("overlay/opacity", "overlay_opacity", 0.95);
  // A stored 5 becomes 1.0 and a 0 becomes 0.05, in memory only; the store keeps the raw value
  // until save_settings or a set_opacity that changes the member.
  if (const auto d = read_stored_real(op)) {
    // Out of range would leave the overlay unseen (0) or meaningless; keep it usable.
    opacity_ = clamp_opacity(*d);
    if (opacity_ != *d)
      qCWarning(lc_overlay) << "[OverlaySettingsManager] Stored opacity out of range, using" << opacity_;
  } else {
    opacity_ = 0.95;
    qCWarning(lc_overlay) << "[OverlaySettingsManager] Stored opacity is not a number, using 0.95:" << op;
  }

  const QVariant em = migrate("overlay/edit_mode", "overlay_edit_mode", false);
  edit_mode_ = read_stored_flag(em);

  settings_->sync();
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlaySettingsManager] Settings loaded & migrated: bg=%1, mode=%2, opacity=%3")
                                      .arg(background_ ? "True" : "False", text_color_mode_)
                                      .arg(opacity_);
}

// Writes all four values under the new keys, changed or not, and emits nothing.
void OverlaySettingsManager::save_settings() {
  settings_->setValue("overlay/edit_mode", edit_mode_);
  settings_->setValue("overlay/opacity", opacity_);
  settings_->setValue("overlay/background_enabled", background_);
  settings_->setValue("overlay/text_color_mode", text_color_mode_);
  settings_->sync();
}

void OverlaySettingsManager::set_edit_mode(bool enabled) {
  if (enabled == edit_mode_) return;
  edit_mode_ = enabled;
  settings_->setValue("overlay/edit_mode", enabled);
  settings_->sync();
  // The member is already updated here, so a slot that calls back with the same value stops at the
  // first test instead of looping.
  emit edit_mode_changed(enabled);
  qCInfo(lc_overlay) << "[OverlaySettingsManager] Edit mode:" << enabled;
}

void OverlaySettingsManager::set_opacity(double value) {
  const double v = clamp_opacity(value);
  // Compared after clamping, so at 1.0 a request for 1.7 stores and announces nothing.
  if (v == opacity_) return;
  opacity_ = v;
  settings_->setValue("overlay/opacity", v);
  settings_->sync();
  emit opacity_changed(v);
  qCInfo(lc_overlay) << "[OverlaySettingsManager] Opacity:" << v;
}

void OverlaySettingsManager::set_background_enabled(bool enabled) {
  if (enabled == background_) return;
  background_ = enabled;
  settings_->setValue("overlay/background_enabled", enabled);
  settings_->sync();
  emit background_changed(enabled);
  qCInfo(lc_overlay) << "[OverlaySettingsManager] Background:" << enabled;
}

void OverlaySettingsManager::set_text_color_mode(const QString& mode) {
  // An unknown mode is refused and the current one kept; load_settings makes no such check, so the
  // member can still hold one from the store.
  if (!is_known_text_color_mode(mode)) {
    qCWarning(lc_overlay).noquote() << "[OverlaySettingsManager] Invalid text color mode: " + mode;
    return;
  }
  if (mode == text_color_mode_) return;
  text_color_mode_ = mode;
  settings_->setValue("overlay/text_color_mode", mode);
  settings_->sync();
  emit text_color_mode_changed(mode);
  qCInfo(lc_overlay).noquote() << "[OverlaySettingsManager] Text color mode: " + mode;
}

}  // namespace halv::overlay
