/*
 * Reads and writes single settings values under one organisation, in the application scope the
 * caller names; a QSettings object is opened for each call, so nothing is kept between calls.
 */
#include "ui/overlay_page/page_store.h"

namespace halv::overlay_page {

Q_LOGGING_CATEGORY(lc_overlay_page, "ui.overlay_page")

void store_value(const char* app, const QString& key, const QVariant& value) {
  QSettings store(kOrg, app);
  store.setValue(key, value);
  // sync() writes now and updates status(), so a failed write shows up here and is logged.
  store.sync();
  if (store.status() != QSettings::NoError)
    qCWarning(lc_overlay_page).noquote() << QStringLiteral("[OVERLAY-TAB] Could not write %1 to the settings").arg(key);
}

bool read_flag(const char* app, const QString& key, bool fallback) {
  QSettings store(kOrg, app);
  if (!store.contains(key)) return fallback;
  const QVariant v = store.value(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString text = v.toString().trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  bool is_number = false;
  // Any non-zero number counts as true, so "2" and "-1" both do.
  const qlonglong n = text.toLongLong(&is_number);
  if (is_number) return n != 0;
  qCWarning(lc_overlay_page).noquote()
      << QStringLiteral("[OVERLAY-TAB] Stored %1 is not a yes/no value (%2) - using %3")
             .arg(key, v.toString(), fallback ? QStringLiteral("true") : QStringLiteral("false"));
  return fallback;
}

}  // namespace halv::overlay_page
