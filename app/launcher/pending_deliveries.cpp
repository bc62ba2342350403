/*
 * Keeps delivered jobs that are not stored yet, in memory and in a JSON file, until they are
 * removed by key. Adding, removing or changing an entry rewrites the complete list under the
 * mutex. A save tries a whole new file in the data folder, then the room reserved in the old file,
 * then a file in the spare folder, and otherwise leaves the list in memory. Whenever the data
 * folder was not reached, unsaved_ stays set and save_if_unsaved tries again. At construction both
 * files are read back into one list.
 */
#include "app/launcher/pending_deliveries.h"

#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/file_writer.h"
#include "app/jobs/job_uuid.h"
#include "app/jobs/jobs_support.h"
#include "app/logging.h"

namespace halv {

namespace {

// The file keeps this much room even when empty: on a full disk a delivery is written over the
// file's own bytes, which needs no new space (about a hundred deliveries fit).
constexpr qsizetype kReservedBytes = 64 * 1024;

// Writes `bytes` over the start of the existing file, without making it shorter or longer.
bool write_in_place(const QString& path, const QByteArray& bytes, QString* error) {
  // ReadWrite opens the file without truncating it; truncating would give up the very space this
  // write depends on.
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) {
    *error = file.errorString();
    return false;
  }
  // Growing the file would need new space. With 65536 bytes reserved, a text of 70000 bytes is
  // refused before anything is overwritten.
  if (file.size() < bytes.size()) {
    *error = QStringLiteral("no room reserved for %1 bytes").arg(bytes.size());
    return false;
  }
  // write() may only fill Qt's buffer, flush() hands it to the system and fsync() waits for the
  // disk. Success must mean all three, because the caller then deletes the spare copy.
  if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
    *error = file.errorString();
    return false;
  }
  return true;
}

// Times are written in UTC with milliseconds, so 14:00 at +02:00 becomes 12:00 with a Z. No time
// becomes an empty string, which date_of reads back as no time.
QString date_text(const std::optional<QDateTime>& t) { return t ? t->toUTC().toString(Qt::ISODateWithMs) : QString(); }

std::optional<QDateTime> date_of(const QVariant& v) {
  const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
  return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

// The keys here must match those in entry_of; a field added to only one of the two is lost over a
// restart.
ordered_json entry_json(const PendingDelivery& e) {
  const DeliveryFigures& f = e.figures;
  const Job& j = f.job;
  QVariantMap m{{"key", e.key},
                {"active_uuid", e.active_uuid},
                {"row_uuid", f.row_uuid},
                {"from_city", j.from_city},
                {"from_company", j.from_company},
                {"to_city", j.to_city},
                {"to_company", j.to_company},
                {"cargo", j.cargo},
                {"cargo_mass", j.cargo_mass},
                {"income", j.income},
                {"started_at", date_text(j.started_at)},
                {"finished_at", date_text(j.finished_at)},
                {"driven_km", f.driven_km},
                {"max_speed_kmh", f.max_speed_kmh},
                {"duration_minutes", f.duration_minutes},
                {"odometer_km", f.odometer_km},
                {"game_time", f.game_time},
                {"profile_id", f.profile_id},
                {"profile_name", f.profile_name}};
  // An entry without an owner gets no user_id, and entry_of reads the missing key as 0 again.
  if (e.owner > 0) m.insert("user_id", e.owner);
  return to_json(m);
}

// A missing key reads as an empty string, 0 or no date, so an entry lacking newer fields still
// loads. Only the check at the end rejects one.
std::optional<PendingDelivery> entry_of(const QVariantMap& m) {
  PendingDelivery e;
  e.key = m.value("key").toString();
  e.active_uuid = m.value("active_uuid").toString();
  e.owner = m.value("user_id").toLongLong();
  DeliveryFigures& f = e.figures;
  f.row_uuid = m.value("row_uuid").toString();
  Job& j = f.job;
  j.from_city = m.value("from_city").toString();
  j.from_company = m.value("from_company").toString();
  j.to_city = m.value("to_city").toString();
  j.to_company = m.value("to_company").toString();
  j.cargo = m.value("cargo").toString();
  j.cargo_mass = m.value("cargo_mass").toDouble();
  j.income = m.value("income").toLongLong();
  j.started_at = date_of(m.value("started_at"));
  j.finished_at = date_of(m.value("finished_at"));
  // The phase is not in the file, since the list holds delivered jobs only.
  j.state = JobPhase::DELIVERED;
  f.driven_km = m.value("driven_km").toDouble();
  f.max_speed_kmh = m.value("max_speed_kmh").toDouble();
  f.duration_minutes = m.value("duration_minutes").toLongLong();
  f.odometer_km = m.value("odometer_km").toDouble();
  f.game_time = m.value("game_time").toString();
  f.profile_id = m.value("profile_id").toString();
  f.profile_name = m.value("profile_name").toString();
  // An entry needs its key, row uuid and both cities; empty companies or cargo do not reject it.
  if (e.key.isEmpty() || f.row_uuid.isEmpty() || j.from_city.isEmpty() || j.to_city.isEmpty()) return std::nullopt;
  return e;
}

}  // namespace

PendingDeliveries::PendingDeliveries(const QString& folder, const QString& spare_folder)
    : path_(QDir(folder).filePath(QStringLiteral("pending_deliveries.json"))),
      spare_path_(QDir(spare_folder.isEmpty()
                           ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/NimbrelHalvesta"
                           : spare_folder)
                      .filePath(QStringLiteral("pending_deliveries.json"))) {
  // The data folder is read first, so an entry present in both files is taken from there.
  read_file(path_, false);
  read_file(spare_path_, true);
  if (!entries_.isEmpty())
    qCInfo(lc_callbacks).noquote() << QStringLiteral("[DELIVERY] %1 delivered job(s) not stored yet").arg(entries_.size());
}

// Called only from the constructor, before another thread can have the object, so it takes no
// lock.
void PendingDeliveries::read_file(const QString& path, bool spare) {
  QString error;
  const std::optional<ordered_json> doc = read_json_file(path, &error);
  if (!error.isEmpty()) {
    // read_json_file moved a damaged file aside already.
    qCCritical(lc_callbacks).noquote() << "[DELIVERY] Pending deliveries not readable: " + error;
    return;
  }
  if (!doc) return;
  int taken = 0;
  const QVariantList list = to_variant(*doc).toMap().value("deliveries").toList();
  for (const QVariant& v : list) {
    const auto e = entry_of(v.toMap());
    if (!e) {
      qCWarning(lc_callbacks).noquote() << "[DELIVERY] A pending delivery without its route was left out";
      continue;
    }
    if (std::any_of(entries_.cbegin(), entries_.cend(), [&](const PendingDelivery& k) { return k.key == e->key; }))
      continue;
    entries_.append(*e);
    ++taken;
  }
  // An empty data file leaves kept_in_ unset, so the spare file can still set it.
  if (!spare) {
    if (!entries_.isEmpty()) kept_in_ = path;
    return;
  }
  // Only entries the data folder did not have count. Marking them unsaved makes the next
  // save_if_unsaved write the joined list to the data folder, after which the spare file is
  // deleted.
  if (taken > 0) {
    qCWarning(lc_callbacks).noquote() << QStringLiteral("[DELIVERY] %1 delivered job(s) found where they were kept while "
                                                        "the data folder could not be written: %2")
                                             .arg(taken)
                                             .arg(path);
    // Into the data folder with the others when it can be written again.
    unsaved_ = true;
    kept_in_ = path;
  }
}

// Empty when nothing is pending, and also when the entries are in memory only, because a save that
// fails everywhere clears kept_in_.
QString PendingDeliveries::kept_in() const {
  std::lock_guard lock(mutex_);
  return entries_.isEmpty() ? QString() : kept_in_;
}

// True once per kind of failure until a whole-file write succeeds and clears the list. Without it
// every retry on a full disk would log the same message.
bool PendingDeliveries::first_failure(const QString& kind) {
  if (failures_logged_.contains(kind)) return false;
  failures_logged_ << kind;
  return true;
}

// Claims the room while the disk can still give it. A missing file has size 0 here, so it is
// created, padded, even with no deliveries.
void PendingDeliveries::reserve() {
  std::lock_guard lock(mutex_);
  if (QFileInfo(path_).size() >= kReservedBytes) return;
  save_locked();
}

QString PendingDeliveries::add(const DeliveryFigures& figures) {
  std::lock_guard lock(mutex_);
  PendingDelivery e;
  e.key = new_job_uuid();
  e.owner = owner_;
  e.figures = figures;
  e.figures.retry = false;
  // The entry joins the list before the save, so it is kept in memory even if no file can be
  // written.
  entries_.append(e);
  save_locked();
  return e.key;
}

// Affects entries added from now on; those already in the list keep their owner. No user is stored
// as 0.
void PendingDeliveries::set_owner(std::optional<qint64> user_id) {
  std::lock_guard lock(mutex_);
  owner_ = user_id.value_or(0);
}

QList<PendingDelivery> PendingDeliveries::of_this_user() const {
  std::lock_guard lock(mutex_);
  QList<PendingDelivery> mine;
  for (const PendingDelivery& e : entries_) {
    // Entries without an owner go to whoever asks. With user 7 set, owners 0 and 7 are returned
    // and owner 9 is held back; with no user set, only owner 0 passes.
    if (e.owner > 0 && e.owner != owner_) {
      qCWarning(lc_callbacks).noquote() << QStringLiteral("[DELIVERY] A delivered job of user %1 kept for them: %2 -> %3")
                                               .arg(e.owner)
                                               .arg(e.figures.job.from_city, e.figures.job.to_city);
      continue;
    }
    mine.append(e);
  }
  return mine;
}

void PendingDeliveries::set_active_uuid(const QString& key, const QString& uuid) {
  std::lock_guard lock(mutex_);
  // An unchanged uuid causes no save, which spares a synced write of the whole file.
  for (PendingDelivery& e : entries_)
    if (e.key == key && e.active_uuid != uuid) {
      e.active_uuid = uuid;
      save_locked();
    }
}

void PendingDeliveries::remove(const QString& key) {
  std::lock_guard lock(mutex_);
  const qsizetype before = entries_.size();
  entries_.removeIf([&](const PendingDelivery& e) { return e.key == key; });
  // An unknown key leaves the size as it was, so nothing is written.
  if (entries_.size() != before) save_locked();
}

std::optional<PendingDelivery> PendingDeliveries::get(const QString& key) const {
  std::lock_guard lock(mutex_);
  for (const PendingDelivery& e : entries_)
    if (e.key == key) return e;
  return std::nullopt;
}

// Returns a copy of the list with other users' entries included, unlike of_this_user.
QList<PendingDelivery> PendingDeliveries::all() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// The caller must hold mutex_. The text is padded to the reserved size: 1000 bytes of JSON get
// 64535 blanks and a newline, 65536 in all. A longer text is written without padding.
void PendingDeliveries::save_locked() {
  ordered_json list = ordered_json::array();
  for (const PendingDelivery& e : entries_) list.push_back(entry_json(e));
  ordered_json doc = ordered_json::object();
  doc["deliveries"] = list;
  QString error;
  std::optional<QByteArray> bytes = json_file_bytes(doc, 2, false, &error);
  if (!bytes) {
    if (first_failure(QStringLiteral("encode")))
      qCCritical(lc_callbacks).noquote() << "[DELIVERY] Failed to save pending deliveries (kept in memory): " + error;
    unsaved_ = true;
    return;
  }
  // Blanks after the JSON text keep the room (a reader skips them).
  if (bytes->size() < kReservedBytes) bytes->append(QByteArray(kReservedBytes - bytes->size() - 1, ' ') + '\n');
  // Shared by both ways of writing to the data folder. It runs only after a synced write, so the
  // spare copy is not deleted before its replacement is on disk.
  const auto in_data_folder = [&] {
    unsaved_ = false;
    kept_in_ = path_;
    // The data folder holds every entry again: the copy kept elsewhere has served.
    if (QFile::exists(spare_path_) && QFile::remove(spare_path_))
      qCInfo(lc_callbacks).noquote() << "[DELIVERY] Pending deliveries are back in the data folder: " + path_;
  };
  if (write_file_whole(path_, *bytes, FileDurability::synced, &error)) {
    failures_logged_.clear();
    in_data_folder();
    return;
  }
  QString in_place_error;
  // The logged failures are not cleared on this path, so a disk that stays full is reported once
  // and not at every save.
  if (write_in_place(path_, *bytes, &in_place_error)) {
    if (first_failure(QStringLiteral("reserved")))
      qCWarning(lc_callbacks).noquote() << "[DELIVERY] Pending deliveries written into their reserved room: " + error;
    in_data_folder();
    return;
  }
  // Set before the spare folder is tried, so a copy there does not count as saved.
  unsaved_ = true;  // the data folder is tried again at the next save
  // The data folder takes nothing (a disk remounted read-only): the runtime folder keeps the
  // deliveries until it does.
  QString spare_error;
  // An empty list needs no spare file. Otherwise the folder is made first, since a runtime folder
  // is usually emptied when the user logs out.
  if (entries_.isEmpty()) {
    QFile::remove(spare_path_);
  } else if (QDir().mkpath(QFileInfo(spare_path_).absolutePath()) &&
             write_file_whole(spare_path_, *bytes, FileDurability::synced, &spare_error)) {
    if (first_failure(QStringLiteral("spare")))
      qCCritical(lc_callbacks).noquote() << "[DELIVERY] ⚠️ The data folder cannot be written (" + error + "; " +
                                                in_place_error + ") - pending deliveries kept in " + spare_path_;
    kept_in_ = spare_path_;
    return;
  }
  // Reached with an empty list or when the spare write failed too. If only making the folder
  // failed, spare_error is empty and is left out of the message.
  kept_in_.clear();
  if (first_failure(QStringLiteral("memory")))
    qCCritical(lc_callbacks).noquote() << "[DELIVERY] Failed to save pending deliveries (kept in memory): " + error +
                                              "; " + in_place_error +
                                              (spare_error.isEmpty() ? QString() : "; " + spare_error);
}

// Costs only the lock when the last save reached the data folder, so it can be called often.
void PendingDeliveries::save_if_unsaved() {
  std::lock_guard lock(mutex_);
  if (unsaved_) save_locked();
}

}  // namespace halv
