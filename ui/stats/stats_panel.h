#pragma once
// The statistics page: this month's and the all-time ranking figures, and the table of jobs
// that did not finish (active ones and this month's cancellations). A pure view: the
// statistics loader delivers everything it shows.
#include <QList>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QTableWidget;
class QTabWidget;

namespace halv {

class StatsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit StatsPanel(QWidget* parent = nullptr);

  void update_stats(double distance_km, int jobs, const QString& rank, double avg_speed_kmh = 0,
                    double total_cargo_tons = 0, double total_distance_km = 0, int total_jobs = 0,
                    double total_avg_speed_kmh = 0, double total_cargo_tons_all = 0);
  void update_incomplete_jobs(const QList<QVariantMap>& jobs);
  void retranslate();

  // Never set: the page has no pending-jobs section.
  QWidget* pending_jobs_section = nullptr;

  QTabWidget* tabs = nullptr;
  QTableWidget* incomplete_table = nullptr;
  QLabel* empty_note = nullptr;
  // Value labels, monthly rows 0-4 then total rows 0-3.
  QList<QLabel*> values;

  // The cell texts of one incomplete record (for tests of the rules).
  static QString route_text(const QVariantMap& job);
  static QString date_text(const QVariantMap& job);
  static QString reason_text(const QVariantMap& job);

 signals:
  void submit_pending_requested(const QString& job_uuid);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit_incomplete_columns();

  QLabel* title_ = nullptr;
  QList<QLabel*> captions_;
};

}  // namespace halv
