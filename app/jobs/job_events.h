#pragma once
// The job tracker's handling of the game events carried in each snapshot: events already
// seen are dropped, the job's life-cycle events go to the simple tracker, and money and
// incident events become journal entries, report costs and day-report events.
#include <unordered_set>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace halv {

class JobTracker;

class JobEvents {
 public:
  static constexpr int kMaxSeen = 100;
  static constexpr int kKeptAfterCut = 50;

  explicit JobEvents(JobTracker& tracker) : tracker_(tracker) {}

  void process_events(const QVariantList& events, const QVariantMap& snapshot);
  // The events of `events` not handled yet, in their order.
  QList<QVariantMap> new_events(const QVariantList& events) const;
  void reset();
  int seen_count() const { return static_cast<int>(seen_.size()); }

 private:
  void route(qint64 type, const QVariantMap& event, const QVariantMap& snapshot);
  void handle_fine(const QVariantMap& event, const QVariantMap& snapshot);
  void handle_toll(const QVariantMap& event, const QVariantMap& snapshot);
  void handle_transport(const QVariantMap& event, const QVariantMap& snapshot, bool ferry);
  void handle_refuel(const QVariantMap& event, const QVariantMap& snapshot);
  void handle_cargo_damage(const QVariantMap& event, const QVariantMap& snapshot);
  void add_report_cost(const QString& cost_type, const QVariant& amount, const QString& location);
  // `amount`: the money of a fine, toll, crossing or refuel (none for other events).
  void day_report(const QString& type, const QString& description, const QVariantMap& snapshot,
                  const QVariant& amount = QVariant());

  JobTracker& tracker_;
  std::unordered_set<QString> seen_;
};

}  // namespace halv
