#pragma once
// The alerts panel (administrator mode): one row per kind of alert from `ai.alerts`, resolved
// ones greyed, a header with the most urgent icon and the counts. Alert texts come from
// outside and are shown as plain text.
#include <functional>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/overlay/alerts_history.h"
#include "ui/overlay/base_widget.h"

namespace halv::overlay {

class AlertsWidget;

struct AlertRow {
  QPointer<QFrame> frame;
  QLabel* icon_label = nullptr;
  QLabel* text_label = nullptr;
  QFrame* indicator = nullptr;
};

class AlertsUIBuilder {
 public:
  AlertsUIBuilder(AlertsWidget* panel, QVBoxLayout* rows_layout, QLabel* header_label,
                  std::function<QString(const QString&)> color_resolver);
  void ensure_row_capacity(int count);
  AlertRow create_row();
  void render_alerts(const QList<AlertEntry>& entries, int cap);
  void update_header(const QList<AlertEntry>& entries);
  void adjust_height_to_visible_rows();
  const QList<AlertRow>& get_rows() const { return rows_; }

 private:
  AlertsWidget* panel_;
  QVBoxLayout* rows_layout_;
  QLabel* header_label_;
  std::function<QString(const QString&)> color_resolver_;
  QList<AlertRow> rows_;
};

QString alerts_bar_color(const QString& priority, const QString& mode);
QString alerts_row_tooltip(const AlertEntry& entry);

class AlertsWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  AlertsWidget(const QString& widget_id, const QString& widget_type = QStringLiteral("alerts"),
               QWidget* parent = nullptr);
  ~AlertsWidget() override;

  void on_scaled(double scale_ratio, const QSize& new_size) override;
  void set_edit_mode(bool enabled) override;
  void update_data(const QVariantMap& telemetry) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void on_text_color_mode_changed(const QString& mode) override;
  void retranslate() override;

  void render(const QList<AlertEntry>& entries);
  void update_visibility();
  QString title() const;

  int max_alerts = 20;
  AlertsHistoryManager history_manager{20};
  QList<AlertEntry> rendered_entries;
  AlertRenderSignature render_signature;
  AlertsUIBuilder* ui_builder = nullptr;
  QVBoxLayout* main_layout = nullptr;
  QFrame* content_frame = nullptr;
  QLabel* header_label = nullptr;
  QHBoxLayout* header_layout = nullptr;
  QVBoxLayout* rows_layout = nullptr;
  QFrame* placeholder_frame = nullptr;
  QLabel* placeholder_label = nullptr;
};

// Adds the alerts panel to the widget factory's table (built there only in administrator mode).
void register_alerts_panel();

}  // namespace halv::overlay
