#pragma once
// The assistant panel: one short tip at a time from the overlay telemetry's `ai.messages`,
// with thanks, do-not-show and history buttons. Tips are shown as plain text: they come from
// outside the panel and must not be read as markup.
#include <functional>
#include <optional>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_host.h"

namespace halv::overlay {

class AssistantWidget;

// Receives the thanks / do-not-show feedback for a tip's kind. The start-up wiring may set one;
// without it feedback is dropped (debug log only).
class AssistantFeedbackSink {
 public:
  virtual ~AssistantFeedbackSink() = default;
  virtual void record_alert_dismissed(const QString& alert_type, bool dismissed_quickly) = 0;
};
void set_assistant_feedback_sink(AssistantFeedbackSink* sink);

struct AssistantHistoryRecord {
  QString message;
  QString priority;
  QString alert_type;
  double timestamp = 0;
  QString translation_key;
};

// The header colour of a tip's priority in the given colour mode.
QString assistant_priority_color(const QString& priority, const QString& mode);

class AssistantMessageHandler : public QObject {
  Q_OBJECT
 public:
  explicit AssistantMessageHandler(AssistantWidget* panel);

  void update_from_telemetry(const QVariantMap& telemetry);
  void show_message(const QString& text, const QString& priority, const QString& alert_type = QStringLiteral("friendly_tip"),
                    const QString& icon = QString(), const QString& translation_key = QString());
  void show_placeholder();
  void clear_message();
  void show_next_history_message();
  void show_history_message(int index);
  static bool should_show_priority(const QString& priority) { return priority == QLatin1String("INFO"); }

  int keep_message_seconds = 30;
  bool auto_dismiss = false;
  int dismiss_timeout = 30;
  bool sound_notification = false;
  QString current_message;
  QString current_priority;
  QString current_alert_type;
  std::optional<double> message_shown_at;
  QList<AssistantHistoryRecord> message_history;
  int max_history = 5;
  int history_index = -1;
  QTimer dismiss_timer;
  // Seconds since the epoch; tests replace it.
  std::function<double()> clock;

 private:
  double now() const;
  void present(const QString& text, const QString& priority, const QString& alert_type, const QString& icon);
  void on_dismiss_timeout();
  AssistantWidget* panel_;
};

class AssistantFontScaler {
 public:
  explicit AssistantFontScaler(AssistantWidget* panel) : panel_(panel) {}
  void register_button_font(QPushButton* button, double base, double minimum, double maximum);
  void scale_all_elements_proportionally(double message_size);
  void schedule_font_adjust();
  void adjust_message_font(bool retry = true);
  bool text_fits(double size, const QString& text, int width, int height, int flags) const;
  void schedule_button_font_adjust();
  void adjust_button_fonts(bool retry = true);

  double message_base = 16, message_min = 16, message_max = 16;
  bool fixed_message_font = true;
  bool message_adjust_pending = false;
  bool button_adjust_pending = false;
  struct ButtonFont {
    QPushButton* button;
    double base, minimum, maximum;
  };
  QList<ButtonFont> buttons;
  int base_margin = 6;
  int base_spacing = 4;
  int header_spacing_base = 6;
  int button_base_size = 32;

 private:
  AssistantWidget* panel_;
};

class AssistantWidget : public BaseOverlayWidget, public AssistantActions {
  Q_OBJECT
 public:
  AssistantWidget(const QString& widget_id, const QString& widget_type = QStringLiteral("assistant"),
                  QWidget* parent = nullptr);

  void on_scaled(double scale_ratio, const QSize& new_size) override;
  void set_edit_mode(bool enabled) override;
  void update_data(const QVariantMap& telemetry) override;
  void on_text_color_mode_changed(const QString& mode) override;
  QVariantMap get_widget_settings() const override;
  void apply_widget_settings(const QVariantMap& settings) override;
  void retranslate() override;

  void trigger_thanks_action() override;
  void trigger_dont_show_action() override;
  void trigger_history_action() override;
  void update_visibility();

  AssistantFontScaler font_scaler{this};
  AssistantMessageHandler* message_handler = nullptr;
  QVBoxLayout* main_layout = nullptr;
  QHBoxLayout* header_layout = nullptr;
  QLabel* icon_label = nullptr;
  QLabel* priority_label = nullptr;
  QPushButton* thanks_button = nullptr;
  QPushButton* dont_show_button = nullptr;
  QPushButton* history_button = nullptr;
  QFrame* content_frame = nullptr;
  QLabel* message_label = nullptr;
  QFrame* placeholder_frame = nullptr;
  QLabel* placeholder_label = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void give_feedback(bool positive);
};

// Adds the assistant panel to the widget factory's table.
void register_assistant_panel();

}  // namespace halv::overlay
