#pragma once
// The job history page: a two-figure summary, a search field and a status filter over the jobs
// table, check-all / uncheck-all, CSV export, deletion of the checked jobs, and the manual
// finish or cancel of the one checked active job (asked of the launcher by signal).
#include <functional>
#include <optional>

#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include "ui/history/jobs_table_widget.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halv {

class StatsEnhancedPanel : public QWidget {
  Q_OBJECT

 public:
  explicit StatsEnhancedPanel(QWidget* parent = nullptr);

  void load_jobs(const QList<QVariantMap>& jobs);
  void update_summary(const QList<QVariantMap>& jobs);
  void retranslate();

  // Export to a chosen path; the dialog is asked through this hook so tests can answer it.
  using SavePathAsker = std::function<QString(QWidget* parent)>;
  void set_save_path_asker(SavePathAsker asker) { ask_path_ = std::move(asker); }

  JobsTableWidget* jobs_table = nullptr;
  QLineEdit* search_edit = nullptr;
  QComboBox* status_combo = nullptr;
  QLabel* total_jobs_label = nullptr;
  QLabel* total_distance_label = nullptr;

 public slots:
  void on_status_filter_changed(const QString& text);
  void select_all_jobs();
  void deselect_all_jobs();
  void export_jobs();
  void finish_selected_job();
  void cancel_selected_job();
  void on_jobs_deleted(const QVariantList& items);

 signals:
  void job_finished_manually(const QString& job_uuid);
  void job_cancelled_manually(const QString& job_uuid);

 private:
  void manual_action(bool finish);
  void render_summary();

  QLabel* title_ = nullptr;
  QGroupBox* summary_box_ = nullptr;
  QPushButton* select_all_ = nullptr;
  QPushButton* deselect_all_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* delete_ = nullptr;
  QGroupBox* manual_box_ = nullptr;
  QPushButton* finish_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::optional<std::pair<int, double>> last_summary_;
  SavePathAsker ask_path_;
};

}  // namespace halv
