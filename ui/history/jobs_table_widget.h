#pragma once
// The table of job history records: one row per job in twelve columns, sortable by header
// click (numeric columns by value), narrowed by a status word and a search text that both hold
// across reloads, with check boxes that the page's buttons act on. Column widths live in the
// settings store.
#include <QList>
#include <QString>
#include <QTableWidget>
#include <QVariantList>
#include <QVariantMap>

#include "core/profile_detection.h"

namespace halv {

class JobsTableWidget : public QTableWidget {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 12;
  // The fixed column names: the CSV header, whatever the interface language.
  static const QStringList& column_names();

  explicit JobsTableWidget(QWidget* parent = nullptr);

  void load_jobs(const QList<QVariantMap>& jobs);
  void retranslate();
  void filter_by_status(const QString& word);
  void filter_by_text(const QString& text);
  // The records of the checked rows, top to bottom (hidden rows included).
  QList<QVariantMap> get_selected_jobs() const;
  bool export_to_csv(const QString& path) const;
  void save_column_widths();
  void load_column_widths();
  // Widens the columns whose header text does not fit (a narrower width the user saved still
  // wins; its text then ends in an ellipsis, the whole text in its tooltip).
  void fit_header_texts();

  // The job shown in a row (for the page's check-all over visible rows).
  int loaded_count() const { return static_cast<int>(jobs_.size()); }
  // The status key of a record: its status lower-cased, "in_progress" folded into "in_delivery".
  static QString status_key(const QVariantMap& job);

 public slots:
  void delete_selected();

 signals:
  void jobs_deleted(const QVariantList& items);

 private:
  void fill_row(int row, int job_index, const QString& current_profile);
  QString profile_display(const QString& profile_id);
  void apply_filters();
  bool row_passes(int row) const;
  static QString game_documents_folder();

  void elide_header_text(int column);

  QStringList header_texts_;  // the whole header texts of the current language
  QList<QVariantMap> jobs_;
  ProfileNameCache profile_cache_;
  QString status_word_ = QStringLiteral("all");
  QString search_text_;
};

}  // namespace halv
