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

}  // namespace halv::overlay
