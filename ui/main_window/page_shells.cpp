#include "ui/main_window/page_shells.h"

#include <QGroupBox>
#include <QVBoxLayout>

#include "app/translations.h"

namespace halv {

namespace {

// The connection label look: text, border and a soft gradient in the state colour.
QString status_style(const QString& object_name, bool connected) {
  const QString rgb = connected ? QStringLiteral("0, 255, 65") : QStringLiteral("255, 68, 68");
  const QString hex = connected ? QStringLiteral("#00FF41") : QStringLiteral("#ff4444");
  return QStringLiteral(
             "QLabel#%1 { color: %2; font-weight: bold; font-size: 13px;"
             " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(%3, 0.15), stop:1 rgba(%3, 0.08));"
             " border: 2px solid rgba(%3, 0.4); border-radius: 8px; padding: 10px 15px; min-height: 20px; }")
      .arg(object_name, hex, rgb);
}

}  // namespace

PageShell::PageShell(const QString& object_name, QWidget* parent) : QWidget(parent) {
  setObjectName(object_name);
}

JobPanel::JobPanel(QWidget* parent) : PageShell(QStringLiteral("JobPanel"), parent) {
  auto* layout = new QVBoxLayout(this);
  job_label_ = new QLabel(this);
  job_label_->setObjectName(QStringLiteral("JobPanelJob"));
  time_label_ = new QLabel(QStringLiteral("--:--"), this);
  time_label_->setObjectName(QStringLiteral("JobPanelGameTime"));
  time_label_->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: bold; color: #00D4FF;"));
  layout->addWidget(time_label_);
  layout->addWidget(job_label_);
  layout->addStretch(1);
}

void JobPanel::update_job(const QVariantMap& job_data) {
  if (job_data.isEmpty()) {
    job_label_->clear();
    return;
  }
  job_label_->setText(QStringLiteral("%1 → %2  %3")
                          .arg(job_data.value("source_city").toString(), job_data.value("destination_city").toString(),
                               job_data.value("cargo").toString()));
}

void JobPanel::update_breaks(const QVariantMap& break_state) {
  if (break_state.isEmpty()) return;
  const QString time = break_state.value("game_time").toString();
  const QString day = break_state.value("game_day").toString();
  // Before the first game minute there is neither a time nor a known day.
  time_label_->setText(time.isEmpty() ? QStringLiteral("--:--") : QStringLiteral("%1 %2").arg(day, time));
  if (!shown_once_) {
    shown_once_ = true;
    emit first_state_shown();
  }
}

QString JobPanel::game_time_text() const { return time_label_->text(); }

void OverlayPanel::set_overlay_enabled(bool enabled, bool emit_signal) {
  const bool changed = enabled != enabled_;
  enabled_ = enabled;
  if (changed && emit_signal) emit overlay_toggled(enabled);
}

}  // namespace halv
