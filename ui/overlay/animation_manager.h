/*
 * Declares a QObject that fades a window it does not own, takes show and hide requests, and
 * reports the fades through signals.
 */
#pragma once
// The overlay window's one opacity: held, stored, applied, and faded for show and hide.
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSettings>

class QWidget;

namespace halv::overlay {

class OverlayAnimationManager : public QObject {
  Q_OBJECT

 public:
  OverlayAnimationManager(QWidget* overlay, QSettings* settings, QObject* parent = nullptr);

  void update_opacity(double opacity);
  double get_opacity() const { return opacity_; }
  void set_animations_enabled(bool enabled);
  bool is_animations_enabled() const { return animations_enabled_; }
  void show_with_fade();
  void hide_with_fade();
  bool is_animation_running() const;
  void stop_animation();
  QPropertyAnimation* animation() const { return animation_; }

 signals:
  void fade_in_started();
  void fade_out_started();
  void fade_out_finished();

 private:
  void on_fade_finished();

  // Becomes null when the window is destroyed, hence the checks before use.
  QPointer<QWidget> overlay_;
  // Borrowed: must outlive this object.
  QSettings* settings_;
  double opacity_ = 1.0;
  bool animations_enabled_ = true;
  QPropertyAnimation* animation_;
  // Set by a fade-out and kept so that its handler can be detached again.
  QMetaObject::Connection completion_;
};

}  // namespace halv::overlay
