/*
 * Keeps dispatch lists as JSON files and moves single jobs through the clipboard. A DispatchList
 * turns into an ordered JSON record with to_dict and comes back through from_dict, which refuses a
 * record with a wrongly typed field. DispatchListManager stores each list in its folder under the
 * list's unique id, so an id is checked with is_bare_name before it becomes a file name.
 * ClipboardManager uses the same dump and parse helpers, and parse_job decides whether some text
 * is a job. Failures are logged and come back as false or an empty optional.
 */
#include "models/dispatch_list.h"

#include <algorithm>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QStringDecoder>
#include <QUuid>

#include "app/file_writer.h"
#include "app/logging.h"
#include "platform/app_paths.h"

namespace halv {

namespace {

Q_LOGGING_CATEGORY(lc_dispatch, "models.dispatch_list")
Q_LOGGING_CATEGORY(lc_clipboard, "models.clipboard")

using ojson = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }
QString qs(const std::string& text) { return QString::fromStdString(text); }

// A UUID without braces holds just hex digits and hyphens, so it passes is_bare_name and can serve
// as a file name.
QString new_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Two-space indentation, non-ASCII as itself; a broken UTF-8 sequence is replaced, not thrown.
QByteArray dump(const ojson& value) {
  return QByteArray::fromStdString(value.dump(2, ' ', false, ojson::error_handler_t::replace));
}

// The JSON library throws on malformed text; the exception ends here and becomes an empty result.
// The error pointer may be null.
std::optional<ojson> parse(const QByteArray& text, QString* error) {
  try {
    return ojson::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

// Saving and exporting both write through here, so they share the same durability setting.
bool write_file(const QString& path, const QByteArray& data, QString* error) {
  return write_file_whole(path, data, FileDurability::synced, error);
}

// The job fields that parse_job insists are strings when present. is_active is left out because it
// is a boolean with a check of its own.
const char* const kJobStrings[] = {"source_city", "source_company", "dest_city", "dest_company",
                                   "cargo",       "job_type",       "urgency"};

}  // namespace

DispatcherJobData make_dispatcher_job(const QString& source_city, const QString& source_company,
                                      const QString& dest_city, const QString& dest_company, const QString& cargo,
                                      const QString& job_type, bool is_active, const QString& urgency) {
  // ordered_json keeps keys in the order they are added, so the assignments below also fix the
  // order in the written file and on the clipboard.
  ojson job = ojson::object();
  job["source_city"] = utf8(source_city);
  job["source_company"] = utf8(source_company);
  job["dest_city"] = utf8(dest_city);
  job["dest_company"] = utf8(dest_company);
  job["cargo"] = utf8(cargo);
  job["job_type"] = utf8(job_type);
  job["is_active"] = is_active;
  job["urgency"] = utf8(urgency);
  return job;
}

// Reads a field without throwing: a job that is not an object, a missing key and a value of
// another type all give an empty text. For {"cargo": 5} the cargo is "".
QString job_text(const DispatcherJobData& job, const char* key) {
  if (!job.is_object()) return {};
  const auto it = job.find(key);
  return it != job.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

// An id is joined to the storage folder, so whatever could lead to another folder is refused:
// "a/b", "a\b" and ".." fail, while "..a" is an ordinary name and passes. Both slashes are refused
// on every platform.
bool is_bare_name(const QString& id) {
  return !id.isEmpty() && id != "." && id != ".." && !id.contains('/') && !id.contains('\\') &&
         !id.contains(QChar(0));
}

// Writes local time without a zone. Milliseconds become six digits: 7 ms gives 7 * 1000 = 7000,
// padded to ".007000". At exactly 0 ms the fraction is left out.
QString format_list_time(const QDateTime& time) {
  QString text = time.toString("yyyy-MM-ddTHH:mm:ss");
  const int ms = time.time().msec();
  if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QChar('0'));
  return text;
}

std::optional<QDateTime> parse_list_time(const QString& text) {
  // A text without a zone offset is read as local time, which matches what format_list_time
  // writes.
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time;
}

DispatchList::DispatchList(const QString& name_, const QString& description_, const QString& unique_id_)
    : unique_id(unique_id_.isEmpty() ? new_id() : unique_id_), name(name_), description(description_) {
  // One reading of the clock serves both fields, so a new list starts with equal times.
  created_at = QDateTime::currentDateTime();
  updated_at = created_at;
}

// The new updated_at also moves the list up in list_dispatch_lists once it is saved, as that sorts
// by this time.
void DispatchList::add_job(const DispatcherJobData& job) {
  jobs.push_back(job);
  updated_at = QDateTime::currentDateTime();
}

void DispatchList::remove_job(int position) {
  // A position out of range changes nothing, not even updated_at.
  if (position < 0 || position >= static_cast<int>(jobs.size())) return;
  jobs.erase(jobs.begin() + position);
  updated_at = QDateTime::currentDateTime();
}

ojson DispatchList::to_dict() const {
  ojson record = ojson::object();
  record["unique_id"] = utf8(unique_id);
  record["name"] = utf8(name);
  record["description"] = utf8(description);
  record["jobs"] = ojson::array();
  for (const auto& job : jobs) record["jobs"].push_back(job);
  record["created_at"] = utf8(format_list_time(created_at));
  record["updated_at"] = utf8(format_list_time(updated_at));
  record["shared"] = shared;
  // An author that is not set is written as JSON null, which from_dict reads back as not set.
  record["author"] = author.isNull() ? ojson(nullptr) : ojson(utf8(author.toString()));
  return record;
}

// Only the name is required. Optional fields may be missing or null, but a value of the wrong type
// rejects the whole record instead of being dropped. Other keys of the record are ignored and so
// do not appear in a later to_dict, whereas unknown keys inside a job survive because jobs are
// copied whole.
std::optional<DispatchList> DispatchList::from_dict(const ojson& record, QString* error) {
  auto fail = [&](const QString& why) -> std::optional<DispatchList> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!record.is_object()) return fail(QStringLiteral("not a JSON object"));
  const auto name = record.find("name");
  if (name == record.end()) return fail(QStringLiteral("missing 'name'"));
  if (!name->is_string()) return fail(QStringLiteral("'name' is not a string"));
  // Reports a wrong type through ok instead of returning, so that one test after both calls covers
  // the two fields.
  auto text_or_empty = [&](const char* key, bool* ok) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return QString();
    if (!it->is_string()) *ok = false;
    return it->is_string() ? qs(it->get<std::string>()) : QString();
  };
  bool ok = true;
  const QString description = text_or_empty("description", &ok);
  const QString id = text_or_empty("unique_id", &ok);
  if (!ok) return fail(QStringLiteral("'description' or 'unique_id' is not a string"));
  // The constructor makes a new id when the text is empty and sets both times to now. A record
  // without times therefore keeps the moment it was read.
  DispatchList list(qs(name->get<std::string>()), description, id);
  if (const auto jobs = record.find("jobs"); jobs != record.end() && !jobs->is_null()) {
    if (!jobs->is_array()) return fail(QStringLiteral("'jobs' is not an array"));
    for (const auto& job : *jobs) {
      if (!job.is_object()) return fail(QStringLiteral("a job is not a JSON object"));
      // Goes straight into the vector, because add_job would change updated_at.
      list.jobs.push_back(job);
    }
  }
  // Pairs each key with a pointer to the member it fills, so both times go through the same
  // checks.
  for (auto [key, field] : {std::pair{"created_at", &list.created_at}, std::pair{"updated_at", &list.updated_at}}) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) continue;
    const auto time = it->is_string() ? parse_list_time(qs(it->get<std::string>())) : std::nullopt;
    if (!time) return fail(QStringLiteral("'%1' is not an ISO 8601 date-time").arg(key));
    *field = *time;
  }
  if (const auto it = record.find("shared"); it != record.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(QStringLiteral("'shared' is not a boolean"));
    list.shared = it->get<bool>();
  }
  if (const auto it = record.find("author"); it != record.end() && !it->is_null()) {
    if (!it->is_string()) return fail(QStringLiteral("'author' is not a string"));
    list.author = qs(it->get<std::string>());
  }
  return list;
}

QByteArray DispatchList::to_json() const { return dump(to_dict()); }

// The error text comes from whichever step failed, the JSON parser or from_dict.
std::optional<DispatchList> DispatchList::from_json(const QByteArray& text, QString* error) {
  const auto record = parse(text, error);
  if (!record) return std::nullopt;
  return from_dict(*record, error);
}

// ---------------------------------------------------------------------------------------------

QString DispatchListManager::default_folder() {
  return QDir(QString::fromStdString(platform::local_app_data_dir())).filePath("Nimbrel/ZorvikTracker/dispatches");
}

// The folder is made by the first save: showing the administrator tabs leaves no trace.
DispatchListManager::DispatchListManager(const QString& folder)
    : folder_(folder.isEmpty() ? default_folder() : folder) {
  qCInfo(lc_dispatch).noquote() << "[DispatchListManager] Storage directory: " + folder_;
}

namespace {

// The list kept in `path`. A list written without its id is known by its file's name, so that
// it loads, saves back into the same file and deletes like any other.
std::optional<DispatchList> read_list_file(const QFileInfo& info, QString* error) {
  // Unlike parse, this function writes to error without testing it, so callers must pass a valid
  // pointer.
  const FileRead read = read_small_file(info.filePath());
  if (!read.ok()) {
    *error = read.error;
    return std::nullopt;
  }
  const auto record = parse(read.bytes, error);
  if (!record) return std::nullopt;
  auto list = DispatchList::from_dict(*record, error);
  if (!list) return std::nullopt;
  // The raw record has to be asked, because from_dict has already given a list without an id a
  // fresh random one, and the list itself no longer shows the difference.
  const auto id = record->find("unique_id");
  if (id == record->end() || id->is_null() || (id->is_string() && id->get<std::string>().empty())) {
    // completeBaseName drops just the last suffix: "a.b.json" gives "a.b", and file_for turns that
    // into "a.b.json" again.
    list->unique_id = info.completeBaseName();
  }
  return list;
}

}  // namespace

// Does no checking itself; saving, loading and deleting test the id with is_bare_name before they
// come here.
QString DispatchListManager::file_for(const QString& unique_id) const {
  return QDir(folder_).filePath(unique_id + ".json");
}

bool DispatchListManager::save_dispatch_list(const DispatchList& list) {
  QString error;
  // Each branch either records why it failed or, in the last one, writes the file and returns. All
  // failures meet at the one warning below. mkpath also succeeds when the folder already exists.
  if (!is_bare_name(list.unique_id)) {
    error = QStringLiteral("unique id '%1' is not a bare file name").arg(list.unique_id);
  } else if (!QDir().mkpath(folder_)) {
    error = QStringLiteral("cannot make the folder ") + folder_;
  } else if (write_file(file_for(list.unique_id), list.to_json(), &error)) {
    qCInfo(lc_dispatch).noquote()
        << QStringLiteral("[DispatchListManager] Saved dispatch list: %1 (%2)").arg(list.name, list.unique_id);
    return true;
  }
  qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error saving dispatch list: " + error;
  return false;
}

std::optional<DispatchList> DispatchListManager::load_dispatch_list(const QString& unique_id) {
  if (!is_bare_name(unique_id)) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error loading dispatch list: unique id '" + unique_id +
                                            "' is not a bare file name";
    return std::nullopt;
  }
  QFile file(file_for(unique_id));
  if (!file.exists()) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Dispatch list not found: " + unique_id;
    return std::nullopt;
  }
  QString error;
  // The id picks the file, while the returned list carries the id found inside it, or the file's
  // name when there is none.
  const std::optional<DispatchList> list = read_list_file(QFileInfo(file.fileName()), &error);
  if (!list) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error loading dispatch list: " + error;
    return std::nullopt;
  }
  qCInfo(lc_dispatch).noquote() << "[DispatchListManager] Loaded dispatch list: " + list->name;
  return list;
}

std::vector<DispatchList> DispatchListManager::list_dispatch_lists() {
  std::vector<DispatchList> lists;
  // A folder that does not exist yet gives no entries, so the result is an empty vector and not an
  // error.
  const QFileInfoList files = QDir(folder_).entryInfoList({"*.json"}, QDir::Files, QDir::NoSort);
  for (const QFileInfo& info : files) {
    QString error;
    std::optional<DispatchList> list;
    // Tested before reading, since a list without an id would take this name as its own.
    if (!is_bare_name(info.completeBaseName())) {
      error = QStringLiteral("not a bare file name");
    } else {
      list = read_list_file(info, &error);
      // The file's own id must name it, or it could not be loaded, saved or deleted by id.
      if (list && !is_bare_name(list->unique_id)) {
        error = QStringLiteral("unique id '%1' is not a bare file name").arg(list->unique_id);
        list.reset();
      }
    }
    if (!list) {
      qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error loading " + info.filePath() + ": " + error;
      // One unreadable file costs just its own entry; the remaining lists are still returned.
      continue;
    }
    lists.push_back(std::move(*list));
  }
  // Newest change first. The stable sort leaves lists with equal times in the order the folder
  // gave them.
  std::stable_sort(lists.begin(), lists.end(),
                   [](const DispatchList& a, const DispatchList& b) { return a.updated_at > b.updated_at; });
  return lists;
}

bool DispatchListManager::delete_dispatch_list(const QString& unique_id) {
  if (!is_bare_name(unique_id)) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error deleting dispatch list: unique id '" + unique_id +
                                            "' is not a bare file name";
    return false;
  }
  QFile file(file_for(unique_id));
  // A missing file gives false without a log line, unlike a removal that fails.
  if (!file.exists()) return false;
  if (!file.remove()) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error deleting dispatch list: " + file.errorString();
    return false;
  }
  qCInfo(lc_dispatch).noquote() << "[DispatchListManager] Deleted dispatch list: " + unique_id;
  return true;
}

// The path is used as the caller gives it, without the bare name check or the making of folders
// that a save does.
bool DispatchListManager::export_to_file(const DispatchList& list, const QString& path) {
  QString error;
  if (!write_file(path, list.to_json(), &error)) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error exporting dispatch list: " + error;
    return false;
  }
  qCInfo(lc_dispatch).noquote() << "[DispatchListManager] Exported dispatch list to: " + path;
  return true;
}

std::optional<DispatchList> DispatchListManager::import_from_file(const QString& path) {
  QString error;
  std::optional<DispatchList> list;
  // A missing file has a status of its own and gets a message with the path; other read failures
  // pass on the reader's text.
  if (const FileRead read = read_small_file(path); read.status == FileReadStatus::missing)
    error = QStringLiteral("no such file: ") + path;
  else if (!read.ok())
    error = read.error;
  else
    list = DispatchList::from_json(read.bytes, &error);
  if (!list) {
    qCWarning(lc_dispatch).noquote() << "[DispatchListManager] Error importing dispatch list: " + error;
    return std::nullopt;
  }
  // With its old id, an imported list would overwrite a stored list of the same id when saved. The
  // import itself stores nothing: the caller has to save the list to keep it.
  list->unique_id = new_id();
  list->shared = false;
  qCInfo(lc_dispatch).noquote() << "[DispatchListManager] Imported dispatch list: " + list->name;
  return list;
}

// ---------------------------------------------------------------------------------------------

namespace {

QClipboard* clipboard() {
  // The clipboard belongs to the GUI application. With a plain QCoreApplication, or none at all,
  // the cast gives null and the callers report that there is no clipboard.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// The clipboard's text; nothing when its bytes are not UTF-8 (a text another program wrote in
// another encoding, whose letters would arrive as U+FFFD).
std::optional<QString> clipboard_text(QClipboard* board, bool log) {
  if (const QMimeData* mime = board->mimeData(); mime && mime->hasFormat(QStringLiteral("text/plain"))) {
    const QByteArray bytes = mime->data(QStringLiteral("text/plain"));
    // Stateless makes a sequence cut off at the end an error. Otherwise the decoder would hold the
    // bytes back for a next call that never comes, and the text would seem complete.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
      if (log) qCWarning(lc_clipboard).noquote() << "Clipboard content is not UTF-8 text";
      return std::nullopt;
    }
    return text;
  }
  // Without a text/plain entry there are no bytes to check, so Qt's own conversion is used.
  return board->text();
}

}  // namespace

bool ClipboardManager::copy_dispatcher(const DispatcherJobData& job) {
  QClipboard* board = clipboard();
  if (!board) {
    qCWarning(lc_clipboard).noquote() << "Error copying dispatcher to clipboard: no clipboard";
    return false;
  }
  // The job goes out as plain JSON text, which is the form parse_job reads back.
  board->setText(QString::fromUtf8(dump(job)));
  qCInfo(lc_clipboard).noquote() << "Dispatcher copied to clipboard: " + logged_text(job_text(job, "source_city")) +
                                        " -> " + logged_text(job_text(job, "dest_city"));
  return true;
}

// Checks in order: not empty, valid JSON, an object with the three required keys, then the types
// of the known fields. The first failure ends it. The log flag lets a caller probe the text
// without filling the log with warnings. Unknown keys are kept in the returned job.
std::optional<DispatcherJobData> ClipboardManager::parse_job(const QString& text, bool log) {
  auto warn = [&](const QString& message) -> std::optional<DispatcherJobData> {
    if (log) qCWarning(lc_clipboard).noquote() << message;
    return std::nullopt;
  };
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return warn(QStringLiteral("Clipboard is empty"));
  QString error;
  const auto value = parse(trimmed.toUtf8(), &error);
  if (!value) return warn(QStringLiteral("Clipboard content is not valid JSON"));
  // The object test also turns away what copy_job_list writes, since that is an array. A copied
  // list of jobs therefore cannot be pasted as a single job.
  if (!value->is_object() || !value->contains("source_city") || !value->contains("dest_city") ||
      !value->contains("cargo")) {
    return warn(QStringLiteral("Clipboard data missing required fields: source_city, dest_city, cargo"));
  }
  // A job's texts must be texts and its flag a flag: anything else is not a job of ours.
  for (const char* key : kJobStrings) {
    const auto it = value->find(key);
    // A missing key is fine, a null is not: a job without "urgency" passes, one with "urgency":
    // null is refused.
    if (it != value->end() && !it->is_string()) {
      return warn(QStringLiteral("Clipboard data is not a job: '%1' is not a string").arg(key));
    }
  }
  if (const auto it = value->find("is_active"); it != value->end() && !it->is_boolean()) {
    return warn(QStringLiteral("Clipboard data is not a job: 'is_active' is not a boolean"));
  }
  return value;
}

std::optional<DispatcherJobData> ClipboardManager::paste_dispatcher() {
  QClipboard* board = clipboard();
  if (!board) {
    qCWarning(lc_clipboard).noquote() << "Error pasting dispatcher from clipboard: no clipboard";
    return std::nullopt;
  }
  const std::optional<QString> text = clipboard_text(board, true);
  // clipboard_text has already logged the reason, and parse_job does the same below, so nothing is
  // added here.
  if (!text) return std::nullopt;
  auto job = parse_job(*text, true);
  if (job) {
    qCInfo(lc_clipboard).noquote() << "Dispatcher pasted from clipboard: " + logged_text(job_text(*job, "source_city")) +
                                          " -> " + logged_text(job_text(*job, "dest_city"));
  }
  return job;
}

bool ClipboardManager::copy_job_list(const std::vector<DispatcherJobData>& jobs) {
  QClipboard* board = clipboard();
  if (!board) {
    qCWarning(lc_clipboard).noquote() << "Error copying jobs to clipboard: no clipboard";
    return false;
  }
  // Without any jobs the clipboard receives an empty array, and the call still succeeds.
  ojson array = ojson::array();
  for (const auto& job : jobs) array.push_back(job);
  board->setText(QString::fromUtf8(dump(array)));
  qCInfo(lc_clipboard).noquote() << QStringLiteral("Copied %1 jobs to clipboard").arg(jobs.size());
  return true;
}

// Runs the same decoding and checks as paste_dispatcher, but silently, so true means that pasting
// the unchanged clipboard would give a job.
bool ClipboardManager::has_dispatcher_data() {
  QClipboard* board = clipboard();
  if (!board) return false;
  const std::optional<QString> text = clipboard_text(board, false);
  return text && parse_job(*text, false).has_value();
}

bool ClipboardManager::copy_text(const QString& text) {
  QClipboard* board = clipboard();
  if (!board) {
    qCWarning(lc_clipboard).noquote() << "Error copying text to clipboard: no clipboard";
    return false;
  }
  board->setText(text);
  return true;
}

// An empty result can mean an empty clipboard or none at all; only the second case leaves a
// warning in the log.
QString ClipboardManager::get_text() {
  QClipboard* board = clipboard();
  if (!board) {
    qCWarning(lc_clipboard).noquote() << "Error getting text from clipboard: no clipboard";
    return {};
  }
  return board->text();
}

}  // namespace halv
