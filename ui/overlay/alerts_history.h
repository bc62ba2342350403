#pragma once
// The alerts panel's history: one entry per kind of alert, newest (re)activation first; an
// alert that went away stays listed as resolved until the cap pushes it out.
#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace halv::overlay {

struct AlertEntry {
  QString key;
  QString text;
  QString priority;
  QString icon;
  QString alert_type;
  double first_seen = 0;
  double last_seen = 0;
  bool active = true;
  std::optional<double> resolved_at;
};

struct NormalizedAlert {
  QString priority;
  QString alert_type;
  QString text;
  QString icon;
  double timestamp = 0;
};

struct AlertSignatureItem {
  QString key;
  bool active;
  QString text;
  QString priority;
  bool operator==(const AlertSignatureItem&) const = default;
};
using AlertRenderSignature = QList<AlertSignatureItem>;

int alert_priority_rank(const QString& priority);
QString alert_priority_icon(const QString& priority);
// The entry key of an input alert: its kind as text, "unknown" without one.
QString alert_entry_key(const QVariantMap& alert);

class AlertsHistoryManager {
 public:
  explicit AlertsHistoryManager(int max_alerts = 20);

  QList<NormalizedAlert> normalize_alerts(const QVariant& alerts) const;
  bool update_history(const QList<NormalizedAlert>& active_alerts);
  bool merge_external_history(const QSet<QString>& active_keys, double now, const QVariant& external_alerts);
  bool trim_history();
  static AlertRenderSignature build_render_signature(const QList<AlertEntry>& entries);
  const QList<AlertEntry>& get_history() const { return history_; }
  void set_max_alerts(int cap);
  int max_alerts() const { return max_alerts_; }

  // Seconds since the epoch; tests replace it.
  std::function<double()> clock;

 private:
  double now() const;
  int cap() const;

  int max_alerts_;
  QList<AlertEntry> history_;
};

}  // namespace halv::overlay
