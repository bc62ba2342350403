/*
 * Shows one assistant tip at a time, with buttons for positive and negative feedback and for
 * paging through past tips. Telemetry goes to the message handler, which picks the first tip of an
 * accepted priority, records it and writes it into the panel's labels; a click, a feedback button
 * or the dismiss timer clears it again. The handler's current text is the shared state that
 * decides between content and placeholder, so it is set before the visibility is updated. A
 * separate scaler fits the fonts on resize and shortly after a message appears.
 */
#include "ui/overlay/assistant_widget.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QSettings>

#include "app/translations.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"
#include "ui/overlay/overlay_widget_factory.h"

namespace halv::overlay {

namespace {

// One sink shared by the assistant panels and not owned here; whoever sets it has to pass null
// before destroying it, since give_feedback checks only for null.
AssistantFeedbackSink* g_feedback_sink = nullptr;

QString title_text() { return QStringLiteral("\U0001F44B ") + get_tr("overlay_assistant_title", "Asystent"); }
QString waiting_text() { return get_tr("overlay_assistant_waiting", QString::fromUtf8("Czekam na wskazówki...")); }
QString no_messages_text() { return get_tr("overlay_assistant_no_messages", "No messages"); }

QString setting_key(const QString& id, const char* name) {
  return QStringLiteral("overlay/widgets/%1/%2").arg(id, QLatin1String(name));
}

// A difference of up to half a point is ignored, so going from 12 to 12.4 sets no font. This
// spares a relayout for changes that can hardly be seen.
void set_point_size_if_changed(QWidget* w, double size) {
  if (std::abs(w->font().pointSizeF() - size) <= 0.5) return;
  QFont f = w->font();
  f.setPointSizeF(size);
  w->setFont(f);
}

QString text_field(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

}  // namespace

void set_assistant_feedback_sink(AssistantFeedbackSink* sink) { g_feedback_sink = sink; }

// Priorities outside the three named ones take the last colour; that includes INFO, which
// update_from_telemetry assigns to the tips it shows.
QString assistant_priority_color(const QString& p, const QString& mode) {
  const bool white = mode == QLatin1String("white");
  if (p == QLatin1String("CRITICAL")) return white ? "#FF6666" : "#FF4444";
  if (p == QLatin1String("HIGH")) return white ? "#FFE066" : "#FFD700";
  if (p == QLatin1String("MEDIUM")) return white ? "#B0E0FF" : "#00D4FF";
  return white ? "#FFFFFF" : "#00FF41";
}

// ---- tip handling -------------------------------------------------------------------------------

AssistantMessageHandler::AssistantMessageHandler(AssistantWidget* panel) : QObject(panel), panel_(panel) {
  dismiss_timer.setSingleShot(true);
  connect(&dismiss_timer, &QTimer::timeout, this, &AssistantMessageHandler::on_dismiss_timeout);
}

double AssistantMessageHandler::now() const {
  return clock ? clock() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

// Data of the wrong type clears the tip at once, while a list without a suitable tip lets the
// current one stay until keep_message_seconds have passed. With 5 seconds set, a tip shown 3
// seconds ago stays and one shown 6 seconds ago goes.
void AssistantMessageHandler::update_from_telemetry(const QVariantMap& telemetry) {
  const QVariant ai = telemetry.value("ai", QVariantMap());
  if (ai.typeId() != QMetaType::QVariantMap) return clear_message();
  const QVariant messages = ai.toMap().value("messages", QVariantList());
  if (messages.typeId() != QMetaType::QVariantList) return clear_message();
  std::optional<QVariantMap> first;
  for (const QVariant& item : messages.toList()) {
    if (item.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = item.toMap();
    if (m.value("priority").typeId() == QMetaType::QString && should_show_priority(m.value("priority").toString())) {
      first = m;
      break;
    }
  }
  if (!first) {
    if (!current_message.isEmpty() && message_shown_at && now() - *message_shown_at < keep_message_seconds) return;
    return clear_message();
  }
  const QString text = text_field(*first, "text");
  // The same text in the next update is not a new tip: it gets no second history record and does
  // not restart the dismiss timer.
  if (text == current_message) return;
  QString kind = text_field(*first, "alert_type");
  // Only a missing key gets the default kind. A key present with a null value stays empty, and
  // give_feedback then records nothing.
  if (!first->contains("alert_type")) kind = QStringLiteral("friendly_tip");
  // The priority from telemetry serves only as a filter above; what is shown and stored is INFO.
  show_message(text, QStringLiteral("INFO"), kind, text_field(*first, "icon"), text_field(*first, "translation_key"));
}

// Puts a message on screen for both new tips and history replays, without touching the history.
// With auto_dismiss on it restarts the timer, turning seconds into milliseconds, so 10 becomes
// 10000.
void AssistantMessageHandler::present(const QString& text, const QString& priority, const QString& alert_type,
                                      const QString& icon) {
  current_message = text;
  current_priority = priority;
  current_alert_type = alert_type;
  message_shown_at = now();
  panel_->message_label->setText(text);
  panel_->priority_label->setText(title_text());
  panel_->priority_label->setStyleSheet(
      QStringLiteral("color: %1;").arg(assistant_priority_color(priority, panel_->color_mode())));
  panel_->icon_label->setText(icon);
  panel_->icon_label->setVisible(!icon.isEmpty());
  for (QPushButton* b : {panel_->thanks_button, panel_->dont_show_button, panel_->history_button}) b->show();
  panel_->content_frame->show();
  panel_->placeholder_frame->hide();
  // The notification sound is left silent: the product ships no sound.
  if (auto_dismiss) dismiss_timer.start(dismiss_timeout * 1000);
  panel_->update_visibility();
  // The font is fitted a little later, once the layout has had time to give the label its size.
  panel_->font_scaler.schedule_font_adjust();
  qCInfo(lc_overlay).noquote() << "[OVERLAY-ASSISTANT] " + panel_->widget_id +
                                      QString::fromUtf8(": 💬 Showing message: ") + text.left(50) + "...";
}

// Records are kept newest first and the oldest drop off beyond max_history. Empty text changes
// nothing, so the current message stays.
void AssistantMessageHandler::show_message(const QString& text, const QString& priority, const QString& alert_type,
                                           const QString& icon, const QString& translation_key) {
  if (text.isEmpty()) return;
  const double shown = now();
  message_history.prepend({text, priority, alert_type, shown, translation_key});
  while (message_history.size() > max_history) message_history.removeLast();
  // With -1 the next history click starts at record 0, the message just added.
  history_index = -1;
  present(text, priority, alert_type, icon);
}

void AssistantMessageHandler::show_placeholder() {
  current_message.clear();
  current_priority.clear();
  current_alert_type.clear();
  panel_->content_frame->hide();
  panel_->placeholder_label->setText(waiting_text());
  panel_->placeholder_frame->show();
  for (QPushButton* b : {panel_->thanks_button, panel_->dont_show_button, panel_->history_button}) b->hide();
  panel_->icon_label->hide();
}

void AssistantMessageHandler::clear_message() {
  dismiss_timer.stop();
  current_message.clear();
  current_priority.clear();
  current_alert_type.clear();
  message_shown_at.reset();
  show_placeholder();
  panel_->update_visibility();
}

void AssistantMessageHandler::on_dismiss_timeout() {
  qCInfo(lc_overlay).noquote() << "[OVERLAY-ASSISTANT] " + panel_->widget_id + ": Auto-dismissing message";
  clear_message();
}

// Steps towards older records and wraps around: with three records the clicks show 0, 1, 2 and
// then 0 again.
void AssistantMessageHandler::show_next_history_message() {
  if (message_history.isEmpty()) return;
  int next = history_index + 1;
  if (next >= message_history.size()) next = 0;
  show_history_message(next);
}

void AssistantMessageHandler::show_history_message(int index) {
  if (index < 0 || index >= message_history.size()) return;
  const AssistantHistoryRecord r = message_history[index];
  // Records hold no icon, so a replayed message appears without one.
  present(r.message, r.priority, r.alert_type, QString());
  history_index = index;
}

// ---- font fitting --------------------------------------------------------------------------------

void AssistantFontScaler::register_button_font(QPushButton* button, double base, double minimum, double maximum) {
  buttons.append({button, base, minimum, maximum});
}

// Scales the rest of the panel against a base message size of 14 points. At 21 points the ratio is
// 1.5: the header gets 18, the icon 36, and the buttons 15 cut to 12.
void AssistantFontScaler::scale_all_elements_proportionally(double message_size) {
  const double ratio = std::clamp(message_size / 14.0, 0.5, 2.0);
  set_point_size_if_changed(panel_->priority_label, std::clamp(12 * ratio, 8.0, 22.0));
  set_point_size_if_changed(panel_->icon_label, std::clamp(24 * ratio, 12.0, 48.0));
  for (QPushButton* b : {panel_->thanks_button, panel_->dont_show_button, panel_->history_button})
    set_point_size_if_changed(b, std::clamp(10 * ratio, 6.0, 12.0));
}

// Requests within 50 ms collapse into one fit through the pending flag. The panel is the timer's
// context, so the call is dropped if the panel is destroyed first.
void AssistantFontScaler::schedule_font_adjust() {
  if (message_adjust_pending) return;
  message_adjust_pending = true;
  QPointer<AssistantWidget> panel(panel_);
  QTimer::singleShot(50, panel_, [this, panel] {
    if (!panel) return;
    message_adjust_pending = false;
    adjust_message_font(false);
  });
}

// Finds by bisection the largest size whose wrapped text fits, to within half a point. The
// variable size holds the last one that fitted, or message_min when none did; between 8 and 24 the
// first try is 16, and if that fits the next is 20. A fixed font skips the search and uses
// message_base.
void AssistantFontScaler::adjust_message_font(bool retry) {
  QLabel* label = panel_->message_label;
  if (label->text().isEmpty()) return;
  if (label->width() <= 0 || label->height() <= 0) {
    if (retry) schedule_font_adjust();
    return;
  }
  const int w = std::max(1, label->width() - 10), h = std::max(1, label->height() - 10);
  double size = message_base;
  if (!fixed_message_font) {
    size = message_min;
    double low = message_min, high = message_max;
    while (high - low > 0.5) {
      const double mid = (low + high) / 2;
      if (text_fits(mid, label->text(), w, h, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter)) {
        size = mid;
        low = mid;
      } else {
        high = mid;
      }
    }
  }
  if (std::abs(label->font().pointSizeF() - size) > 0.5) {
    QFont f = label->font();
    f.setPointSizeF(size);
    label->setFont(f);
    scale_all_elements_proportionally(size);
  }
}

// Both sides are checked: wrapping breaks only between words, so one long word can still run past
// the label's edge.
bool AssistantFontScaler::text_fits(double size, const QString& text, int width, int height, int flags) const {
  QFont f = panel_->message_label->font();
  f.setPointSizeF(size);
  const QRectF r = QFontMetricsF(f).boundingRect(QRectF(0, 0, width, height), flags, text);
  return r.width() <= width && r.height() <= height;
}

void AssistantFontScaler::schedule_button_font_adjust() {
  if (button_adjust_pending) return;
  button_adjust_pending = true;
  QPointer<AssistantWidget> panel(panel_);
  QTimer::singleShot(50, panel_, [this, panel] {
    if (!panel) return;
    button_adjust_pending = false;
    adjust_button_fonts(false);
  });
}

void AssistantFontScaler::adjust_button_fonts(bool retry) {
  if (buttons.isEmpty()) return;
  if (panel_->width() <= 0 || panel_->height() <= 0) {
    if (retry) schedule_button_font_adjust();
    return;
  }
  // The tighter side decides, measured against the initial 400 by 120. A panel of 800 by 240 gives
  // 2.0 cut to 1.5, so a base of 10 becomes 15 and then the registered maximum of 12.
  const double ratio = std::clamp(std::min(panel_->width() / 400.0, panel_->height() / 120.0), 0.5, 1.5);
  for (const ButtonFont& b : buttons) set_point_size_if_changed(b.button, std::clamp(b.base * ratio, b.minimum, b.maximum));
}

// ---- the panel -------------------------------------------------------------------------------------

AssistantWidget::AssistantWidget(const QString& widget_id, const QString& widget_type, QWidget* parent)
    : BaseOverlayWidget(widget_id, widget_type, parent) {
  // Created first but not used until the end: show_placeholder touches the labels, frames and
  // buttons, so it has to follow their creation.
  message_handler = new AssistantMessageHandler(this);

  main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(6, 6, 6, 6);
  main_layout->setSpacing(4);
  setMinimumSize(50, 30);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

  header_layout = new QHBoxLayout();
  header_layout->setSpacing(6);
  icon_label = new QLabel(QString::fromUtf8("💡"), this);
  icon_label->setTextFormat(Qt::PlainText);
  QFont icon_font = icon_label->font();
  icon_font.setPointSizeF(24);
  icon_label->setFont(icon_font);
  register_scalable_label(icon_label, 24, 1, 48);
  icon_label->hide();
  priority_label = new QLabel(title_text(), this);
  priority_label->setTextFormat(Qt::PlainText);
  QFont header_font = priority_label->font();
  header_font.setBold(true);
  header_font.setPointSizeF(12);
  priority_label->setFont(header_font);
  register_scalable_label(priority_label, 12, 1, 22, QStringLiteral("bold"));
  register_colored_label(priority_label, "#00FF41", "#FFFFFF");
  header_layout->addWidget(icon_label);
  header_layout->addWidget(priority_label);
  header_layout->addStretch();
  // Each button is added after the stretch, so the calls below set their order along the far edge
  // of the header. They stay hidden until a message is shown.
  auto make_button = [this](const char* glyph, void (AssistantWidget::*action)()) {
    auto* b = new QPushButton(QString::fromUtf8(glyph), this);
    b->setFixedSize(32, 32);
    b->setStyleSheet("QPushButton { background: rgba(255, 255, 255, 0.08); border: 1px solid rgba(255, 255, 255, 0.2);"
                     " border-radius: 6px; }");
    QFont f = b->font();
    f.setPointSizeF(10);
    b->setFont(f);
    b->hide();
    font_scaler.register_button_font(b, 10, 1, 12);
    connect(b, &QPushButton::clicked, this, action);
    header_layout->addWidget(b);
    return b;
  };
  thanks_button = make_button("👍", &AssistantWidget::trigger_thanks_action);
  dont_show_button = make_button("🚫", &AssistantWidget::trigger_dont_show_action);
  history_button = make_button("📜", &AssistantWidget::trigger_history_action);
  main_layout->addLayout(header_layout);

  content_frame = new QFrame(this);
  auto* content_layout = new QVBoxLayout(content_frame);
  content_layout->setContentsMargins(0, 0, 0, 0);
  message_label = new QLabel(no_messages_text(), content_frame);
  message_label->setTextFormat(Qt::PlainText);
  message_label->setWordWrap(true);
  message_label->setContentsMargins(0, 0, 0, 0);
  QFont message_font = message_label->font();
  message_font.setPointSizeF(14);
  message_label->setFont(message_font);
  register_scalable_label(message_label, 14, 1, 26);
  register_colored_label(message_label, "#FFFFFF", "#FFFFFF");
  content_layout->addWidget(message_label);
  main_layout->addWidget(content_frame);

  placeholder_frame = new QFrame(this);
  auto* placeholder_layout = new QVBoxLayout(placeholder_frame);
  placeholder_layout->setContentsMargins(12, 12, 12, 12);
  placeholder_label = new QLabel(waiting_text(), placeholder_frame);
  placeholder_label->setTextFormat(Qt::PlainText);
  placeholder_label->setWordWrap(true);
  placeholder_label->setStyleSheet("color: rgba(255, 255, 255, 0.5); font-style: italic;");
  placeholder_layout->addWidget(placeholder_label);
  main_layout->addWidget(placeholder_frame);

  set_initial_size(400, 120);

  QSettings store(kOrg, kZorvikApp);
  message_handler->auto_dismiss = store.value(setting_key(widget_id, "auto_dismiss"), false).toBool();
  message_handler->dismiss_timeout = store.value(setting_key(widget_id, "dismiss_timeout"), 10).toInt();
  message_handler->sound_notification = store.value(setting_key(widget_id, "sound_notification"), false).toBool();

  message_handler->show_placeholder();
  update_visibility();
  qCInfo(lc_overlay).noquote() << "[OVERLAY-ASSISTANT] " + widget_id + QString::fromUtf8(": ✅ AssistantWidget initialized");
}

// The ratio is capped at 1.0, so spacing and buttons shrink with the panel but do not grow past
// their initial size. At 0.5 the margin is 3 and the buttons would be 16, raised to 18.
void AssistantWidget::on_scaled(double scale_ratio, const QSize& new_size) {
  Q_UNUSED(new_size);
  const double e = std::clamp(scale_ratio, 0.3, 1.0);
  const int margin = std::max(2, int(6 * e));
  main_layout->setContentsMargins(margin, margin, margin, margin);
  main_layout->setSpacing(std::max(2, int(4 * e)));
  header_layout->setSpacing(std::max(2, int(6 * e)));
  const int side = std::clamp(int(32 * e), 18, 32);
  for (QPushButton* b : {thanks_button, dont_show_button, history_button}) b->setFixedSize(side, side);
}

// The message fit may change the button fonts too; the button fit runs last, so the panel's size
// has the final word on them.
void AssistantWidget::resizeEvent(QResizeEvent* event) {
  BaseOverlayWidget::resizeEvent(event);
  font_scaler.adjust_message_font(false);
  font_scaler.adjust_button_fonts(false);
}

void AssistantWidget::set_edit_mode(bool enabled) {
  BaseOverlayWidget::set_edit_mode(enabled);
  update_visibility();
}

void AssistantWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  message_handler->update_from_telemetry(telemetry);
}

// Outside edit mode a click on the panel dismisses the message without feedback; in edit mode, or
// with no message, the base class gets the click.
void AssistantWidget::mousePressEvent(QMouseEvent* event) {
  if (!edit_mode && !message_handler->current_message.isEmpty()) {
    message_handler->clear_message();
    event->accept();
    return;
  }
  BaseOverlayWidget::mousePressEvent(event);
}

// Without a message the header returns to the two colours it was registered with; with one it
// follows the message's priority.
void AssistantWidget::on_text_color_mode_changed(const QString& mode) {
  const QString color = message_handler->current_message.isEmpty()
                            ? (mode == QLatin1String("white") ? QStringLiteral("#FFFFFF") : QStringLiteral("#00FF41"))
                            : assistant_priority_color(message_handler->current_priority, mode);
  priority_label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

QVariantMap AssistantWidget::get_widget_settings() const {
  return {{"auto_dismiss", message_handler->auto_dismiss},
          {"dismiss_timeout", message_handler->dismiss_timeout},
          {"sound_notification", message_handler->sound_notification}};
}

// A key missing from the settings falls back to its default, not to the current value. A running
// dismiss timer is not restarted, so a new timeout counts from the next message.
void AssistantWidget::apply_widget_settings(const QVariantMap& settings) {
  message_handler->auto_dismiss = settings.value("auto_dismiss", false).toBool();
  message_handler->dismiss_timeout = settings.value("dismiss_timeout", 10).toInt();
  message_handler->sound_notification = settings.value("sound_notification", false).toBool();
  QSettings store(kOrg, kZorvikApp);
  store.setValue(setting_key(widget_id, "auto_dismiss"), message_handler->auto_dismiss);
  store.setValue(setting_key(widget_id, "dismiss_timeout"), message_handler->dismiss_timeout);
  store.setValue(setting_key(widget_id, "sound_notification"), message_handler->sound_notification);
  store.sync();
}

// Message text on screen stays as received; the label is refilled only when no message is shown.
void AssistantWidget::retranslate() {
  priority_label->setText(title_text());
  placeholder_label->setText(waiting_text());
  if (message_handler->current_message.isEmpty()) message_label->setText(no_messages_text());
}

void AssistantWidget::update_visibility() {
  const bool showing = !message_handler->current_message.isEmpty();
  content_frame->setVisible(showing);
  placeholder_frame->setVisible(!showing);
  show();
}

void AssistantWidget::give_feedback(bool positive) {
  const QString kind = message_handler->current_alert_type;
  if (kind.isEmpty()) return;
  if (!g_feedback_sink) {
    qCDebug(lc_overlay).noquote() << "[OVERLAY] No assistant agent takes feedback for " + kind;
    return;
  }
  // The second argument is the opposite of positive: thanks passes false and don't show passes
  // true.
  g_feedback_sink->record_alert_dismissed(kind, !positive);
  qCDebug(lc_overlay).noquote() << QString("[OVERLAY] Recorded %1 feedback for %2").arg(positive ? "positive" : "negative", kind);
}

void AssistantWidget::trigger_thanks_action() {
  qCDebug(lc_overlay).noquote() << "User clicked 'Thanks'";
  // Has to come before clear_message, which empties the kind that give_feedback reads.
  give_feedback(true);
  message_handler->clear_message();
}

void AssistantWidget::trigger_dont_show_action() {
  qCDebug(lc_overlay).noquote() << "User clicked 'Don't show'";
  give_feedback(false);
  message_handler->clear_message();
}

void AssistantWidget::trigger_history_action() { message_handler->show_next_history_message(); }

// Nothing is built here; the registered function creates a panel under the given parent when it is
// called.
void register_assistant_panel() {
  OverlayWidgetFactory::register_composite(
      QStringLiteral("assistant"), [](const QString& id, const QString& type, QWidget* parent) -> BaseOverlayWidget* {
        return new AssistantWidget(id, type, parent);
      });
}

}  // namespace halv::overlay
