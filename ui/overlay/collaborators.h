#pragma once
// The overlay window's collaborators for game-window detection, geometry and monitor mapping,
// visibility, position mapping, edit mode and layout presets. Each offers the interface the
// window relies on; the fuller behaviour of each grows behind the same interface.
#include <optional>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "ui/overlay/edit_manager.h"
#include "ui/overlay/geometry_manager.h"
#include "ui/overlay/monitor_manager.h"
#include "ui/overlay/position_manager.h"
#include "ui/overlay/visibility_manager.h"

namespace halv::overlay {

class LayoutPresetManager : public QObject {
  Q_OBJECT
 public:
  explicit LayoutPresetManager(QObject* parent = nullptr);
  void load_from_settings(QSettings* settings);
  int preset_count() const { return count_; }

 signals:
  void preset_saved(const QString& name);
  void preset_loaded(const QString& name);
  void preset_deleted(const QString& name);

 private:
  int count_ = 0;
};

}  // namespace halv::overlay
