#pragma once
// Named lists of composed jobs, one JSON file per list in a folder of their own, and the
// exchange of single jobs through the clipboard's plain text. A job is kept as the JSON object
// it was read as (key order and extra keys included), so that nothing a user put into a file
// or the clipboard is lost on the way back out.
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>

namespace halv {

// One job: "source_city", "source_company", "dest_city", "dest_company", "cargo", "job_type",
// "is_active", "urgency" in that order, plus whatever else was read.
using DispatcherJobData = nlohmann::ordered_json;

// The form of a new job record with every field given.
DispatcherJobData make_dispatcher_job(const QString& source_city, const QString& source_company,
                                      const QString& dest_city, const QString& dest_company, const QString& cargo,
                                      const QString& job_type, bool is_active, const QString& urgency);
// A string member as text; "" when absent or not a string.
QString job_text(const DispatcherJobData& job, const char* key);

// A unique id that may name a file in the store's folder: not empty, no path separator, not
// "." or "..".
bool is_bare_name(const QString& id);

// Local date-time without zone, seconds and (unless zero) six digits of microseconds.
QString format_list_time(const QDateTime& time);
std::optional<QDateTime> parse_list_time(const QString& text);

class DispatchList {
 public:
  explicit DispatchList(const QString& name, const QString& description = QString(),
                        const QString& unique_id = QString());

  void add_job(const DispatcherJobData& job);
  void remove_job(int position);

  nlohmann::ordered_json to_dict() const;
  // Empty with `error` set when the record is not a list (no "name", wrong member types).
  static std::optional<DispatchList> from_dict(const nlohmann::ordered_json& record, QString* error = nullptr);
  QByteArray to_json() const;
  static std::optional<DispatchList> from_json(const QByteArray& text, QString* error = nullptr);

  QString unique_id;
  QString name;
  QString description;
  std::vector<DispatcherJobData> jobs;
  QDateTime created_at;
  QDateTime updated_at;
  bool shared = false;
  QVariant author;  // null, or the author's name
};

class DispatchListManager {
 public:
  // `folder` empty: "dispatches" in Nimbrel/ZorvikTracker of the platform's application data
  // folder (XDG data on Linux). The folder is made by the first save.
  explicit DispatchListManager(const QString& folder = QString());

  const QString& folder() const { return folder_; }
  static QString default_folder();

  bool save_dispatch_list(const DispatchList& list);
  std::optional<DispatchList> load_dispatch_list(const QString& unique_id);
  std::vector<DispatchList> list_dispatch_lists();
  bool delete_dispatch_list(const QString& unique_id);
  bool export_to_file(const DispatchList& list, const QString& path);
  std::optional<DispatchList> import_from_file(const QString& path);

 private:
  QString file_for(const QString& unique_id) const;

  QString folder_;
};

// The system clipboard's plain text (GUI thread).
class ClipboardManager {
 public:
  static bool copy_dispatcher(const DispatcherJobData& job);
  static std::optional<DispatcherJobData> paste_dispatcher();
  static bool copy_job_list(const std::vector<DispatcherJobData>& jobs);
  static bool has_dispatcher_data();
  static bool copy_text(const QString& text);
  static QString get_text();
  // The job in `text`, or empty with the warning logged (shared by the paste and the check).
  static std::optional<DispatcherJobData> parse_job(const QString& text, bool log);
};

}  // namespace halv
