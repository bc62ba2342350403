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
#include "ui/overlay/layout_presets.h"
#include "ui/overlay/monitor_manager.h"
#include "ui/overlay/position_manager.h"
#include "ui/overlay/visibility_manager.h"

namespace halv::overlay {

}  // namespace halv::overlay
