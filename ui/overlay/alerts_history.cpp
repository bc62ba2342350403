/*
 * Turns raw alert lists into a bounded history, newest entries first, with one entry per alert
 * type. `normalize_alerts` filters, deduplicates and sorts the raw maps; `update_history` takes
 * its result, adds or refreshes entries and resolves those no longer reported.
 * `merge_external_history` folds in alerts from another source, taking their active state from the
 * keys it is given. Both report whether something changed, and the render signature gives a
 * comparable summary of the entries.
 */
#include "ui/overlay/alerts_history.h"

#include <QDateTime>
#include <QHash>

#include "ui/overlay/overlay_log.h"

namespace halv::overlay {

namespace {

const QString kFallbackIcon = QStringLiteral("\U0001F6A8");

// A missing, invalid or null value gives the fallback, but an empty string that is present comes
// back empty, so callers test icons for emptiness themselves.
QString text_or(const QVariantMap& m, const char* key, const QString& fallback) {
  const auto it = m.find(QLatin1String(key));
  if (it == m.end() || !it->isValid() || it->isNull()) return fallback;
  return it->toString();
}

bool is_number(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

int index_of(const QList<AlertEntry>& h, const QString& key) {
  for (int i = 0; i < h.size(); ++i)
    if (h[i].key == key) return i;
  return -1;
}

}  // namespace

// A lower rank is more urgent. 99 marks an unknown priority, which `normalize_alerts` uses to drop
// the alert.
int alert_priority_rank(const QString& p) {
  if (p == QLatin1String("CRITICAL")) return 0;
  if (p == QLatin1String("HIGH")) return 1;
  if (p == QLatin1String("MEDIUM")) return 2;
  return 99;
}

QString alert_priority_icon(const QString& p) {
  if (p == QLatin1String("HIGH")) return QStringLiteral("\u26A0\uFE0F");
  if (p == QLatin1String("MEDIUM")) return QStringLiteral("\u2139\uFE0F");
  return kFallbackIcon;
}

// Uses the same field and fallback as `normalize_alerts`, so the key matches that of the history
// entry.
QString alert_entry_key(const QVariantMap& alert) { return text_or(alert, "alert_type", QStringLiteral("unknown")); }

AlertsHistoryManager::AlertsHistoryManager(int max_alerts) : max_alerts_(max_alerts) {}

// Seconds since the epoch with a fraction (1500 ms gives 1.5), unless `clock` is set and supplies
// the time instead.
double AlertsHistoryManager::now() const {
  return clock ? clock() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

// A cap below 1 (a hand-edited setting) keeps one entry, so the newest alert still shows.
int AlertsHistoryManager::cap() const { return std::max(1, max_alerts_); }

QList<NormalizedAlert> AlertsHistoryManager::normalize_alerts(const QVariant& alerts) const {
  QList<NormalizedAlert> kept;
  const double t_now = now();
  if (alerts.typeId() != QMetaType::QVariantList) return kept;
  QHash<QString, int> place;
  for (const QVariant& item : alerts.toList()) {
    if (item.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = item.toMap();
    NormalizedAlert a;
    a.priority = text_or(m, "priority", QStringLiteral("MEDIUM"));
    if (alert_priority_rank(a.priority) == 99) continue;
    a.alert_type = text_or(m, "alert_type", QStringLiteral("unknown"));
    a.text = text_or(m, "text", QString());
    a.icon = text_or(m, "icon", QString());
    if (a.icon.isEmpty()) a.icon = alert_priority_icon(a.priority);
    const QVariant ts = m.value("timestamp");
    // Only real numeric types count here; a number held as text falls back to the current time.
    a.timestamp = is_number(ts) ? ts.toDouble() : t_now;
    const auto it = place.find(a.alert_type);
    if (it == place.end()) {
      place.insert(a.alert_type, kept.size());
      kept.append(a);
      continue;
    }
    const NormalizedAlert& old = kept[*it];
    const int r_new = alert_priority_rank(a.priority), r_old = alert_priority_rank(old.priority);
    // The more urgent duplicate wins, then the later one: HIGH at 40 replaces MEDIUM at 50, while
    // a second HIGH at 40 leaves the first in place.
    if (r_new < r_old || (r_new == r_old && a.timestamp > old.timestamp)) kept[*it] = a;
  }
  // Stable, so alerts of equal priority keep their order of arrival. Sorting before the cut makes
  // the cap drop the least urgent.
  std::stable_sort(kept.begin(), kept.end(), [](const NormalizedAlert& x, const NormalizedAlert& y) {
    return alert_priority_rank(x.priority) < alert_priority_rank(y.priority);
  });
  if (kept.size() > cap()) kept.resize(cap());
  return kept;
}

// The list must hold the full set of current alerts, since an active entry missing from it is
// resolved; an empty list resolves them all. A newer `last_seen` alone does not count as a change.
bool AlertsHistoryManager::update_history(const QList<NormalizedAlert>& active_alerts) {
  const double t_now = now();
  bool changed = false;
  QSet<QString> seen;
  for (const NormalizedAlert& a : active_alerts) {
    const QString key = a.alert_type;
    // A timestamp of 0 means none was given.
    const double t = a.timestamp == 0 ? t_now : a.timestamp;
    const QString icon = a.icon.isEmpty() ? alert_priority_icon(a.priority) : a.icon;
    // Looked up afresh for each alert, because prepending and moving shift the positions.
    const int i = index_of(history_, key);
    if (i >= 0) {
      AlertEntry& e = history_[i];
      if (e.text != a.text) e.text = a.text, changed = true;
      if (e.priority != a.priority) e.priority = a.priority, changed = true;
      if (e.icon != icon) e.icon = icon, changed = true;
      e.last_seen = t;
      e.alert_type = a.alert_type;
      // A resolved alert that returns starts a new period: `first_seen` restarts and the entry
      // goes to the front.
      if (!e.active) {
        e.first_seen = t;
        e.resolved_at.reset();
        e.active = true;
        // Comes after the last use of `e`, which refers to slot i and would name another entry
        // after the move.
        history_.move(i, 0);
        changed = true;
      }
    } else {
      history_.prepend(AlertEntry{key, a.text, a.priority, icon, a.alert_type, t, t, true, std::nullopt});
      changed = true;
    }
    seen.insert(key);
  }
  for (AlertEntry& e : history_) {
    if (e.active && !seen.contains(e.key)) {
      e.active = false;
      e.resolved_at = t_now;
      changed = true;
    }
  }
  if (trim_history()) changed = true;
  return changed;
}

// Returns true only if an entry was added or visibly changed; input that is not a list changes
// nothing.
bool AlertsHistoryManager::merge_external_history(const QSet<QString>& active_keys, double t_now,
                                                  const QVariant& external_alerts) {
  if (external_alerts.typeId() != QMetaType::QVariantList) return false;
  bool imported = false;
  for (const QVariant& item : external_alerts.toList()) {
    if (item.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = item.toMap();
    const QString priority = text_or(m, "priority", QStringLiteral("MEDIUM"));
    QString icon = text_or(m, "icon", QString());
    if (icon.isEmpty()) icon = alert_priority_icon(priority);
    // `message` and, below, `type` are accepted as alternative field names.
    const QString text = text_or(m, "text", text_or(m, "message", QString()));
    const QString kind = text_or(m, "alert_type", text_or(m, "type", QStringLiteral("unknown")));
    bool ok = false;
    double t = m.value("timestamp").toDouble(&ok);
    // Text that parses as a number is accepted here, unlike in `normalize_alerts`; otherwise
    // `t_now` stands in.
    if (!ok || !m.contains("timestamp")) t = t_now;
    const bool active = active_keys.contains(kind);
    const int i = index_of(history_, kind);
    if (i >= 0) {
      AlertEntry& e = history_[i];
      bool changed = false;
      if (e.text != text) e.text = text, changed = true;
      if (e.priority != priority) e.priority = priority, changed = true;
      if (e.icon != icon) e.icon = icon, changed = true;
      e.alert_type = kind;
      // An older report never moves the time back: 100 stays 100 when 90 arrives.
      e.last_seen = std::max(e.last_seen, t);
      if (e.active != active) e.active = active, changed = true;
      // Set once, so repeated imports keep the first resolution time.
      if (!active && !e.resolved_at) e.resolved_at = t, changed = true;
      if (active) e.resolved_at.reset();
      if (changed) {
        history_.move(i, 0);
        imported = true;
      }
    } else {
      history_.prepend(AlertEntry{kind, text, priority, icon, kind, t, t, active,
                                  active ? std::nullopt : std::optional<double>(t)});
      imported = true;
    }
  }
  if (imported) trim_history();
  return imported;
}

// Cuts from the tail, whether or not those entries are active: with a cap of 20, 23 entries lose
// the last 3.
bool AlertsHistoryManager::trim_history() {
  if (history_.size() <= cap()) return false;
  const int dropped = history_.size() - cap();
  history_.resize(cap());
  qCDebug(lc_overlay).noquote() << QString("[ALERTS-HISTORY] Trimmed alert history by %1 entries").arg(dropped);
  return true;
}

// Order counts, so a moved entry alters the signature; times and icons are left out, so a new
// `last_seen` alone does not.
AlertRenderSignature AlertsHistoryManager::build_render_signature(const QList<AlertEntry>& entries) {
  AlertRenderSignature sig;
  for (const AlertEntry& e : entries) sig.append({e.key, e.active, e.text, e.priority});
  return sig;
}

// A lower cap trims at once; a higher one does not bring dropped entries back.
void AlertsHistoryManager::set_max_alerts(int c) {
  max_alerts_ = c;
  trim_history();
}

}  // namespace halv::overlay
