/*
 * Turns the events carried in a snapshot into life-cycle calls, journal entries, report costs and
 * day-report signals. process_events() drops events whose "type:timestamp" key is in seen_ and
 * gives the others to route(), which chooses by type code: life-cycle events go to the simple
 * tracker, money and damage events to the handlers here. A handler reads its values, with defaults
 * for missing ones, then writes to the journal, the report and the day report in that order.
 * Except for fines, a handler does nothing unless a journal is open, so an event that comes before
 * the journal is opened leaves no trace.
 */
#include "app/jobs/job_events.h"
#include "app/shown_words.h"
#include "app/translations.h"

#include <cmath>
#include <exception>

#include "app/jobs/job_event_logger.h"
#include "app/logging.h"
#include "app/jobs/job_report_service.h"
#include "app/jobs/job_tracker.h"
#include "app/jobs/jobs_support.h"
#include "app/jobs/simple_job_tracker.h"
#include "app/signal_bridge.h"
#include "nimbrel/block_layout.h"

namespace halv {

namespace code = nimbrel::layout::event_code;

namespace {

// Missing and null both count as absent, but a present 0 is a value and is returned instead of the
// fallback.
QVariant field(const QVariantMap& event, const char* key, const QVariant& fallback) {
  const QVariant v = event.value(QString::fromLatin1(key));
  return v.isValid() && !v.isNull() ? v : fallback;
}

// A handler's value: the event's "data"."{object}"."{key}" where a producer nests it there,
// else the flat field the plug-in writes under its own name, else the default.
QVariant nested_or_flat(const QVariantMap& event, const char* object, const char* key, const char* flat_key,
                        const QVariant& fallback) {
  // toMap() gives an empty map when the value is missing or is no map, so the lookups can be
  // chained without checks.
  const QVariantMap data = event.value(QStringLiteral("data")).toMap();
  const QVariantMap inner = data.value(QString::fromLatin1(object)).toMap();
  const QVariant nested = inner.value(QString::fromLatin1(key));
  // A toll with "pay_amount" 12 nested under "data"."tollgate" and a flat "pay" of 9 gives 12;
  // without the nested value it gives 9, and with neither the fallback.
  if (nested.isValid() && !nested.isNull()) return nested;
  if (flat_key) return field(event, flat_key, fallback);
  return fallback;
}

QString key_part(const QVariant& v) { return v.isValid() && !v.isNull() ? number_text(v) : QStringLiteral("0"); }

// Type and timestamp alone identify an event: two that agree in both count as one, even if their
// amounts differ. A missing part becomes "0", so events of one type without a timestamp share a
// key.
QString event_key(const QVariantMap& event) {
  return key_part(event.value(QStringLiteral("type"))) + ":" + key_part(event.value(QStringLiteral("timestamp")));
}

}  // namespace

// Events still listed in the next snapshot count as new after this and are handled again.
void JobEvents::reset() {
  seen_.clear();
  qCDebug(lc_job_events).noquote() << "[JobEvents] Reset";
}

// Only looks: nothing is marked as seen, so a later process_events() call still handles these
// events. A key that occurs twice in `events` is returned twice here, while process_events()
// handles just the first.
QList<QVariantMap> JobEvents::new_events(const QVariantList& events) const {
  QList<QVariantMap> fresh;
  for (const QVariant& element : events) {
    if (element.typeId() != QMetaType::QVariantMap) continue;
    QVariantMap event = element.toMap();
    if (!seen_.count(event_key(event))) fresh << std::move(event);
  }
  return fresh;
}

void JobEvents::process_events(const QVariantList& events, const QVariantMap& snapshot) {
  for (const QVariant& element : events) {
    if (element.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap event = element.toMap();
    const QString type = key_part(event.value(QStringLiteral("type")));
    const QString timestamp = key_part(event.value(QStringLiteral("timestamp")));
    const QString key = event_key(event);
    if (seen_.count(key)) {
      qCDebug(lc_job_events).noquote() << "[JobEvents] ⏭️ Skipping duplicate event: type=" + type +
                                              ", timestamp=" + timestamp;
      continue;
    }
    qCInfo(lc_job_events).noquote() << "[JobEvents] ✅ Processing NEW event: type=" + type + ", timestamp=" + timestamp;
    // Marked before it is routed, so an event whose handler throws is not tried again with the
    // next snapshot.
    seen_.insert(key);
    // The cut happens at the 101st key and leaves 50, so 51 more new events fit before the next
    // one.
    if (static_cast<int>(seen_.size()) > kMaxSeen) {
      // The set has no order: any 50 survive, but never the key just added, so that the
      // event being handled cannot come back as new in the next snapshot.
      std::unordered_set<QString> kept{key};
      for (const QString& k : seen_) {
        if (static_cast<int>(kept.size()) >= kKeptAfterCut) break;
        kept.insert(k);
      }
      seen_.swap(kept);
    }
    try {
      // The catch is inside the loop so that one failing event does not keep the rest of the list
      // from being handled.
      route(static_cast<qint64>(to_number(event.value(QStringLiteral("type")))), event, snapshot);
    } catch (const std::exception& e) {
      qCCritical(lc_job_events).noquote() << "[JobEvents] Error handling event " + key + ": " + e.what();
    }
  }
}

void JobEvents::route(qint64 type, const QVariantMap& event, const QVariantMap& snapshot) {
  switch (type) {
    case code::kJobInitialized:
    case code::kTruckChanged:
    case code::kTrailerConnected:
    case code::kJobDelivered:
    case code::kJobCancelled: tracker_.simple_tracker().on_event(type, event, snapshot); return;
    case code::kFine:
    // These codes are treated exactly like kFine. The handler is not given the code; it takes the
    // offence from the event's own fields.
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: handle_fine(event, snapshot); return;
    case code::kTollgate: handle_toll(event, snapshot); return;
    case code::kFerry: handle_transport(event, snapshot, true); return;
    case code::kTrain: handle_transport(event, snapshot, false); return;
    case code::kRefuel: handle_refuel(event, snapshot); return;
    case code::kCargoDamage: handle_cargo_damage(event, snapshot); return;
    case code::kJobStarted:
      qCInfo(lc_job_events).noquote() << "[JobEvents] 🚀 JOB_STARTED received - ignored by simplified flow";
      return;
    case code::kTrailerDisconnected: qCDebug(lc_job_events).noquote() << "[JobEvents] TRAILER_DISCONNECTED event"; return;
    default: return;
  }
}

void JobEvents::add_report_cost(const QString& cost_type, const QVariant& amount, const QString& location) {
  JobReportService* manager = tracker_.report_manager();
  // Without a report manager the cost is dropped silently; the journal and the day report do not
  // depend on it.
  if (!manager) return;
  // Built before posting, so the cost carries the game time of the event and not that of the
  // moment the worker gets to it.
  const QVariantMap details{{"location", location}, {"time", tracker_.get_current_game_time()}};
  // On the reports database's worker: the tracker does not wait for that database.
  manager->post([manager, cost_type, amount, details] {
    // The lambda holds copies of the values but only a plain pointer to the manager, which must
    // still exist when the worker runs it. A false result and an exception both end in the log
    // line below; the tracker is not told.
    QString error;
    bool ok = false;
    try {
      ok = manager->add_cost(cost_type, amount, details, &error);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (!ok)
      qCCritical(lc_job_events).noquote() << "[JobEvents] Failed to log " + cost_type + " cost to V2 report: " + error;
  });
}

void JobEvents::day_report(const QString& type, const QString& description, const QVariantMap& snapshot,
                           const QVariant& amount) {
  SignalBridge* bridge = tracker_.signal_bridge();
  if (!bridge) return;
  // The game time: a top-level "game_time" where given, else the plug-in's game minute.
  QVariant game_time = snapshot.value(QStringLiteral("game_time"));
  if (!game_time.isValid() || game_time.isNull()) game_time = telemetry_value(snapshot, QStringLiteral("common.game_time"), 0);
  QVariantMap extra;
  // A free toll still sends "amount" 0, while an event without money sends no "amount" key at all.
  if (amount.isValid()) extra.insert(QStringLiteral("amount"), amount);
  emit bridge->daily_report_event_signal(type, description, to_number(game_time), tracker_.get_current_odometer(), extra);
}

// The one handler that goes on without an open journal: only the journal entry is skipped, and the
// cost and the day-report event still go out. It reads flat fields only.
void JobEvents::handle_fine(const QVariantMap& event, const QVariantMap& snapshot) {
  const QString location = to_text(field(event, "location", QStringLiteral("Unknown")));
  const QString offence_name = to_text(field(event, "offence_name", QStringLiteral("Traffic fine")));
  const QVariant amount = field(event, "amount", 0);
  qCInfo(lc_job_events).noquote() << "[JobEvents] 🚨 FINE: " + logged_text(offence_name) + " - €" +
                                         number_text(amount) + " at " + logged_text(location);
  const auto logger = get_event_logger();
  if (logger && logger->is_active()) {
    logger->log_event(job_event::FINE,
                      {{"fine_data", QVariantMap{{"type", to_text(field(event, "offence", QStringLiteral("generic")))},
                                                 {"offence_name", offence_name},
                                                 {"amount", amount},
                                                 {"location", location}}}},
                      std::nullopt, tracker_.get_current_odometer(), tracker_.get_driven_distance_km());
  }
  add_report_cost(QStringLiteral("fine"), amount, location);
  // The journal and the report keep the texts as they came; only this line is translated. The
  // three values go into one arg() call, so a "%1" inside a place name is not taken for a
  // placeholder.
  day_report(QStringLiteral("fine"),
             get_tr(QStringLiteral("day_events.fine_at"), QStringLiteral("Mandat: %1 (€%2) – %3"))
                 .arg(offence_in_language(offence_name), number_text(amount), place_in_language(location)),
             snapshot, amount);
}

void JobEvents::handle_toll(const QVariantMap& event, const QVariantMap& snapshot) {
  const QVariant amount = nested_or_flat(event, "tollgate", "pay_amount", "pay", 0);
  const auto logger = get_event_logger();
  // Returns before the cost and the day report too, so a toll without an open journal is recorded
  // nowhere.
  if (!logger || !logger->is_active()) return;
  logger->log_event(job_event::TOLL, {{"toll_data", QVariantMap{{"type", "toll_gate"}, {"amount", amount}}}},
                    std::nullopt, tracker_.get_current_odometer(), tracker_.get_driven_distance_km());
  add_report_cost(QStringLiteral("toll"), amount, QStringLiteral("Tollgate"));
  day_report(QStringLiteral("toll"),
             get_tr(QStringLiteral("day_events.toll"), QStringLiteral("Opłata drogowa (€%1)")).arg(number_text(amount)),
             snapshot, amount);
}

void JobEvents::handle_transport(const QVariantMap& event, const QVariantMap& snapshot, bool ferry) {
  // The plug-in writes a ferry's and a train's ports and fare flat, under the same keys.
  const char* object = ferry ? "ferry" : "train";
  // The nested keys differ, "source_port" for a ferry and "source_name" for a train, while the
  // flat fallback is "from" for both.
  const QString from =
      to_text(nested_or_flat(event, object, ferry ? "source_port" : "source_name", "from", "Unknown"));
  const QString to = to_text(nested_or_flat(event, object, ferry ? "target_port" : "target_name", "to", "Unknown"));
  const QVariant cost = nested_or_flat(event, object, "pay_amount", "pay", 0);
  const auto logger = get_event_logger();
  if (!logger || !logger->is_active()) return;
  const QString name = ferry ? job_event::FERRY : job_event::TRAIN;
  // `name` serves as journal event, cost type and day-report type, and forms the payload key:
  // "ferry" gives "ferry_data".
  logger->log_event(name, {{name + "_data", QVariantMap{{"from", from}, {"to", to}, {"cost", cost}}}}, std::nullopt,
                    tracker_.get_current_odometer(), tracker_.get_driven_distance_km());
  add_report_cost(name, cost, from + " → " + to);
  day_report(name,
             get_tr(QStringLiteral("day_events.transport"), QStringLiteral("%1: %2 → %3 (€%4)"))
                 .arg(ferry ? get_tr(QStringLiteral("day_events.ferry"), "Prom")
                            : get_tr(QStringLiteral("day_events.train"), "Pociąg"),
                      from, to, number_text(cost)),
             snapshot, cost);
}

void JobEvents::handle_refuel(const QVariantMap& event, const QVariantMap& snapshot) {
  const QVariant litres = nested_or_flat(event, "refuel", "liters", "liters", 0);
  const QVariant cost = nested_or_flat(event, "refuel", "cost", "cost", 0);
  const auto logger = get_event_logger();
  if (!logger || !logger->is_active()) return;
  logger->log_event(job_event::REFUEL,
                    {{"refuel_data", QVariantMap{{"fuel_added_liters", litres}, {"fuel_cost", cost}}}}, std::nullopt,
                    tracker_.get_current_odometer(), tracker_.get_driven_distance_km());
  // The cost type is "fuel", although the journal and the day report call the event "refuel".
  add_report_cost(QStringLiteral("fuel"), cost, QStringLiteral("Gas Station"));
  // Litres are rounded to one decimal for display only: 52.34 shows as 52.3, and the journal keeps
  // the full value.
  day_report(QStringLiteral("refuel"),
             get_tr(QStringLiteral("day_events.refuel_litres"), QStringLiteral("Tankowanie: %1 L (€%2)"))
                 .arg(to_number(litres), 0, 'f', 1)
                 .arg(number_text(cost)),
             snapshot, cost);
}

// Damage is handled as a fraction: 0.034 goes into the journal unchanged under "damage_percent"
// and is shown as 3.4% in the day report. No cost is added to the report, and the day-report event
// has no amount.
void JobEvents::handle_cargo_damage(const QVariantMap& event, const QVariantMap& snapshot) {
  const double damage = to_number(nested_or_flat(event, "cargo_damage", "damage_percent", "damage", 0.0));
  const auto logger = get_event_logger();
  if (!logger || !logger->is_active()) return;
  logger->log_event(job_event::DAMAGE,
                    {{"damage_data", QVariantMap{{"type", "cargo_damage"}, {"damage_percent", damage}}}}, std::nullopt,
                    tracker_.get_current_odometer(), tracker_.get_driven_distance_km());
  day_report(QStringLiteral("damage"),
             get_tr(QStringLiteral("day_events.cargo_damage"), QStringLiteral("Uszkodzenie ładunku: %1%"))
                 .arg(damage * 100.0, 0, 'f', 1),
             snapshot);
}

}  // namespace halv
