#pragma once
// The community chat in a small frameless, always-on-top window of its own: a title bar, the
// chat panel, moved by its title and resized from a 20 px margin along every edge.
#include <functional>

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace halv {

// The chat panel the window hosts and its poll timer: the overlay's chat panel unless a factory
// was set (tests, other hosts); a factory that gives no widget leaves a notice.
struct HostedChatPanel {
  QWidget* widget = nullptr;
  QTimer* polling_timer = nullptr;
  int polling_interval = 4000;
};
using ChatPanelFactory = std::function<HostedChatPanel()>;

class ChatWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kResizeMargin = 20;
  static constexpr int kPanelInset = 15;  // the transparent margin around the panel
  static void set_panel_factory(ChatPanelFactory factory);

  explicit ChatWindow(QWidget* parent = nullptr);
  QString _get_resize_mode(const QPoint& point) const;

  QFrame* panel_frame() const { return panel_; }
  QWidget* title_bar() const { return title_bar_; }
  QLabel* title_label() const { return title_label_; }
  QPushButton* close_button() const { return close_button_; }
  const HostedChatPanel& chat_widget() const { return chat_; }
  // Puts the window below `anchor` (the main window's chat button), its right edge at the
  // anchor's, inside the anchor's screen.
  void place_beside(const QWidget* anchor);
  // Whether the window is cut to its panel's rounded shape (no compositor to show its
  // translucent margin).
  bool shaped() const { return shaped_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QFrame* panel_;
  QWidget* title_bar_;
  QLabel* title_label_;
  QPushButton* close_button_;
  HostedChatPanel chat_;
  QPoint drag_offset_;
  bool moving_ = false;
  QString resize_mode_;
  QPoint press_global_;
  QRect press_geometry_;
  bool shaped_ = false;
  bool hidden_for_modal_ = false;
  QWidget* conversation_view_ = nullptr;
  void apply_shape();
  void show_title(const QString& text);
};

}  // namespace halv
