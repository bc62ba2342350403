#include "ui/overlay/collaborators.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "ui/overlay/animation_manager.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay {

// ---- presets -------------------------------------------------------------------------------

LayoutPresetManager::LayoutPresetManager(QObject* parent) : QObject(parent) {}

void LayoutPresetManager::load_from_settings(QSettings* settings) {
  bool ok = false;
  const int n = settings->value("overlay/presets/count", 0).toInt(&ok);
  count_ = ok ? std::clamp(n, 0, 5) : 0;
}

}  // namespace halv::overlay
