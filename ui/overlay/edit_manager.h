#pragma once
// Edit mode: the overlay takes the mouse, comes to the front and lets the user drag and resize
// its widgets; leaving makes it transparent to the mouse again and stores every geometry.
// Also the painted edit-mode cursor and the layer of dashed alignment guides.
#include <cstdint>

#include <QList>
#include <QTimer>
#include <QWidget>

namespace halv::overlay {

class OverlayManager;

class OverlayEditManager : public QObject {
  Q_OBJECT
 public:
  explicit OverlayEditManager(OverlayManager* overlay, QObject* parent = nullptr);

  bool edit_mode() const { return edit_mode_; }
  bool is_edit_mode() const { return edit_mode_; }
  void set_edit_mode(bool enabled);
  void toggle_edit_mode() { set_edit_mode(!edit_mode_); }
  void update_guidelines(const QList<int>& horizontal_lines, const QList<int>& vertical_lines);
  void clear_guidelines();

 private:
  void force_foreground();
  void give_focus_back();

  OverlayManager* overlay_;
  bool edit_mode_ = false;
  // The window that was in front when edit mode began (the game, as a rule): it gets the
  // keyboard back when edit mode ends. 0 when none was known.
  std::uint64_t focus_before_edit_ = 0;
};

class CustomCursorWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int CURSOR_SIZE = 24;
  explicit CustomCursorWidget(QWidget* parent);
  void start_tracking();
  void stop_tracking();
  bool is_tracking() const { return update_timer.isActive(); }
  void update_position();

  QTimer update_timer;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class EditModeOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit EditModeOverlay(QWidget* parent);
  void show_guidelines(const QList<int>& h_lines, const QList<int>& v_lines);
  void clear_guidelines();
  const QList<int>& horizontal_lines() const { return h_lines_; }
  const QList<int>& vertical_lines() const { return v_lines_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<int> h_lines_;
  QList<int> v_lines_;
};

}  // namespace halv::overlay
