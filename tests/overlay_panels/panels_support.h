#pragma once
// What the panel tests share: a clean store, the icons folder, a fixed clock, telemetry built
// from dotted paths, and the colour a label was given.
#include <ostream>

#include <QLabel>
#include <QRegularExpression>
#include <QVariantMap>

#include "../overlay/overlay_test_support.h"
#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/panels/panel_support.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace panels_testing {

inline const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 0, 0));

inline void set_up() {
  app_testing::ensure_app();
  overlay_testing::clear_stores();
  halv::overlay::atomic::set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
  halv::overlay::widgets::set_panel_clock([] { return kNow; });
}

using overlay_testing::tree;

inline QString colour(const QWidget* w) {
  const auto m = QRegularExpression(QStringLiteral("color: ([^;]+);")).match(w->styleSheet());
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

}  // namespace panels_testing
