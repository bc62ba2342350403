#pragma once
// The Overlay page's settings: its look keys live in scope (Nimbrel, HalvestaPro), the slot
// names in (Nimbrel, Halv); every write is flushed at once. Stored values that do not read as
// their type are logged and replaced by the key's default, never trusted.
#include <QLoggingCategory>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace halv::overlay_page {

Q_DECLARE_LOGGING_CATEGORY(lc_overlay_page)

inline constexpr char kOrg[] = "Nimbrel";
inline constexpr char kPageApp[] = "HalvestaPro";
inline constexpr char kPresetNamesApp[] = "Halv";
// Where the overlay widgets keep their geometry.
inline constexpr char kOverlayApp[] = "Tracker";

void store_value(const char* app, const QString& key, const QVariant& value);
// A stored flag: bool, a whole number, or the texts true/false/1/0 in any case; anything else
// logs a warning and gives `fallback`.
bool read_flag(const char* app, const QString& key, bool fallback);

}  // namespace halv::overlay_page
