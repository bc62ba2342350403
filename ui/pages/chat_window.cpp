/*
 * Shows a chat panel in a frameless, translucent dialog that stays on top and handles its own
 * moving and resizing. The constructor takes the panel from the installed factory, or creates the
 * overlay's ChatWidget, and keeps it in chat_ with its polling timer. Showing the window starts
 * the polling and closing it stops it. A mouse press chooses between moving and resizing, later
 * moves work from the values stored at the press, and a release ends the action. The window mask
 * follows the panel and is renewed on show and on resize.
 */
#include "ui/pages/chat_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/translations.h"
#include "app/translucent_window.h"
#include "platform/desktop.h"
#include "ui/overlay/panels/chat_widget.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_chat_window, "ui.dialogs.chat_window")

namespace {
// One factory shared by all chat windows, created on first use. While it is empty, the constructor
// builds the default panel.
ChatPanelFactory& factory() {
  static ChatPanelFactory f;
  return f;
}
}  // namespace

// Affects windows constructed afterwards; an existing one keeps its panel. Passing an empty
// factory brings the default panel back.
void ChatWindow::set_panel_factory(ChatPanelFactory f) { factory() = std::move(f); }

ChatWindow::ChatWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Nimbrel Chat"));
  setMinimumSize(320, 500);
  resize(380, 550);
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // Tracking is also switched on for the panel and the title bar, so that moves without a pressed
  // button reach mouseMoveEvent and the cursor can show the resize direction.
  setMouseTracking(true);

  auto* layout = new QVBoxLayout(this);
  // These margins form the transparent rim around the visible panel. show_title and place_beside
  // do their sums with the same layout in mind, so a change here affects them too.
  layout->setContentsMargins(15, 15, 15, 15);
  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("MainContainer"));
  panel_->setMouseTracking(true);
  panel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  panel_->setStyleSheet(QStringLiteral(
      "#MainContainer { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(26, 26, 46, 0.95),"
      " stop:1 rgba(15, 15, 30, 0.98)); border: 1px solid rgba(0, 212, 255, 0.3); border-radius: 12px; }"));
  layout->addWidget(panel_, 1);
  auto* panel_layout = new QVBoxLayout(panel_);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  panel_layout->setSpacing(0);

  title_bar_ = new QWidget(panel_);
  title_bar_->setObjectName(QStringLiteral("ChatTitleBar"));
  title_bar_->setAttribute(Qt::WA_StyledBackground);
  title_bar_->setFixedHeight(45);
  title_bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  title_bar_->setMouseTracking(true);
  title_bar_->setStyleSheet(QStringLiteral(
      "#ChatTitleBar { background: rgba(255, 255, 255, 0.05); border-top-left-radius: 12px;"
      " border-top-right-radius: 12px; border-bottom: 1px solid rgba(0, 212, 255, 0.1); }"));
  auto* bar = new QHBoxLayout(title_bar_);
  bar->setContentsMargins(15, 0, 10, 0);
  auto* icon = new QLabel(QStringLiteral("💬"), title_bar_);
  icon->setStyleSheet(QStringLiteral("font-size: 16px; background: transparent;"));
  title_label_ = new QLabel(get_tr(QStringLiteral("chat_window_title"), QStringLiteral("Nimbrel Messenger")), title_bar_);
  // The title can be a contact's name, so it is shown literally and markup in it is not
  // interpreted.
  title_label_->setTextFormat(Qt::PlainText);
  title_label_->setStyleSheet(QStringLiteral(
      "color: #E0E0E0; font-size: 13px; font-weight: bold; font-family: 'Rajdhani'; letter-spacing: 0.5px;"
      " background: transparent;"));
  close_button_ = new QPushButton(title_bar_);
  close_button_->setFixedSize(30, 30);
  close_button_->setCursor(Qt::PointingHandCursor);
  close_button_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_button_->setStyleSheet(QStringLiteral(
      "QPushButton { background: transparent; border: none; border-radius: 15px; }"
      "QPushButton:hover { background: rgba(255, 0, 0, 0.4); }"));
  // Push buttons in a QDialog start as auto-default; switching that off keeps this one from being
  // picked as the button for Return.
  close_button_->setAutoDefault(false);
  connect(close_button_, &QPushButton::clicked, this, &QDialog::close);
  bar->addWidget(icon);
  bar->addWidget(title_label_);
  bar->addStretch();
  bar->addWidget(close_button_);
  panel_layout->addWidget(title_bar_);

  if (factory()) {
    chat_ = factory()();
  } else {
    // The overlay's chat panel; the layout adopts it.
    auto* panel = new overlay::widgets::ChatWidget(QStringLiteral("chat_window_widget"), QStringLiteral("chat"));
    // The timer is a member of the panel, so this pointer is valid for as long as the panel lives.
    // A panel from the factory may come without a timer, hence the null checks on show and close.
    chat_ = {panel, &panel->polling_timer, panel->polling_interval};
    // The title bar names the contact while a conversation is open.
    conversation_view_ = panel->conversation_view;
    if (conversation_view_) conversation_view_->installEventFilter(this);
  }
  // A factory may return no widget. The notice takes its place in chat_, so the code below needs
  // no null check.
  if (!chat_.widget) {
    auto* notice = new QLabel(QStringLiteral("Czat jest niedostępny."), panel_);
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("color: #888; background: transparent;"));
    chat_.widget = notice;
  }
  chat_.widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Appended to the panel's own style sheet, since setStyleSheet alone would replace it.
  chat_.widget->setStyleSheet(chat_.widget->styleSheet() +
                              QStringLiteral(" QListWidget { background: transparent; border: none; }"));
  chat_.widget->setAttribute(Qt::WA_TranslucentBackground);
  panel_layout->addWidget(chat_.widget, 1);
  qCInfo(lc_chat_window).noquote() << "[CHAT_WINDOW] Modern UI Initialized with Extended Resize Area";
}

// The tooltip keeps the full text when the label is cut. A bar 350 px wide leaves 350 - 15 - 10 -
// 16 - 30 - 12 = 267 px for the title, and the room does not go below 60.
void ChatWindow::show_title(const QString& text) {
  title_label_->setToolTip(text);
  // The bar's room for the title: what the icon, the close button and the margins leave.
  const int room = std::max(60, title_bar_->width() - 15 - 10 - 16 - 30 - 2 * 6);
  title_label_->setText(title_label_->fontMetrics().elidedText(text, Qt::ElideRight, room));
}

// Show puts the current contact's name in the title bar; Hide, or a contact that is not found,
// brings the default title back. The event is then passed on, so the view still handles it.
bool ChatWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == conversation_view_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    auto* panel = qobject_cast<overlay::widgets::ChatWidget*>(chat_.widget);
    QString name;
    if (event->type() == QEvent::Show && panel && panel->contacts)
      for (int i = 0; i < panel->contacts->count(); ++i) {
        const QListWidgetItem* item = panel->contacts->item(i);
        // The validity test comes first because an unset id would equal the missing data of a row
        // that has none.
        if (panel->current_friend_id.isValid() && item->data(Qt::UserRole) == panel->current_friend_id) {
          // The row reads "name (unread)" while there are unread messages.
          name = item->text().remove(QRegularExpression(QStringLiteral(" \\(\\d+\\)$")));
          break;
        }
      }
    show_title(name.isEmpty() ? get_tr(QStringLiteral("chat_window_title"), QStringLiteral("Nimbrel Messenger")) : name);
  }
  return QDialog::eventFilter(watched, event);
}

// right() is the last pixel inside the button, so adding 1 gives its true edge. With right() at
// 999 and a width of 380, x is 620 plus kPanelInset: the window ends kPanelInset beyond the
// button, and the panel inside it ends at 1000.
void ChatWindow::place_beside(const QWidget* anchor) {
  if (!anchor) return;
  const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  // The panel (inside the transparent margin) starts just below the button, right edges in line.
  QPoint at(button.right() + 1 + kPanelInset - width(), button.bottom() + 4 - kPanelInset);
  const QScreen* screen = anchor->screen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // For an area from 0 to 1919 and a width of 380, x is at most 1540. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp requires; a window wider than
    // the screen starts at its left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
  }
  move(at);
}

// Must run again whenever the panel's geometry changes, because a mask keeps its old size. The
// radius of 12 matches the panel's style sheet.
void ChatWindow::apply_shape() {
  if (!shaped_) {
    clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(panel_->geometry()), 12, 12);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ChatWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  apply_shape();
}

bool ChatWindow::event(QEvent* event) {
  // Staying on top, the window would cover a modal dialog (an update that must be answered):
  // it steps aside while one is open and comes back after.
  if (event->type() == QEvent::WindowBlocked && isVisible()) {
    hidden_for_modal_ = true;
    hide();
  } else if (event->type() == QEvent::WindowUnblocked && hidden_for_modal_) {
    hidden_for_modal_ = false;
    show();
  }
  return QDialog::event(event);
}

// Corners are tested before edges, since a point in a corner also meets both edge conditions. An
// empty result means the point is inside, where a press moves the window. mouseMoveEvent searches
// these names for "left", "top" and so on, so their spelling matters.
QString ChatWindow::_get_resize_mode(const QPoint& p) const {
  const int m = kResizeMargin;
  const bool left = p.x() < m, right = p.x() > width() - m, top = p.y() < m, bottom = p.y() > height() - m;
  if (top && left) return QStringLiteral("top-left");
  if (top && right) return QStringLiteral("top-right");
  if (bottom && left) return QStringLiteral("bottom-left");
  if (bottom && right) return QStringLiteral("bottom-right");
  if (left) return QStringLiteral("left");
  if (right) return QStringLiteral("right");
  if (top) return QStringLiteral("top");
  if (bottom) return QStringLiteral("bottom");
  return QString();
}

// A move stores the distance from the window's corner to the pointer, which keeps the grabbed
// point under it. A resize stores the starting geometry, so later steps are computed from the
// start and do not add up errors.
void ChatWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
  resize_mode_ = _get_resize_mode(event->position().toPoint());
  if (resize_mode_.isEmpty()) {
    moving_ = true;
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  } else {
    press_global_ = event->globalPosition().toPoint();
    press_geometry_ = geometry();
  }
  event->accept();
}

void ChatWindow::mouseMoveEvent(QMouseEvent* event) {
  // With no button held this is hovering: the cursor shape is updated and nothing moves.
  if (event->buttons() == Qt::NoButton) {
    const QString mode = _get_resize_mode(event->position().toPoint());
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (mode == QLatin1String("left") || mode == QLatin1String("right")) shape = Qt::SizeHorCursor;
    else if (mode == QLatin1String("top") || mode == QLatin1String("bottom")) shape = Qt::SizeVerCursor;
    else if (mode == QLatin1String("top-left") || mode == QLatin1String("bottom-right")) shape = Qt::SizeFDiagCursor;
    else if (!mode.isEmpty()) shape = Qt::SizeBDiagCursor;
    setCursor(shape);
    return;
  }
  if (event->buttons() != Qt::LeftButton) return;
  const QPoint global = event->globalPosition().toPoint();
  if (!resize_mode_.isEmpty()) {
    const QPoint d = global - press_global_;
    QRect g = press_geometry_;
    // The right edge stays fixed. With left at 100, right at 479 and a minimum width of 320, a
    // shift of 60 gives 479 - 160 + 1 = 320 and is taken; 61 gives 319 and leaves the left edge at
    // 100. Moving the edge below the minimum would push the whole window sideways.
    if (resize_mode_.contains(QLatin1String("left"))) {
      if (g.right() - (g.left() + d.x()) + 1 >= minimumWidth()) g.setLeft(g.left() + d.x());
    } else if (resize_mode_.contains(QLatin1String("right"))) {
      if (g.width() + d.x() >= minimumWidth()) g.setRight(g.right() + d.x());
    }
    // Tested apart from left and right, so a corner changes both directions in one step.
    if (resize_mode_.contains(QLatin1String("top"))) {
      if (g.bottom() - (g.top() + d.y()) + 1 >= minimumHeight()) g.setTop(g.top() + d.y());
    } else if (resize_mode_.contains(QLatin1String("bottom"))) {
      if (g.height() + d.y() >= minimumHeight()) g.setBottom(g.bottom() + d.y());
    }
    setGeometry(g);
  } else if (moving_) {
    move(global - drag_offset_);
  }
  event->accept();
}

void ChatWindow::mouseReleaseEvent(QMouseEvent* event) {
  moving_ = false;
  resize_mode_.clear();
  setCursor(Qt::ArrowCursor);
  QDialog::mouseReleaseEvent(event);
}

void ChatWindow::showEvent(QShowEvent* event) {
  if (chat_.polling_timer) chat_.polling_timer->start(chat_.polling_interval);
  // Without a compositor the translucent margin would show black: the window is cut to its
  // panel then, and is resized from the panel's own edge.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // An unknown answer counts as no compositor, because an empty optional also differs from true.
  // Without an X11 interface the window is not cut.
  shaped_ = x11 && platform::is_compositing(x11->connection(), winId()) != std::optional<bool>(true);
  // Before the first show the layout may not have run yet; activating it gives panel_ the geometry
  // that apply_shape reads.
  layout()->activate();
  apply_shape();
  QDialog::showEvent(event);
  renew_translucency_after_map(this);
}

void ChatWindow::keyPressEvent(QKeyEvent* event) {
  // Return and Enter belong to the message field, which sends: a dialog would also press its
  // default button with them, and that is the close button. Escape still closes.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The window object can outlive its closing, so the timer is stopped here; the next showEvent
// starts it again.
void ChatWindow::closeEvent(QCloseEvent* event) {
  if (chat_.polling_timer) chat_.polling_timer->stop();
  QDialog::closeEvent(event);
}

}  // namespace halv
