#include "app/notifications.h"

#include <QApplication>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "app/logging.h"
#include "app/translucent_window.h"

namespace halv {

namespace {
struct Colours {
  const char* background;
  const char* text;
  const char* border;
};

Colours colours_for(const QString& kind) {
  if (kind == ToastNotification::SUCCESS) return {"#2d5016", "#b7eb8f", "#52c41a"};
  if (kind == ToastNotification::ERROR) return {"#5c1010", "#ffa39e", "#f5222d"};
  if (kind == ToastNotification::WARNING) return {"#5c4510", "#ffd591", "#fa8c16"};
  return {"#0d3b66", "#91d5ff", "#1890ff"};
}
}  // namespace

ToastNotification::ToastNotification(QWidget* parent)
    : QLabel(parent), anchor_(parent), hide_timer_(new QTimer(this)) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  QFont f = font();
  f.setPointSize(10);
  f.setBold(false);
  setFont(f);
  hide_timer_->setSingleShot(true);
  connect(hide_timer_, &QTimer::timeout, this, &ToastNotification::fade_out);
  hide();
}

QString ToastNotification::style_for_kind(const QString& kind) {
  const Colours c = colours_for(kind);
  return QStringLiteral(
             "QLabel { background-color: %1; color: %2; padding: 16px 24px; border-radius: 8px; "
             "border: 1px solid %3; font-size: 14px; }")
      .arg(c.background, c.text, c.border);
}

namespace {
constexpr qreal kCornerRadius = 8.0;

QPainterPath box_path(const QRectF& area) {
  QPainterPath path;
  path.addRoundedRect(area, kCornerRadius, kCornerRadius);
  return path;
}
}  // namespace

void ToastNotification::paintEvent(QPaintEvent* event) {
  const Colours c = colours_for(kind_);
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QColor(QLatin1String(c.border)), 1));
    painter.setBrush(QColor(QLatin1String(c.background)));
    painter.drawPath(box_path(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
  }
  QLabel::paintEvent(event);  // the text, in the sheet's colour and padding
}

void ToastNotification::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // The window's shape is the rounded box, so its corners show what lies beneath with or
  // without a compositor.
  setMask(QRegion(box_path(QRectF(rect())).toFillPolygon().toPolygon()));
}

void ToastNotification::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  renew_translucency_after_map(this);
}

void ToastNotification::place() {
  if (anchor_) {
    // The window's own area in screen coordinates: its frame (title bar, borders) is not
    // part of the width and height used below.
    const QPoint top_left = anchor_->mapToGlobal(QPoint(0, 0));
    const int x = top_left.x() + (anchor_->width() - width()) / 2;
    const int y = top_left.y() + anchor_->height() - height() - 50;
    move(x, y);
    return;
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + area.height() - height() - 100);
  }
}

void ToastNotification::show_message(const QString& message, const QString& kind, int duration_ms) {
  setText(message);
  kind_ = kind;
  setStyleSheet(style_for_kind(kind));
  if (anchor_) setMaximumWidth(qMax(200, anchor_->width() - 40));
  // A word-wrapped label's own size hint breaks even a short message: take the width of the
  // message on one line (with the sheet's padding and border) up to the allowed width.
  ensurePolished();
  int room = maximumWidth();
  if (!anchor_)
    if (QScreen* screen = QGuiApplication::primaryScreen()) room = qMin(room, screen->geometry().width() - 40);
  const QMargins frame = contentsMargins();
  const int one_line = fontMetrics().horizontalAdvance(message) + frame.left() + frame.right() + 2;
  const int w = qMin(one_line, room);
  resize(w, heightForWidth(w));
  place();

  if (animation_) animation_->stop();
  auto* effect = new QGraphicsOpacityEffect(this);  // replaces (and deletes) the previous one
  effect->setOpacity(0.0);
  setGraphicsEffect(effect);
  auto* fade_in = new QPropertyAnimation(effect, "opacity", this);
  fade_in->setDuration(kFadeMs);
  fade_in->setStartValue(0.0);
  fade_in->setEndValue(1.0);
  fade_in->setEasingCurve(QEasingCurve::InOutQuad);
  // Fully opaque, the effect would only send every repaint under the toast through an
  // offscreen pass; the fade-out puts one back.
  connect(fade_in, &QPropertyAnimation::finished, this, [this, effect] {
    if (graphicsEffect() == effect) setGraphicsEffect(nullptr);
  });
  animation_ = fade_in;
  show();
  raise();
  fade_in->start(QAbstractAnimation::DeleteWhenStopped);

  // One timer for the one toast: a new message restarts it, so the fade-out of an earlier
  // message can never end a later one early.
  hide_timer_->start(qMax(0, duration_ms));
}

void ToastNotification::fade_out() {
  if (isHidden()) return;
  if (animation_) animation_->stop();
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
  }
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  fade->setDuration(kFadeMs);
  fade->setStartValue(effect->opacity());
  fade->setEndValue(0.0);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade, &QPropertyAnimation::finished, this, &QWidget::hide);
  animation_ = fade;
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

NotificationManager::NotificationManager() {
  // Created on first use, possibly off the GUI thread: it belongs to the GUI thread.
  if (QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
}

NotificationManager& NotificationManager::get_instance() {
  static NotificationManager* manager = new NotificationManager();
  return *manager;
}

NotificationManager& get_notifications() { return NotificationManager::get_instance(); }

void NotificationManager::set_parent(QWidget* parent) {
  parent_widget_ = parent;
  if (toast_) toast_->deleteLater();
  toast_ = new ToastNotification(parent);
}

void NotificationManager::show(const QString& message, const QString& kind, int duration_ms) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, message, kind, duration_ms] { show(message, kind, duration_ms); }, Qt::QueuedConnection);
    return;
  }
  if (!toast_) return;
  toast_->show_message(message, kind, duration_ms);
  qCDebug(lc_notifications).noquote() << "Toast notification shown: " + message + " (" + kind + ")";
}

void NotificationManager::show_success(const QString& message, int duration_ms) {
  show(message, ToastNotification::SUCCESS, duration_ms);
}
void NotificationManager::show_error(const QString& message, int duration_ms) {
  show(message, ToastNotification::ERROR, duration_ms);
}
void NotificationManager::show_warning(const QString& message, int duration_ms) {
  show(message, ToastNotification::WARNING, duration_ms);
}
void NotificationManager::show_info(const QString& message, int duration_ms) {
  show(message, ToastNotification::INFO, duration_ms);
}

}  // namespace halv
