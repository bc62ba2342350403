#pragma once
// The job panel's day as it is kept on disk: current_day_live.json in the history folder beside
// the reports database. The file is written whole through a temporary file that replaces the
// old one only once it is complete, so a crash while writing leaves the previous day intact.
// A file that cannot be read is moved aside (never overwritten) and the day starts empty.
#include <optional>

#include <QString>
#include <QVariantList>

namespace halv {

struct DayState {
  std::optional<QString> start_time;  // "06:12"; empty, null or "--:--" when unknown
  double start_odometer = 0.0;
  qint64 total_breaks_sec = 0;
  // Records with type, day, time, odometer (number or null), description, amount (number or null).
  QVariantList events;
};

// ~/.{app name in lower case}/history/current_day_live.json; the folders are created.
QString day_file_path();

enum class DayFileLoad { missing, loaded, unreadable };

struct DayFileResult {
  DayFileLoad status = DayFileLoad::missing;
  QString error;        // what was wrong (unreadable, or loaded with parts dropped)
  QString kept_aside;   // where the unusable original was moved, when it was
};

// Reads the file into `state` (left at its start values when nothing can be used). Fields of
// the wrong type take their defaults and events that are not records are dropped; in both
// cases the original file is moved aside so that the next save loses nothing of it.
DayFileResult load_day_file(const QString& path, DayState* state);
// False with the cause in `error`; the previous file is then unchanged.
bool save_day_file(const QString& path, const DayState& state, QString* error);
// The file's text: keys in their fixed order, UTF-8, non-ASCII as is, indented by 2 spaces.
QByteArray day_file_text(const DayState& state);

}  // namespace halv
