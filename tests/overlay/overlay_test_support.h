#pragma once
// What the overlay tests share: an empty overlay store per test, mouse events with
// explicit global positions, and telemetry built from dotted paths.
#include <functional>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "app_test_support.h"
#include "ui/overlay/overlay_settings.h"

namespace overlay_testing {

inline void clear_stores() {
  for (const char* app : {halv::overlay::kTrackerApp, halv::overlay::kZorvikApp, halv::overlay::kHalvestaApp,
                          halv::overlay::kHalvestaProApp}) {
    QSettings s(halv::overlay::kOrg, app);
    s.clear();
    s.sync();
  }
}

inline void send_mouse(QWidget* w, QEvent::Type type, const QPoint& local, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF global = QPointF(w->mapToGlobal(local));
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent ev(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// A move to a global point (local derived from the widget's current place).
inline void send_move_global(QWidget* w, const QPoint& global) {
  const QPoint local = w->mapFromGlobal(global);
  QMouseEvent ev(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

inline void send_release_global(QWidget* w, const QPoint& global) {
  const QPoint local = w->mapFromGlobal(global);
  QMouseEvent ev(QEvent::MouseButtonRelease, QPointF(local), QPointF(global), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

// Nested telemetry from dotted paths: {"truck.speed", 80} -> {truck: {speed: 80}}.
inline QVariantMap tree(std::initializer_list<std::pair<QString, QVariant>> dotted) {
  QVariantMap root;
  for (const auto& [path, value] : dotted) {
    const QStringList parts = path.split('.');
    std::function<void(QVariantMap&, int)> put = [&](QVariantMap& m, int i) {
      if (i == parts.size() - 1) {
        m[parts[i]] = value;
        return;
      }
      QVariantMap child = m.value(parts[i]).toMap();
      put(child, i + 1);
      m[parts[i]] = child;
    };
    put(root, 0);
  }
  return root;
}

}  // namespace overlay_testing
