/*
 * Keeps one delivery job as a JSON record, in memory and in current_job.json, and tells JobTracker
 * when that job is pending, started, resumed or ended. An offer creates the record as waiting, an
 * attached trailer makes it active once the debounce has passed, and a delivery or cancellation
 * closes it and deletes the file. Both on_event and on_snapshot can activate, so a trailer event
 * that came too early is made good by a later snapshot. After a restart the record comes back from
 * the file or, failing that, from the job's active database row. The class takes no lock itself
 * and relies on running inside JobTracker's operations.
 */
#include "app/jobs/simple_job_tracker.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <QTimeZone>

#include "app/file_writer.h"
#include "app/jobs/job_clock.h"
#include "app/logging.h"
#include "app/jobs/job_history_source.h"
#include "app/jobs/job_lifecycle.h"
#include "app/jobs/job_tracker.h"
#include "app/shown_words.h"
#include "app/truthy.h"
#include "nimbrel/block_layout.h"
#include "storage/jobs_storage.h"

namespace halv {

namespace code = nimbrel::layout::event_code;

namespace {

// The order of `keys` is the order of preference: the first one with a set value wins.
QString text_of(const QVariantMap& m, std::initializer_list<const char*> keys) { return to_text(first_set(m, keys)); }

// An absent entry and one of another type both read as empty, so a record changed from outside
// causes no type error here. record_number does the same with 0.0.
QString record_text(const ordered_json& r, const char* key) {
  const auto it = r.find(key);
  return it != r.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

double record_number(const ordered_json& r, const char* key) {
  const auto it = r.find(key);
  return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}

QString fixed1(double v) { return QString::number(v, 'f', 1); }

// The plug-in's truck fuel is an object; its amount is what the record keeps.
double snapshot_fuel(const QVariantMap& snapshot) {
  // telemetry_value counts an amount of zero as absent, so an empty truck tank also leads to the
  // "vehicle" lookup and, without one, to 0.0.
  QVariant v = telemetry_value(snapshot, QStringLiteral("truck.fuel"));
  if (!v.isValid()) v = telemetry_value(snapshot, QStringLiteral("vehicle.fuel"));
  return to_number(v, 0.0);
}

double snapshot_odometer(const QVariantMap& snapshot, bool vehicle_too) {
  QVariant v = telemetry_value(snapshot, QStringLiteral("truck.odometer"));
  if (!v.isValid() && vehicle_too) v = telemetry_value(snapshot, QStringLiteral("vehicle.odometer"));
  return to_number(v, 0.0);
}

QString snapshot_profile(const QVariantMap& snapshot) {
  QString profile = to_text(snapshot.value(QStringLiteral("profile_id")));
  if (profile.isEmpty()) profile = to_text(telemetry_value(snapshot, QStringLiteral("common.profile_id")));
  return profile;
}

// A record read back must at least be an object with a text key; anything else is not ours.
bool is_record(const ordered_json& j) {
  return j.is_object() && j.contains("fingerprint") && j["fingerprint"].is_string();
}

}  // namespace

namespace {

// The event's time stamp in the plug-in's milliseconds, when it has a whole, positive one.
std::optional<qint64> event_stamp(const QVariantMap& event) {
  bool ok = false;
  const qint64 stamp = event.value(QStringLiteral("timestamp")).toLongLong(&ok);
  return ok && stamp > 0 ? std::optional<qint64>(stamp) : std::nullopt;
}

}  // namespace

SimpleJobTracker::SimpleJobTracker(JobTracker& tracker, const QString& storage_dir) : tracker_(tracker) {
  const QString dir = storage_dir.isEmpty() ? QDir(default_storage_dir()).filePath(QStringLiteral("storage")) : storage_dir;
  // A folder that cannot be made is only logged: the job is still followed in memory, while its
  // saves fail.
  if (!QDir().mkpath(dir))
    qCWarning(lc_simple_tracker).noquote() << "[SimpleTracker] Cannot create the folder " + dir;
  job_file_ = QDir(dir).filePath(QStringLiteral("current_job.json"));
}

QString SimpleJobTracker::make_fingerprint(const QString& source_city, const QString& destination_city,
                                           const QString& cargo) {
  // "Berlin", "Praha", "Steel" give "berlin|praha|steel". Only the outer ends are trimmed. With
  // all three parts empty the result is "||", so a fingerprint that is not empty does not prove
  // that the route is known.
  return (source_city + "|" + destination_city + "|" + cargo).toLower().trimmed();
}

std::optional<QVariantMap> SimpleJobTracker::record() const {
  if (!record_) return std::nullopt;
  return to_variant_map(*record_);
}

void SimpleJobTracker::on_event(qint64 event_type, const QVariantMap& event, const QVariantMap& snapshot) {
  if (event_type == code::kJobInitialized) {
    qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 📝 JOB_INITIALIZED - starting wait phase";
    QVariantMap info;
    // The job's facts are searched from the most specific place to the least: an object inside
    // "data", then the event's own flat keys, then the snapshot's job.
    const QVariantMap data = event.value(QStringLiteral("data")).toMap();
    for (const char* key : {"job_started", "job_delivered", "cargo_job"}) {
      const QVariant v = data.value(QString::fromLatin1(key));
      if (is_truthy(v) && v.typeId() == QMetaType::QVariantMap) {
        info = v.toMap();
        break;
      }
    }
    // The plug-in writes the job's facts flat in the event ("from", "to", "cargo", "income",
    // "mass"); they are the same job the "data" objects would describe.
    if (info.isEmpty() && is_truthy(first_set(event, {"from", "to", "cargo"}))) info = event;
    if (info.isEmpty()) info = snapshot.value(QStringLiteral("job")).toMap();
    // Built only to compare it with the held record; create_job builds the one that is kept.
    const ordered_json offered = build_record(info, snapshot, STATUS_WAITING);
    const bool held_route = record_ && tracker_.is_job_held() &&
                            record_text(*record_, "fingerprint") == record_text(offered, "fingerprint");
    // Route and cargo alone do not identify a job, so the income must agree too. On a match only
    // the game run is rewritten, which lets of_this_game_run accept the new run's snapshots;
    // distance, odometer and status stay.
    if (held_route &&
        JobLifecycle::same_income(record_number(*record_, "income"), record_number(offered, "income"))) {
      // The game, started anew, offers the job it was driving: the job keeps what it has.
      (*record_)["game_session"] = tracker_.get_game_session().toStdString();
      save_file(true);
      qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🔄 The held job is offered again: " +
                                                 record_text(*record_, "fingerprint") + " - waiting for its trailer";
    } else {
      if (held_route) {
        // The same route and cargo for another income: another job took the held one's place.
        qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] The held job's route is offered for another income - "
                                                   "another job: " + record_text(*record_, "fingerprint");
        // Ended before create_job puts the new offer into record_ and the tracker, so the old job
        // closes with its own figures.
        tracker_.end_replaced_job();
      }
      create_job(info, snapshot, STATUS_WAITING);
    }
    // The debounce starts here for a new job and a held one alike. Both the program's clock and
    // the plug-in's stamp are kept, since the trailer event may be measured by either.
    last_initialized_ = job_now();
    last_initialized_stamp_ = event_stamp(event);
    coupled_at_offer_ = is_truthy(telemetry_value(snapshot, QStringLiteral("trailer.attached")));
    return;
  }
  if (event_type == code::kTrailerConnected || event_type == code::kTruckChanged) {
    // Only a waiting job can be activated, so coupling the trailer again during the drive changes
    // nothing.
    if (!record_ || record_text(*record_, "status") != QLatin1String(STATUS_WAITING)) return;
    // Empty when the record was resumed after a program restart. on_snapshot covers that case by
    // counting from the record's creation.
    if (!last_initialized_) {
      qCDebug(lc_simple_tracker).noquote() << "[SimpleTracker] ⏳ Ignoring activation - no JOB_INITIALIZED in this session";
      return;
    }
    // Events that reach us together after a stall arrive at the same moment: the plug-in's own
    // stamps then tell the gap between them.
    const std::optional<qint64> stamp = event_stamp(event);
    qint64 gap_ms = last_initialized_->msecsTo(job_now());
    // The larger gap wins. If an offer stamped 10000 and a trailer event stamped 16000 are handled
    // at the same moment, the clock gap is 0 ms and the stamp gap 6000 ms, so elapsed is 6.0 s.
    if (stamp && last_initialized_stamp_) gap_ms = std::max(gap_ms, *stamp - *last_initialized_stamp_);
    const double elapsed = static_cast<double>(gap_ms) / 1000.0;
    if (elapsed > DEBOUNCE_SECONDS) {
      qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🚀 Activating job after " + fixed1(elapsed) + "s debounce";
      activate_job(snapshot);
    } else {
      qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] ⏳ Debounce active (" + fixed1(elapsed) +
                                                 "s < 3.0s) - ignoring activation";
      // A trailer that couples within the debounce is treated as coupled since the offer. The
      // activation is then left to a later event or to on_snapshot, and activate_job counts the
      // drive from the offer.
      coupled_at_offer_ = true;
    }
    return;
  }
  if (event_type == code::kJobDelivered) {
    qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] ✅ JOB_DELIVERED received";
    // finish_job does nothing without a record, so a job that nobody followed has to be taken up
    // first. The revenue serves as the income to recognise it by.
    if (!record_) take_up_stored_job(to_number(event.value(QStringLiteral("revenue"))), snapshot);
    finish_job(true);
    return;
  }
  if (event_type == code::kJobCancelled) {
    qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] ❌ JOB_CANCELLED received";
    if (!record_) take_up_stored_job(0.0, snapshot);
    // The plug-in writes the game's cancellation penalty flat in the event.
    finish_job(false, to_number(event.value(QStringLiteral("penalty"))));
  }
}

ordered_json SimpleJobTracker::build_record(const QVariantMap& info, const QVariantMap& snapshot,
                                          const char* status) const {
  const QVariantMap job = snapshot.value(QStringLiteral("job")).toMap();
  QString source = text_of(info, {"source_city", "from", "source"});
  QString destination = text_of(info, {"destination_city", "to", "destination"});
  QString cargo = text_of(info, {"cargo_name", "cargo"});
  // Only the missing parts are filled in from the snapshot's job; what `info` already names is
  // kept.
  if (source.isEmpty() || destination.isEmpty()) {
    if (source.isEmpty()) source = text_of(job, {"source_city", "from"});
    if (destination.isEmpty()) destination = text_of(job, {"destination_city", "to"});
    if (cargo.isEmpty()) cargo = text_of(job, {"cargo_name", "cargo"});
  }
  const auto either = [&](const char* key) {
    const QVariant v = info.value(QString::fromLatin1(key));
    return is_truthy(v) ? v : job.value(QString::fromLatin1(key));
  };
  double mass = to_number(first_set(info, {"cargo_mass", "mass"}));
  if (mass == 0.0) mass = to_number(first_set(job, {"cargo_mass", "mass"}));
  // A figure below 500 is read as tonnes: 22 becomes 22000, while 22000 stays as it is and an
  // unknown mass stays 0.
  if (mass < 500.0) mass *= 1000.0;  // tonnes
  QVariant income = either("income");
  // A plain zero keeps the entry a number, which record_number needs for the income comparisons.
  if (!is_truthy(income)) income = 0;

  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the keys in the file.
  ordered_json r = ordered_json::object();
  r["fingerprint"] = make_fingerprint(source, destination, cargo).toStdString();
  r["status"] = status;
  r["created_at"] = iso_time(job_now()).toStdString();
  r["source_city"] = source.toStdString();
  r["destination_city"] = destination.toStdString();
  r["source_company"] = to_text(either("source_company")).toStdString();
  r["destination_company"] = to_text(either("destination_company")).toStdString();
  r["cargo"] = cargo.toStdString();
  r["mass"] = mass;
  r["income"] = to_json(income);
  // The odometer at the offer. It is 0.0 when the snapshot has none, and activate_job then fills
  // it in.
  r["start_odometer"] = snapshot_odometer(snapshot, true);
  r["start_fuel"] = snapshot_fuel(snapshot);
  r["profile_id"] = snapshot_profile(snapshot).toStdString();
  // The game run it was offered in: a later run's snapshots cannot drive it.
  r["game_session"] = tracker_.get_game_session().toStdString();
  return r;
}

void SimpleJobTracker::create_job(const QVariantMap& info, const QVariantMap& snapshot, const char* status) {
  record_ = build_record(info, snapshot, status);
  // Saved before the tracker hears of the job, so a crash during its callbacks still leaves a
  // record to resume from.
  save_file(true);
  apply_to_tracker(false);
}

bool SimpleJobTracker::of_this_game_run() const {
  if (!record_) return false;
  const QString recorded = record_text(*record_, "game_session");
  const QString now = tracker_.get_game_session();
  // A run unknown on either side counts as the same run; only two known and different identifiers
  // keep the snapshot away from the job.
  return recorded.isEmpty() || now.isEmpty() || recorded == now;
}

void SimpleJobTracker::on_snapshot(const QVariantMap& snapshot) {
  if (!record_ || !is_truthy(telemetry_value(snapshot, QStringLiteral("trailer.attached")))) return;
  const bool waiting = record_text(*record_, "status") == QLatin1String(STATUS_WAITING);
  // A waiting record goes on only while the tracker is in PENDING, an active one only while the
  // tracker holds its job. An active job that is not held therefore leaves here on each snapshot.
  if (waiting ? tracker_.get_phase() != JobPhase::PENDING : !tracker_.is_job_held()) return;
  if (!of_this_game_run()) return;
  // The debounce counts from the offer of this run; a record resumed after a restart of the
  // program counts from its creation.
  std::optional<QDateTime> offered = last_initialized_;
  if (!offered) {
    const QDateTime created = QDateTime::fromString(record_text(*record_, "created_at"), Qt::ISODateWithMs);
    if (created.isValid()) offered = created;
  }
  // Without an offer time or a readable creation time the debounce cannot be measured, so no
  // snapshot activates the job.
  if (!offered) return;
  const double elapsed = static_cast<double>(offered->msecsTo(job_now())) / 1000.0;
  // The exact counterpart of the test in on_event: a gap equal to the debounce is still too short
  // in both.
  if (elapsed <= DEBOUNCE_SECONDS) return;
  if (waiting) {
    qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🚀 Activating job - its trailer is attached (" +
                                               fixed1(elapsed) + "s after the offer)";
    activate_job(snapshot);
  } else {
    // The held record is already marked active, so only the tracker has to go on; nothing in the
    // record changes.
    tracker_._resume_held_job();
  }
}

bool SimpleJobTracker::heal_cities(const QVariantMap& snapshot) {
  const QVariantMap job = snapshot.value(QStringLiteral("job")).toMap();
  const QString source = text_of(job, {"source_city", "from"});
  const QString destination = text_of(job, {"destination_city", "to"});
  const double mass = to_number(first_set(job, {"cargo_mass", "mass", "cargoMass"}));
  // Both cities or nothing: a half-known route leaves the record untouched, and the next caller
  // tries again. The callers make sure that record_ is set.
  if (source.isEmpty() || destination.isEmpty()) return false;
  ordered_json& r = *record_;
  r["source_city"] = source.toStdString();
  r["destination_city"] = destination.toStdString();
  if (mass > 0.0) r["mass"] = mass;
  const QString cargo = record_text(r, "cargo");
  // The fingerprint is derived from the cities and must follow them. With the old one on_app_start
  // would find no match with the game's job and delete the file.
  r["fingerprint"] = make_fingerprint(source, destination, cargo).toStdString();
  // The tracker holds its own copy of the job, so it is given the same cities, cargo and mass.
  tracker_._heal_job_data(source, destination, cargo, mass);
  return true;
}

void SimpleJobTracker::activate_job(const QVariantMap& snapshot) {
  if (!record_) return;
  if (record_text(*record_, "source_city").isEmpty() || record_text(*record_, "destination_city").isEmpty()) {
    if (heal_cities(snapshot)) {
      qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 💊 Healing missing city data: " +
                                                 logged_text(record_text(*record_, "source_city")) + " -> " +
                                                 logged_text(record_text(*record_, "destination_city"));
      save_file(true);
    }
  }
  ordered_json& r = *record_;
  // Marked active and saved before the tracker starts the job, so that a restart from here on
  // resumes it as a driven job and does not wait for the trailer again.
  r["status"] = STATUS_ACTIVE;
  r["activated_at"] = iso_time(job_now()).toStdString();
  const auto start = r.find("start_odometer");
  // Zero means that the offer's snapshot had no odometer; the drive then starts from the reading
  // at activation.
  if (start == r.end() || !start->is_number() || start->get<double>() == 0.0)
    r["start_odometer"] = snapshot_odometer(snapshot, false);
  save_file(true);
  // The drive counts from the offer only if the trailer was coupled then and the offer was seen
  // since the program started. A waiting record resumed from the file passes false.
  tracker_._start_job(to_variant_map(*record_), QStringLiteral("QUICK"), coupled_at_offer_ && last_initialized_);
  // Cleared so that the flag cannot carry over to the next job.
  coupled_at_offer_ = false;
}

void SimpleJobTracker::update_progress(double distance_km, double max_speed_kmh, double odometer,
                                       const std::optional<QVariantMap>& snapshot) {
  if (!record_) return;
  bool healed = false;
  if (snapshot &&
      (record_text(*record_, "source_city").isEmpty() || record_text(*record_, "destination_city").isEmpty())) {
    healed = heal_cities(*snapshot);
    if (healed)
      qCDebug(lc_simple_tracker).noquote() << "[SimpleTracker] 💊 Healing missing city data during progress update: " +
                                                  logged_text(record_text(*record_, "source_city")) + " -> " +
                                                  logged_text(record_text(*record_, "destination_city"));
  }
  if (!record_) return;  // the tracker's callbacks may have reset it meanwhile
  ordered_json& r = *record_;
  // The figures are written when they change. "last_update" alone moves the file's bytes at
  // most once per sync interval (whole seconds): a truck that stands or crawls costs one
  // rewrite every few seconds, not one a second, and nothing reads the stamp more finely.
  const qint64 at_ms = job_now_msecs();
  // Compared after rounding, so small moves cost no write: 12.31 and 12.34 km are both 12.3 and
  // count as unchanged.
  const ordered_json figures[] = {round1(distance_km), round1(max_speed_kmh), round1(odometer)};
  const char* const keys[] = {"distance_driven_km", "max_speed_kmh", "current_odometer"};
  // written_ is empty after a failed save or a deletion. Counting that as a change makes each
  // update try the write again until one succeeds.
  bool changed = healed || written_.isEmpty() || !r.contains("last_update");
  for (int i = 0; i < 3; ++i) {
    auto it = r.find(keys[i]);
    if (it == r.end() || *it != figures[i]) {
      changed = true;
      r[keys[i]] = figures[i];
    }
  }
  if (!changed && !sync_due(at_ms)) return;
  QDateTime now = job_now();
  // With the milliseconds cut off, two saves within the same second give the same bytes, and
  // save_file can skip the second one.
  now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  r["last_update"] = iso_time(now).toStdString();
  save_file(false);
}

void SimpleJobTracker::finish_job(bool delivered, double penalty) {
  if (!record_) return;
  // The uuid is read before the tracker ends the job, while it is still the current one.
  // stored_row_record then passes over this job if its database row is still listed as active.
  if (const auto job = tracker_.get_current_job(); job && !job->job_uuid.isEmpty()) ended_uuids_.insert(job->job_uuid);
  if (delivered)
    tracker_.on_job_delivered();
  else
    tracker_.on_job_cancelled(cancelled_in_game_reason(), penalty);
  // The file is deleted only after the tracker has handled the end, so a crash in between leaves
  // the job on disk to be taken up again.
  delete_file();
  record_.reset();
  last_initialized_.reset();
  last_initialized_stamp_.reset();
  coupled_at_offer_ = false;
}

void SimpleJobTracker::take_up_stored_job(double income, const QVariantMap& snapshot) {
  // A job the tracker already follows is not replaced by a stored one.
  if (tracker_.has_active_job()) return;
  auto file = load_file();
  if (!file) {
    // The game's block may still show the job it ended; any route otherwise.
    const QVariantMap job = snapshot.value(QStringLiteral("job")).toMap();
    const QString cargo = text_of(job, {"cargo", "cargo_name"});
    file = stored_row_record(cargo.isEmpty() ? QString()
                                             : make_fingerprint(text_of(job, {"from", "source_city"}),
                                                                text_of(job, {"to", "destination_city"}), cargo),
                             income);
  }
  // A waiting record was not yet driven, so the game's ending is not applied to it.
  if (!file || record_text(*file, "status") != QLatin1String(STATUS_ACTIVE)) return;
  if (!JobLifecycle::same_income(record_number(*file, "income"), income)) {
    qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] The game ended a job of another income than the stored " +
                                               record_text(*file, "fingerprint") + " - not taken for it";
    return;
  }
  qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🔄 The game ended the stored job while nobody followed it: " +
                                             record_text(*file, "fingerprint");
  // Started as RESUMED, so the tracker goes on from the stored figures. on_event calls finish_job
  // next, which now has a record to close.
  record_ = *file;
  apply_to_tracker(true);
}

std::optional<ordered_json> SimpleJobTracker::stored_row_record(const QString& fingerprint, double income) {
  JobsStorage* storage = tracker_.storage();
  if (!storage) return std::nullopt;
  std::optional<ActiveJobRow> found;
  int candidates = 0;
  for (const ActiveJobRow& row : storage->get_active_jobs(20)) {
    const QString key = make_fingerprint(to_text(row.value("source_city")), to_text(row.value("destination_city")),
                                         to_text(row.value("cargo")));
    // A row qualifies when its route matches (an empty fingerprint accepts any route), its income
    // agrees and its job was not already ended by finish_job.
    if ((!fingerprint.isEmpty() && key != fingerprint) || !JobLifecycle::same_income(row.value("income").toDouble(), income) ||
        ended_uuids_.contains(to_text(row.value("job_uuid"))))
      continue;
    ++candidates;
    if (!found) found = row;
  }
  if (!found) return std::nullopt;
  // Two active rows with the same route and income give 2 candidates and nothing to choose between
  // them. None is taken, because a wrong pick would close another job's record.
  if (candidates > 1) {
    qCWarning(lc_simple_tracker).noquote() << QStringLiteral("[SimpleTracker] %1 stored jobs could be the game's - "
                                                             "none taken without the job file")
                                                  .arg(candidates);
    return std::nullopt;
  }
  const ActiveJobRow& row = *found;
  // Local times without a zone, as the file keeps them.
  const auto local = [&](const char* key) {
    const auto t = parse_iso_utc(to_text(row.value(QString::fromLatin1(key))));
    // The row's times are read as UTC and shifted to local time, since on_snapshot parses
    // created_at as local. With a zone two hours ahead, 10:00 UTC becomes 12:00. An unreadable
    // time gives an empty text.
    return t ? iso_time(t->toLocalTime()).toStdString() : std::string();
  };
  const auto number = [&](const char* key) { return to_number(row.value(QString::fromLatin1(key))); };
  const QString source = to_text(row.value("source_city")), destination = to_text(row.value("destination_city")),
                cargo = to_text(row.value("cargo"));
  ordered_json r = ordered_json::object();
  r["fingerprint"] = make_fingerprint(source, destination, cargo).toStdString();
  r["status"] = STATUS_ACTIVE;
  r["created_at"] = local("started_at");
  // The row supplies one start time, which serves for both the creation and the activation.
  r["activated_at"] = local("started_at");
  r["source_city"] = source.toStdString();
  r["destination_city"] = destination.toStdString();
  r["source_company"] = to_text(row.value("source_company")).toStdString();
  r["destination_company"] = to_text(row.value("destination_company")).toStdString();
  r["cargo"] = cargo.toStdString();
  r["mass"] = number("cargo_mass_kg");
  r["income"] = number("income");
  r["start_odometer"] = number("odometer_start");
  r["start_fuel"] = 0.0;
  r["profile_id"] = to_text(row.value("profile_id")).toStdString();
  // The present run is entered, not the one the job was offered in, so of_this_game_run accepts
  // the snapshots that follow.
  r["game_session"] = tracker_.get_game_session().toStdString();
  // Rounded in the same way as in update_progress, so figures that did not move are recognised as
  // unchanged there.
  r["distance_driven_km"] = round1(number("distance_driven_km"));
  r["max_speed_kmh"] = round1(number("max_speed_kmh"));
  r["current_odometer"] = round1(number("odometer_current"));
  r["last_update"] = local("last_update");
  qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🔄 No readable job file - the job is taken from its stored "
                                         "active row: " +
                                             QString::fromStdString(r["fingerprint"].get<std::string>()) + " (" +
                                             fixed1(number("distance_driven_km")) + " km)";
  return r;
}

void SimpleJobTracker::apply_to_tracker(bool resume) {
  if (!record_) return;
  const QVariantMap data = to_variant_map(*record_);
  // `resume` makes no difference to a waiting record: it is announced as pending either way.
  if (record_text(*record_, "status") == QLatin1String(STATUS_WAITING))
    tracker_._on_job_pending(data);
  else
    tracker_._start_job(data, resume ? QStringLiteral("RESUMED") : QStringLiteral("QUICK"));
}

void SimpleJobTracker::on_app_start(const QVariantMap& snapshot) {
  const QVariantMap job = snapshot.value(QStringLiteral("job")).toMap();
  const QString source = text_of(job, {"from", "source_city"});
  const QString destination = text_of(job, {"to", "destination_city"});
  const QString cargo = text_of(job, {"cargo", "cargo_name"});
  auto file = load_file();
  bool from_row = false;
  if (!file && !source.isEmpty() && !destination.isEmpty() && !cargo.isEmpty()) {
    // The job the game shows may be stored without its file (gone, or unreadable and set
    // aside): its active row holds what the resume needs. Asked once for each job shown.
    const QString key = make_fingerprint(source, destination, cargo);
    if (row_looked_up_for_ != key) {
      row_looked_up_for_ = key;
      file = stored_row_record(key, to_number(job.value(QStringLiteral("income"))));
      from_row = file.has_value();
    }
  }
  if (!file) {
    qCDebug(lc_simple_tracker).noquote() << "[SimpleTracker] 📭 No job file found - waiting for JOB_INITIALIZED event";
    return;
  }
  const QString profile = snapshot_profile(snapshot);
  const QString file_profile = record_text(*file, "profile_id");
  // Profiles are compared only when both are known; a snapshot that names none does not cost the
  // user the stored job.
  if (!profile.isEmpty() && !file_profile.isEmpty() && profile != file_profile) {
    qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🧹 Profile changed (" + file_profile.left(8) + "... → " +
                                               profile.left(8) + "...) - clearing old job";
    delete_file();
    record_.reset();
    return;
  }
  if (!source.isEmpty() && !destination.isEmpty() && !cargo.isEmpty()) {
    const QString key = make_fingerprint(source, destination, cargo);
    const QString file_key = record_text(*file, "fingerprint");
    if (key == file_key) {
      qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🔄 Resuming job from file: " + key +
                                                 " (status: " + record_text(*file, "status") + ")";
      record_ = *file;
      // A record taken from the database has no file yet. It is written now so that the next start
      // finds it without the database.
      if (from_row) save_file(true);
      // A waiting job stays waiting: the first snapshot that shows its trailer attached
      // activates it, so the drive to the trailer does not count.
      apply_to_tracker(true);
    } else {
      qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🧹 File job (" + file_key + ") doesn't match telemetry (" +
                                                 key + ") - clearing";
      // The game shows another job, so the stored one is dropped before its distance could be
      // counted for the wrong route.
      delete_file();
      record_.reset();
    }
    return;
  }
  // Reached as soon as one of source, destination and cargo is missing, and the file is then
  // deleted. The caller must therefore ask only with a snapshot that already carries the game's
  // job state.
  qCInfo(lc_simple_tracker).noquote() << "[SimpleTracker] 🧹 No job data in telemetry but file exists - clearing stale file";
  delete_file();
  record_.reset();
}

void SimpleJobTracker::clear() {
  // Unlike finish_job this tells the tracker nothing, so it reports neither a delivery nor a
  // cancellation.
  record_.reset();
  delete_file();
}

bool SimpleJobTracker::sync_due(qint64 now_ms) const { return job_interval_due(last_sync_, now_ms, SYNC_INTERVAL_MS); }

void SimpleJobTracker::keep_foreign_damage() {
  const QFileInfo info(job_file_);
  if (!info.exists()) return;
  // Size and time still match the last save made here, so the file need not be read and parsed
  // before each write.
  if (!written_.isEmpty() && info.size() == written_size_ && info.lastModified() == written_time_) return;
  const FileRead file = read_small_file(job_file_);
  QString problem = file.error;
  if (file.ok()) {
    try {
      // Only content that is no job record is set aside. A readable record written by something
      // else is simply replaced by the save that follows.
      if (!is_record(ordered_json::parse(file.bytes.constData(), file.bytes.constData() + file.bytes.size())))
        problem = QStringLiteral("not a job record");
    } catch (const std::exception& e) {
      problem = QString::fromUtf8(e.what());
    }
  } else if (file.status == FileReadStatus::missing) {
    // The file vanished between the check above and the read, so there is nothing to keep.
    return;
  }
  if (problem.isEmpty()) return;
  const QString kept = keep_unreadable_copy(job_file_);
  if (kept.isEmpty())
    qCWarning(lc_simple_tracker).noquote() << "[SimpleTracker] ⚠️ The job file is damaged (" + problem +
                                                  ") and could not be moved aside - it is replaced by the current job";
  else
    qCWarning(lc_simple_tracker).noquote() << "[SimpleTracker] ⚠️ The job file is damaged (" + problem +
                                                  ") - it was kept as " + kept + "; the current job is written anew";
}

void SimpleJobTracker::save_file(bool life_cycle) {
  if (!record_) return;
  const qint64 now = job_now_msecs();
  // Life-cycle steps go to disk durably at once; progress does so only when the sync interval is
  // due, and in between the file is just renamed into place.
  const bool sync = life_cycle || sync_due(now);
  QString error;
  std::optional<QByteArray> bytes = json_file_bytes(*record_, 4, false, &error);
  // The file already holds these very bytes: a progress update that changes nothing in it
  // costs no new file (a due sync still makes it durable).
  if (bytes && !sync && *bytes == written_) return;
  keep_foreign_damage();
  if (!bytes || !write_file_whole(job_file_, *bytes, sync ? FileDurability::synced : FileDurability::renamed, &error)) {
    // Only the first of a row of failures is logged. The next successful save removes the mark, so
    // a later fault is reported again.
    if (!failures_logged_.contains(QStringLiteral("save"))) {
      failures_logged_ << QStringLiteral("save");
      qCCritical(lc_simple_tracker).noquote() << "[SimpleTracker] Failed to save job file: " + error;
    }
    // What the file holds is now uncertain. With written_ empty the next save cannot be skipped as
    // unchanged, and last_sync_ stays old so that the sync remains due.
    written_.clear();
    return;
  }
  failures_logged_.removeAll(QStringLiteral("save"));
  // The file now holds the current job, so load_file may read it again.
  left_behind_.reset();
  written_ = std::move(*bytes);
  const QFileInfo info(job_file_);
  // Read back after the write, because keep_foreign_damage compares these values with the file to
  // recognise its own work.
  written_size_ = info.size();
  written_time_ = info.lastModified();
  if (sync) last_sync_ = now;
}

std::optional<ordered_json> SimpleJobTracker::load_file() {
  // A file that could not be deleted belongs to a job that is over. While its size and time are
  // unchanged it is treated as absent, so that job is not resumed; once it changes, it is read
  // again.
  if (left_behind_) {
    const QFileInfo info(job_file_);
    if (info.exists() && info.size() == left_behind_->first && info.lastModified() == left_behind_->second)
      return std::nullopt;
    left_behind_.reset();
  }
  QString error;
  auto j = read_json_file(job_file_, &error);
  // Valid JSON that is no record stays where it is, as read_json_file moves aside only what it
  // cannot read or parse. keep_foreign_damage sets it aside before the next save.
  if (j && !is_record(*j)) {
    j.reset();
    error = QStringLiteral("not a job record");
  }
  if (!error.isEmpty()) {
    // Its fault is reported once (a file that does not parse is already moved aside).
    if (error != last_load_error_)
      qCCritical(lc_simple_tracker).noquote() << "[SimpleTracker] Failed to load job file: " + error;
    // Remembered so that repeated loads log the same fault once. A good load or a missing file
    // clears it, and the fault would then be logged anew.
    last_load_error_ = error;
  } else {
    last_load_error_.clear();
  }
  return j;
}

void SimpleJobTracker::delete_file() {
  written_.clear();
  // No file has a size of -1, so the comparison in keep_foreign_damage cannot match until the next
  // save.
  written_size_ = -1;
  QFile file(job_file_);
  if (!file.exists()) return;
  if (file.remove()) {
    failures_logged_.removeAll(QStringLiteral("delete"));
    left_behind_.reset();
    return;
  }
  const QFileInfo info(job_file_);
  // The size and time identify the file that refused to go, for load_file to pass over.
  left_behind_ = std::pair(info.size(), info.lastModified());
  if (!failures_logged_.contains(QStringLiteral("delete"))) {
    failures_logged_ << QStringLiteral("delete");
    qCCritical(lc_simple_tracker).noquote() << "[SimpleTracker] Failed to delete job file: " + file.errorString();
  }
}

void SimpleJobTracker::initialize_from_db() {
  JobsStorage* storage = tracker_.storage();
  if (!storage) {
    qCWarning(lc_simple_tracker).noquote() << "[SimpleTracker] No storage available for history check";
    return;
  }
  try {
    QString error;
    const auto rows = recent_jobs_for_history(storage, 200, &error);
    // Turned into an exception so that a failed query ends in the same log line as other errors
    // below.
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    const QDateTime now = job_now().toUTC();
    int count = 0;
    for (const QVariantMap& row : rows) {
      QString date = text_of(row, {"completed_at", "started_at", "created_at"});
      if (!date.isEmpty()) {
        date.remove(QLatin1Char('Z'));
        // The zone and the fraction are cut off: a time of 10:00:00.123+00:00 becomes 10:00:00,
        // which Qt::ISODate can read.
        date = date.section(QLatin1Char('+'), 0, 0).section(QLatin1Char('.'), 0, 0);
        QDateTime when = QDateTime::fromString(date, Qt::ISODate);
        if (!when.isValid()) {
          qCDebug(lc_simple_tracker).noquote() << "[SimpleTracker] Unreadable job date '" + date + "' - skipped";
          continue;
        }
        // Text without a zone is parsed as local time. This relabels the same clock reading as UTC
        // without shifting it, so that the age below is measured against a UTC `now`.
        when.setTimeSpec(Qt::UTC);
        // With the 48 hours named in the log the limit is 172800 seconds, and a job of exactly
        // that age still counts. A row without any date skips this test and is taken.
        if (when.secsTo(now) > qint64(HISTORY_HOURS) * 3600) continue;
      }
      history_.insert(make_fingerprint(to_text(row.value("source_city")), to_text(row.value("destination_city")),
                                       to_text(row.value("cargo"))));
      // Counts rows, not routes: two recent jobs with the same cities and cargo share one
      // fingerprint but add 2 here.
      ++count;
    }
    qCInfo(lc_simple_tracker).noquote() << QStringLiteral("[SimpleTracker] 📚 Loaded %1 recent jobs into blacklist (48h protection)")
                                               .arg(count);
  } catch (const std::exception& e) {
    // A failure is only logged. Fingerprints inserted before it stay, and the tracker works on
    // with that partial history.
    qCCritical(lc_simple_tracker).noquote() << "[SimpleTracker] Failed to initialize history: " + QString::fromUtf8(e.what());
  }
}

}  // namespace halv
