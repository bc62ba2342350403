#pragma once
// Deliveries the game reported that are not in the job database yet, kept in memory and in
// the file "pending_deliveries.json" beside the database, so that a delivery survives a kill,
// a power cut, a busy database or a full disk: it is stored by a later attempt or at the next
// start, exactly once (each entry names the row that stores it). When the data folder cannot
// be written at all (a disk remounted read-only), the file is kept under the runtime folder
// until the data folder takes it again.
#include <mutex>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "app/launcher/job_callbacks.h"

namespace halv {

struct PendingDelivery {
  QString key;  // the entry's own id
  DeliveryFigures figures;
  // The active row that the delivery completes, once seen; its uuid stays on the completed row.
  QString active_uuid;
  // The backend user who drove it (logged in, or the one the database belongs to); 0: none known.
  qint64 owner = 0;
};

class PendingDeliveries {
 public:
  // `folder`: the job database's folder; `spare_folder`: where the file goes when that folder
  // cannot be written (empty: "NimbrelHalvesta" under the runtime folder). Reads what an
  // earlier run left in either.
  explicit PendingDeliveries(const QString& folder, const QString& spare_folder = QString());

  const QString& path() const { return path_; }
  const QString& spare_path() const { return spare_path_; }
  // Where the deliveries are on disk now: path(), spare_path(), or empty (in memory only).
  QString kept_in() const;
  // Makes sure the file exists with its reserved room (the start), so that a delivery can be
  // kept on disk even when the disk has filled up since.
  void reserve();
  // Tries the file again when the last write of it failed (a later attempt of a delivery).
  void save_if_unsaved();
  // Keeps a delivery (memory, then the file, synced); returns its key. A file that cannot be
  // written is logged: the entry stays in memory and the next write tries the file again.
  QString add(const DeliveryFigures& figures);
  void set_active_uuid(const QString& key, const QString& uuid);
  // Forgets a stored delivery.
  void remove(const QString& key);
  std::optional<PendingDelivery> get(const QString& key) const;
  QList<PendingDelivery> all() const;
  // The user whose deliveries these are from now on (new entries carry them); none: nobody known.
  void set_owner(std::optional<qint64> user_id);
  // The entries this run may store: its user's and those of nobody known. Another user's stay
  // in the file for them, as their journals do.
  QList<PendingDelivery> of_this_user() const;

 private:
  void save_locked();
  void read_file(const QString& path, bool spare);
  // True the first time a failure of `kind` is met since the last whole save: each kind is
  // logged once, not at every attempt.
  bool first_failure(const QString& kind);

  QString path_;
  QString spare_path_;
  QString kept_in_;
  QStringList failures_logged_;
  mutable std::mutex mutex_;
  QList<PendingDelivery> entries_;
  bool unsaved_ = false;
  qint64 owner_ = 0;
};

}  // namespace halv
