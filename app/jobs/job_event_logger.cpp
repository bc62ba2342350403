/*
 * Keeps a JSON journal for each job: its events in order and a running summary of money, distance
 * and time. start_job_log or resume_job_log opens a journal, log_event appends to it and close_log
 * lets go of it. Each append updates the summary and rewrites the file, so the disk keeps up with
 * memory. One mutex guards the open journal, its path and its start time; the methods ending in
 * _locked need the caller to hold it. A journal ends by a delivery or cancellation event, not by
 * being closed. The shared logger has a mutex of its own.
 */
#include "app/jobs/job_event_logger.h"

#include <cmath>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/jobs/job_clock.h"
#include "storage/jobs_storage.h"

namespace halv {

namespace job_event {

const QStringList LIFECYCLE_EVENTS{JOB_INITIALIZED, JOB_STARTED, JOB_DELIVERED, JOB_CANCELLED};
const QStringList FINANCIAL_EVENTS{FINE, TOLL, FERRY, TRAIN, REFUEL};
const QStringList INCIDENT_EVENTS{ACCIDENT, DAMAGE};
const QStringList TELEMETRY_EVENTS{TELEMETRY_SNAPSHOT};
// Must stay below the four lists: globals of one source file are built from top to bottom, and
// above them this would join lists not yet constructed.
const QStringList ALL_EVENT_TYPES = LIFECYCLE_EVENTS + FINANCIAL_EVENTS + INCIDENT_EVENTS + TELEMETRY_EVENTS;

// The result has one key, the payload's name in the event data, holding a map from field name to
// type name: a toll gives "toll_data" with type, amount and location. An event type without a
// branch here, such as DAMAGE or TELEMETRY_SNAPSHOT, gives an empty map. update_summary_locked
// looks payloads up by these same names, so the two must change together.
QVariantMap get_event_schema(const QString& event_type) {
  using Fields = std::initializer_list<std::pair<const char*, const char*>>;
  const auto schema = [](const char* key, Fields fields) {
    QVariantMap f;
    for (const auto& [name, type] : fields) f.insert(name, QString::fromLatin1(type));
    return QVariantMap{{QString::fromLatin1(key), f}};
  };
  // Ferry and train payloads have the same fields and differ only in their key.
  const Fields transport{{"from", "str"}, {"to", "str"}, {"cost", "int"}, {"duration_minutes", "int"}};
  if (event_type == JOB_INITIALIZED)
    return schema("job_data", {{"from_city", "str"}, {"to_city", "str"}, {"cargo", "str"},
                               {"cargo_mass_kg", "float"}, {"distance_km", "float"}, {"income", "float"}});
  if (event_type == JOB_STARTED)
    return schema("vehicle_data", {{"truck", "str"}, {"truck_id", "str"}, {"trailer", "str"}, {"trailer_id", "str"},
                                   {"trailer_attached", "bool"}, {"fuel_liters", "float"},
                                   {"fuel_capacity", "float"}, {"damage_truck", "float"},
                                   {"damage_trailer", "float"}});
  if (event_type == FINE)
    return schema("fine_data", {{"type", "str"}, {"amount", "int"}, {"speed_kmh", "float"},
                                {"speed_limit_kmh", "float"}});
  if (event_type == TOLL) return schema("toll_data", {{"type", "str"}, {"amount", "int"}, {"location", "str"}});
  if (event_type == FERRY) return schema("ferry_data", transport);
  if (event_type == TRAIN) return schema("train_data", transport);
  if (event_type == REFUEL)
    return schema("refuel_data", {{"fuel_added_liters", "float"}, {"fuel_cost", "int"}, {"fuel_before", "float"},
                                  {"fuel_after", "float"}});
  if (event_type == ACCIDENT)
    return schema("accident_data", {{"type", "str"}, {"damage_increase", "float"}, {"location", "str"}});
  if (event_type == JOB_DELIVERED)
    return schema("delivery_data",
                  {{"delivery_time_minutes", "int"}, {"max_speed_kmh", "float"}, {"avg_speed_kmh", "float"},
                   {"fuel_consumed_liters", "float"}, {"avg_consumption_l_per_100km", "float"},
                   {"damage_truck_final", "float"}, {"damage_trailer_final", "float"}, {"total_fines", "int"},
                   {"total_tolls", "int"}, {"total_ferry_costs", "int"}, {"net_income", "int"}});
  if (event_type == JOB_CANCELLED)
    return schema("cancel_data",
                  {{"reason", "str"}, {"distance_driven_km", "float"}, {"time_elapsed_minutes", "int"}});
  return {};
}

}  // namespace job_event

namespace {

// A number from a payload; anything else counts as 0.
ordered_json amount_of(const ordered_json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  // One NaN or infinity would spread through each later sum of the summary.
  if (it->is_number_float() && !std::isfinite(it->get<double>())) return 0;
  return *it;
}

// a + sign * b, kept a whole number while both are.
ordered_json add(const ordered_json& a, const ordered_json& b, int sign) {
  // An income of 1000 less a toll of 25 stays the whole number 975 in the file, not 975.0; less
  // 24.5 it becomes 975.5.
  const bool whole = (a.is_number_integer() || a.is_number_unsigned()) &&
                     (b.is_number_integer() || b.is_number_unsigned());
  if (whole) return a.get<int64_t>() + sign * b.get<int64_t>();
  return a.get<double>() + sign * b.get<double>();
}

qint64 whole_minutes_since(const QDateTime& start) {
  const qint64 seconds = start.secsTo(job_now().toUTC());
  // Part minutes are dropped, so 119 seconds count as 1. A clock set back since the start gives 0,
  // not a negative time.
  return seconds > 0 ? seconds / 60 : 0;
}

}  // namespace

QString JobEventLogger::default_journal_dir() {
  return QDir(default_storage_dir()).filePath(QStringLiteral("storage/job_events"));
}

JobEventLogger::JobEventLogger(const QString& storage_dir)
    : storage_dir_(storage_dir.isEmpty() ? default_journal_dir() : storage_dir) {
  // A folder that cannot be made is only logged: the logger still works in memory, and each
  // failing write reports itself.
  if (!QDir().mkpath(storage_dir_))
    qCWarning(lc_event_log).noquote() << "[EVENT_LOG] Cannot create the folder " + storage_dir_;
  qCInfo(lc_event_log).noquote() << "[EVENT_LOG] Initialized - storage: " + storage_dir_;
}

QString JobEventLogger::clean_uuid(const QString& job_uuid) {
  QString out = job_uuid;
  for (QChar& c : out) {
    // Keeps the uuid a single valid file name: "a/b:c" becomes "a-b-c". Different uuids can end up
    // with the same name, so a file name alone does not prove whose journal it is.
    if (QStringLiteral("/\\|:<>\"?*").contains(c)) c = QLatin1Char('-');
  }
  return out;
}

// Replaces whatever journal is open without writing it again, as each append has already put it on
// disk.
void JobEventLogger::start_job_log(const QString& job_uuid, const QString& profile_name,
                                   const QVariantMap& job_data) {
  QString file_name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const QDateTime now = job_now();
    started_at_ = now.toUTC();
    // The name takes the local date while the times inside are UTC. At 00:30 on 6 March, two hours
    // ahead of UTC, the file is named for the 6th and its created_at is 22:30 on the 5th.
    file_name = now.date().toString(QStringLiteral("yyyy-MM-dd")) + "_" + clean_uuid(job_uuid) + ".json";
    file_path_ = QDir(storage_dir_).filePath(file_name);
    ordered_json summary = ordered_json::object();
    summary["status"] = "in_progress";
    summary["total_events"] = 0;
    summary["total_distance_km"] = 0.0;
    summary["total_time_minutes"] = 0;
    summary["total_fines"] = 0;
    summary["total_tolls"] = 0;
    summary["total_ferry_costs"] = 0;
    ordered_json income = amount_of(to_json(job_data), "income");
    // Starts at the offered income, and each cost is then taken off it; an income that is missing
    // or no number starts it at 0.
    summary["net_income"] = income;
    summary["created_at"] = iso_time_utc_z(now).toStdString();
    summary["completed_at"] = nullptr;
    ordered_json log = ordered_json::object();
    log["job_uuid"] = job_uuid.toStdString();
    log["profile_name"] = profile_name.toStdString();
    log["events"] = ordered_json::array();
    log["summary"] = summary;
    log_ = std::move(log);
  }
  // Logged after the block above has released the mutex: log_event takes it again, and locking a
  // std::mutex twice in one thread would hang. This entry must be the first, since journal_job
  // reads the job from it, and it brings total_events to 1.
  log_event(job_event::JOB_INITIALIZED, QVariantMap{{QStringLiteral("job_data"), job_data}});
  qCInfo(lc_event_log).noquote() << "[EVENT_LOG] ✅ Started job log: " + file_name;
}

namespace {

// The job a journal was opened for: the data of its first entry.
QVariantMap journal_job(const ordered_json& log) {
  const auto events = log.find("events");
  // A journal without entries gives an empty map instead of failing on front().
  if (events == log.end() || !events->is_array() || events->empty()) return {};
  const ordered_json& first = events->front();
  const auto data = first.find("job_data");
  return data != first.end() ? to_variant_map(*data) : QVariantMap();
}

bool in_progress(const ordered_json& log) {
  const auto summary = log.find("summary");
  // A journal without a summary or status counts as not in progress, so it is neither resumed nor
  // ended.
  return summary != log.end() && summary->is_object() && summary->value("status", std::string()) == "in_progress";
}

bool same_job(const QVariantMap& a, const QVariantMap& b) {
  for (const char* key : {"from_city", "to_city", "cargo"})
    if (to_text(a.value(QString::fromLatin1(key))) != to_text(b.value(QString::fromLatin1(key)))) return false;
  const double x = to_number(a.value(QStringLiteral("income"))), y = to_number(b.value(QStringLiteral("income")));
  // Incomes are compared only when both are known, that is above 0, and may differ by less than
  // 0.5: 15000 matches 15000.4 and also 0, but not 15001.
  return x <= 0.0 || y <= 0.0 || std::abs(x - y) < 0.5;
}

}  // namespace

bool JobEventLogger::is_log_of(const QVariantMap& job_data) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A delivered or cancelled journal does not match, even for the same route and cargo: driving
  // that job again needs a new one.
  return log_ && in_progress(*log_) && same_job(journal_job(*log_), job_data);
}

QString JobEventLogger::current_uuid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_ ? QString::fromStdString(log_->value("job_uuid", std::string())) : QString();
}

bool JobEventLogger::resume_job_log(const QVariantMap& job_data) {
  QDir dir(storage_dir_);
  // The newest first; a journal is in progress only for the job being driven, so few are looked at.
  const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time);
  int looked = 0;
  for (const QFileInfo& file : files) {
    // Unreadable and finished files count towards the 20 as well, which bounds the reading however
    // many journals the folder holds.
    if (++looked > 20) break;
    QString error;
    const std::optional<ordered_json> log = read_json_file(file.absoluteFilePath(), &error);
    if (!log || !log->is_object() || !in_progress(*log) || !same_job(journal_job(*log), job_data)) continue;
    // Taken only once a match is found, so that other threads can log while the files are being
    // read.
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = *log;
    file_path_ = file.absoluteFilePath();
    const QDateTime created = QDateTime::fromString(
        QString::fromStdString((*log_)["summary"].value("created_at", std::string())), Qt::ISODateWithMs);
    // Without a readable created_at the job's time counts from now, so a later entry still gets a
    // duration.
    started_at_ = created.isValid() ? created.toUTC() : job_now().toUTC();
    qCInfo(lc_event_log).noquote() << "[EVENT_LOG] ✅ Resumed job log: " + file.fileName();
    return true;
  }
  return false;
}

// Moves the open journal to another uuid, in its content and in its file name. Nothing happens
// without an open journal, for an empty uuid or for the one it already has.
void JobEventLogger::adopt_job_uuid(const QString& job_uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!log_ || !file_path_ || job_uuid.isEmpty() ||
      QString::fromStdString(log_->value("job_uuid", std::string())) == job_uuid)
    return;
  const QString old_path = *file_path_;
  const QString name = QFileInfo(old_path).fileName();
  // The date the journal was opened with is kept: "2024-03-05_x.json" stays a file of 5 March even
  // if the uuid arrives a day later.
  const QString date = name.section(QLatin1Char('_'), 0, 0);
  (*log_)["job_uuid"] = job_uuid.toStdString();
  file_path_ = QDir(storage_dir_).filePath(date + "_" + clean_uuid(job_uuid) + ".json");
  write_locked();
  // The old file goes only after the new one is there, so a failed write does not cost the job its
  // last copy on disk. The paths are compared because two uuids can clean to the same name, and
  // then the file just written would be deleted.
  if (QFileInfo::exists(*file_path_) && old_path != *file_path_) QFile::remove(old_path);
  qCInfo(lc_event_log).noquote() << "[EVENT_LOG] Job log takes the job's uuid: " + QFileInfo(*file_path_).fileName();
}

// True only when a journal still in progress was ended by this call; a repeated call finds it
// cancelled and returns false. The open journal is tried first, then those on disk.
bool JobEventLogger::end_job_log(const QString& job_uuid, const QString& reason, double distance_km) {
  if (job_uuid.isEmpty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto uuid_of = [](const ordered_json& log) { return QString::fromStdString(log.value("job_uuid", std::string())); };
  // No elapsed time is given here, so the summary works it out from the journal's start time where
  // that is known.
  const QVariantMap cancel{{QStringLiteral("cancel_data"), QVariantMap{{"reason", reason}, {"distance_driven_km", round1(distance_km)}}}};
  if (log_ && uuid_of(*log_) == job_uuid) {
    // A finished open journal settles the answer: the files are not searched, and no second
    // cancellation is written.
    if (!in_progress(*log_)) return false;
    append_locked(job_event::JOB_CANCELLED, cancel, std::nullopt, std::nullopt, std::nullopt);
    return true;
  }
  // A journal on disk: for this one entry it is the open one, so the summary's rules are the same.
  const QFileInfoList files =
      QDir(storage_dir_).entryInfoList({QStringLiteral("*_") + clean_uuid(job_uuid) + QStringLiteral(".json")}, QDir::Files);
  for (const QFileInfo& file : files) {
    QString error;
    std::optional<ordered_json> log = read_json_file(file.absoluteFilePath(), &error);
    // The uuid inside the file decides. The pattern for "b" also matches "2024-03-05_a_b.json",
    // and cleaned names can coincide.
    if (!log || !log->is_object() || !in_progress(*log) || uuid_of(*log) != job_uuid) continue;
    // Journal, path and start time are swapped together, and all three are put back below, under
    // the one lock taken above. If one were left out, the entry would go into the wrong file or be
    // timed from the wrong job's start.
    std::optional<ordered_json> open = std::exchange(log_, std::move(log));
    std::optional<QString> open_path = std::exchange(file_path_, file.absoluteFilePath());
    const QDateTime created = QDateTime::fromString(
        QString::fromStdString((*log_)["summary"].value("created_at", std::string())), Qt::ISODateWithMs);
    // With no readable created_at the start stays empty, and the summary then keeps the total time
    // it already had.
    std::optional<QDateTime> open_start = std::exchange(started_at_, created.isValid() ? std::optional(created.toUTC()) : std::nullopt);
    append_locked(job_event::JOB_CANCELLED, cancel, std::nullopt, std::nullopt, std::nullopt);
    log_ = std::move(open);
    file_path_ = std::move(open_path);
    started_at_ = open_start;
    qCInfo(lc_event_log).noquote() << "[EVENT_LOG] Job log of a replaced job ended: " + file.fileName();
    return true;
  }
  return false;
}

void JobEventLogger::log_event(const QString& event_type, const QVariantMap& event_data,
                               const std::optional<QString>& game_time, std::optional<double> odometer_km,
                               std::optional<double> distance_driven_km) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without an open journal the event is dropped, not kept for the next one, which could belong to
  // another job.
  if (!log_) {
    qCWarning(lc_event_log).noquote() << "[EVENT_LOG] ⚠️ No active log - cannot log " + event_type;
    return;
  }
  append_locked(event_type, event_data, game_time, odometer_km, distance_driven_km);
}

// Needs the mutex held and a journal open, as log_ is used without a test.
void JobEventLogger::append_locked(const QString& event_type, const QVariantMap& event_data,
                                   const std::optional<QString>& game_time, std::optional<double> odometer_km,
                                   std::optional<double> distance_driven_km) {
  const auto number_or_null = [](std::optional<double> v) {
    // JSON has no NaN or infinity, so such a reading is stored as null, like one that was not
    // given.
    return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
  };
  ordered_json entry = ordered_json::object();
  entry["event_type"] = event_type.toStdString();
  entry["timestamp"] = iso_time_utc_z(job_now()).toStdString();
  entry["game_time"] = game_time ? ordered_json(game_time->toStdString()) : ordered_json(nullptr);
  entry["odometer_km"] = number_or_null(odometer_km);
  entry["distance_driven_km"] = number_or_null(distance_driven_km);
  const ordered_json payload = to_json(event_data);
  // The payload's keys go directly into the entry, beside the fixed fields, which is where
  // journal_job and the summary look for them. Coming last, a key such as "timestamp" in the event
  // data would replace the fixed one.
  for (auto it = payload.begin(); it != payload.end(); ++it) entry[it.key()] = it.value();
  (*log_)["events"].push_back(entry);
  ordered_json& summary = (*log_)["summary"];
  summary["total_events"] = add(summary["total_events"], 1, 1);
  // Runs after the entry has joined the events and before the write, so that the file holds an
  // entry and its effect on the summary together.
  update_summary_locked(event_type, entry);
  write_locked();
  qCDebug(lc_event_log).noquote() << "[EVENT_LOG] Logged: " + event_type;
}

// Only costs and the two endings change more than the event count; a start, an accident or a
// snapshot passes through without a branch.
void JobEventLogger::update_summary_locked(const QString& event_type, const ordered_json& entry) {
  ordered_json& s = (*log_)["summary"];
  const auto payload = [&](const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() ? *it : ordered_json::object();
  };
  // Adds a cost to its own total and takes it off the net income; a null total is for costs
  // without a line of their own, such as fuel. With an income of 12000, a fine of 500 and fuel for
  // 300 leave total_fines at 500 and net_income at 11200.
  const auto charge = [&](const char* total, const ordered_json& amount) {
    if (total) s[total] = add(s[total], amount, 1);
    s["net_income"] = add(s["net_income"], amount, -1);
  };
  if (event_type == job_event::FINE) {
    charge("total_fines", amount_of(payload("fine_data"), "amount"));
  } else if (event_type == job_event::TOLL) {
    charge("total_tolls", amount_of(payload("toll_data"), "amount"));
  } else if (event_type == job_event::FERRY || event_type == job_event::TRAIN) {
    charge("total_ferry_costs", amount_of(payload(event_type == job_event::FERRY ? "ferry_data" : "train_data"), "cost"));
  } else if (event_type == job_event::REFUEL) {
    charge(nullptr, amount_of(payload("refuel_data"), "fuel_cost"));
  } else if (event_type == job_event::JOB_DELIVERED) {
    const ordered_json data = payload("delivery_data");
    s["status"] = "delivered";
    // The distance in the delivery data goes before the one in the entry itself; with neither, it
    // is 0.
    if (data.is_object() && data.contains("distance_driven_km"))
      s["total_distance_km"] = amount_of(data, "distance_driven_km");
    else
      s["total_distance_km"] = amount_of(entry, "distance_driven_km");
    // The job's duration in game minutes as the tracker gives it; the journal's own clock
    // only when it gives none.
    if (data.is_object() && data.contains("delivery_time_minutes"))
      s["total_time_minutes"] = amount_of(data, "delivery_time_minutes");
    else if (started_at_)
      s["total_time_minutes"] = whole_minutes_since(*started_at_);
    s["completed_at"] = iso_time_utc_z(job_now()).toStdString();
  } else if (event_type == job_event::JOB_CANCELLED) {
    const ordered_json data = payload("cancel_data");
    // A job cancelled by the rules and ended later by the game is written twice: its money
    // counts once, its drive and time as the last entry gives them.
    const bool first = s.value("status", std::string()) != "cancelled";
    s["status"] = "cancelled";
    s["total_distance_km"] = amount_of(data, "distance_driven_km");
    if (data.is_object() && data.contains("time_elapsed_minutes"))
      s["total_time_minutes"] = amount_of(data, "time_elapsed_minutes");
    else if (started_at_)
      s["total_time_minutes"] = whole_minutes_since(*started_at_);
    // A cancelled job earned nothing: its net income is minus what it cost, the game's
    // penalty for the cancellation included.
    if (first) {
      // The offered income is looked up in the opening entry because net_income already has the
      // costs taken off. With 12000 offered and a toll of 100 it stands at 11900; less 12000 that
      // is -100, and a penalty of 1000 then makes it -1100.
      const auto& events = (*log_)["events"];
      ordered_json offered = 0;
      for (const auto& e : events)
        if (e.value("event_type", std::string()) == job_event::JOB_INITIALIZED) {
          offered = amount_of(e.value("job_data", ordered_json::object()), "income");
          break;
        }
      s["net_income"] = add(s["net_income"], offered, -1);
    }
    charge(nullptr, amount_of(data, "penalty"));
    // A second cancellation entry moves this time on to its own.
    s["completed_at"] = iso_time_utc_z(job_now()).toStdString();
  }
}

void JobEventLogger::write_locked() {
  if (!log_ || !file_path_) return;
  QString error;
  // The whole journal is written each time, so a failed write is only logged: memory still has
  // everything, and the next append writes it all again.
  if (!write_json_file(*file_path_, *log_, 2, false, FileDurability::synced, &error))
    qCCritical(lc_event_log).noquote() << "[EVENT_LOG] ❌ Failed to save: " + error;
}

std::optional<QVariantMap> JobEventLogger::get_current_log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!log_) return std::nullopt;
  // The caller gets a converted copy, which stays as it was when later events are logged.
  return to_variant_map(*log_);
}

std::optional<QVariantMap> JobEventLogger::get_summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!log_) return std::nullopt;
  return to_variant_map((*log_)["summary"]);
}

// Closing does not change the status: a journal still in progress stays so on disk, which lets
// resume_job_log find it later.
void JobEventLogger::close_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (log_) {
    write_locked();
    const ordered_json& s = (*log_)["summary"];
    qCInfo(lc_event_log).noquote() << "[EVENT_LOG] ✅ Closed job log: " + QFileInfo(file_path_.value_or("")).fileName();
    qCInfo(lc_event_log).noquote()
        << QStringLiteral("[EVENT_LOG] Summary: %1, %2 events, %3 km")
               .arg(QString::fromStdString(s.value("status", std::string())))
               .arg(s.value("total_events", int64_t{0}))
               .arg(to_number(to_variant(s.value("total_distance_km", ordered_json(0.0)))), 0, 'f', 1);
  }
  // The three are cleared together, so no path or start time of this job can reach the next
  // journal.
  log_.reset();
  file_path_.reset();
  started_at_.reset();
}

bool JobEventLogger::is_active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.has_value();
}

std::optional<QString> JobEventLogger::get_log_file_path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_path_;
}

namespace {
// Guards only the pointer to the shared logger; what happens inside a logger is guarded by that
// logger's own mutex.
std::mutex g_logger_mutex;
std::shared_ptr<JobEventLogger> g_logger;
}  // namespace

std::shared_ptr<JobEventLogger> init_event_logger(const QString& storage_dir) {
  // Built before the lock is taken, because the constructor works on the disk and other threads
  // should not wait for that.
  auto logger = std::make_shared<JobEventLogger>(storage_dir);
  {
    std::lock_guard<std::mutex> lock(g_logger_mutex);
    // Replaces an earlier logger. Whoever still holds the old pointer keeps that logger alive and
    // goes on writing to its journal.
    g_logger = logger;
  }
  qCInfo(lc_event_log).noquote() << "[EVENT_LOG] Global logger initialized";
  return logger;
}

std::shared_ptr<JobEventLogger> get_event_logger() {
  std::lock_guard<std::mutex> lock(g_logger_mutex);
  // Null until a logger has been set, and again after clear_event_logger, so callers must test it.
  return g_logger;
}

std::shared_ptr<JobEventLogger> ensure_event_logger() {
  std::lock_guard<std::mutex> lock(g_logger_mutex);
  // Tested and created under one lock, so two threads calling at once get the same logger and not
  // one each.
  if (!g_logger) g_logger = std::make_shared<JobEventLogger>();
  return g_logger;
}

void clear_event_logger() {
  std::lock_guard<std::mutex> lock(g_logger_mutex);
  // Drops only the shared reference. An open journal is not closed here, but its appended events
  // are already written.
  g_logger.reset();
}

}  // namespace halv
