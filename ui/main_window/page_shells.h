#pragma once
// The pages of the main window that later work fills in. Each is an empty page that already
// offers the operations the window and the start-up wiring call, so the window's frame, tabs
// and wiring are complete now. The settings page shows the two connection states, which is
// all of it that exists so far.
#include <QLabel>
#include <QVariantMap>
#include <QWidget>

#include "app/main_window_services.h"

namespace halv {

// A page showing only its title, centred.
class PageShell : public QWidget {
  Q_OBJECT

 public:
  explicit PageShell(const QString& object_name, QWidget* parent = nullptr);
  virtual void retranslate() {}
};

// The dashboard's job panel: shows the game day and time of the latest break state.
class JobPanel : public PageShell, public JobPanelServices {
  Q_OBJECT

 public:
  explicit JobPanel(QWidget* parent = nullptr);
  void update_job(const QVariantMap& job_data);
  void update_breaks(const QVariantMap& break_state) override;
  QString game_time_text() const;

 signals:
  void start_break_requested(int minutes);
  void stop_break_requested();
  void skip_break_requested(int minutes);
  // The first break state shown (for the start-up figure in the log).
  void first_state_shown();

 private:
  QLabel* job_label_;
  QLabel* time_label_;
  bool shown_once_ = false;
};

class BreaksPanel : public PageShell, public BreaksPanelServices {
  Q_OBJECT

 public:
  explicit BreaksPanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("BreaksPanel"), parent) {}
  void update_break_state(const QVariantMap&) override {}

 signals:
  void start_break_requested(int minutes);
  void stop_break_requested();
};

class StatsPanel : public PageShell {
  Q_OBJECT

 public:
  explicit StatsPanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("StatsPanel"), parent) {}
  void update_stats(double, int, const QVariant&, double = 0, double = 0, double = 0, int = 0, double = 0,
                    double = 0) {}

 signals:
  void submit_pending_requested(const QString& job_uuid);
};

class StatsEnhancedPanel : public PageShell {
  Q_OBJECT

 public:
  explicit StatsEnhancedPanel(QWidget* parent = nullptr)
      : PageShell(QStringLiteral("StatsEnhancedPanel"), parent) {}
  void load_jobs(const QList<QVariantMap>&) {}

 signals:
  void jobs_deleted(const QVariantList& items);
  void job_finished_manually(const QString& job_uuid);
  void job_cancelled_manually(const QString& job_uuid);
};

class OverlayPanel : public PageShell {
  Q_OBJECT

 public:
  explicit OverlayPanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("OverlayPanel"), parent) {}
  void set_overlay_enabled(bool enabled, bool emit_signal = true);

 signals:
  void overlay_toggled(bool enabled);
  void widget_toggled(const QString& widget_type, bool enabled);

 private:
  bool enabled_ = false;
};

}  // namespace halv

#include "ui/pages/settings_panel.h"

namespace halv {

// Administrator pages.
class JobCreatorPanel : public PageShell {
  Q_OBJECT

 public:
  explicit JobCreatorPanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("JobCreatorPanel"), parent) {}

 signals:
  void scan_requested(const QString& path);
  void create_job_requested(const QVariantMap& job);
};

class ProfilePanel : public PageShell {
  Q_OBJECT

 public:
  explicit ProfilePanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("ProfilePanel"), parent) {}
};

class RankingsPanel : public PageShell {
  Q_OBJECT

 public:
  explicit RankingsPanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("RankingsPanel"), parent) {}
};

class TimeControlPanel : public PageShell {
  Q_OBJECT

 public:
  explicit TimeControlPanel(QWidget* parent = nullptr)
      : PageShell(QStringLiteral("TimeControlPanel"), parent) {}
};

}  // namespace halv
