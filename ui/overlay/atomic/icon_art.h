#pragma once
// The single-value widgets' icon images, drawn by our own painter in the overlay's neon look.
// The build writes them as PNG files under the icons folder (overlay/<name>.png).
#include <QImage>
#include <QString>
#include <QStringList>

namespace halv::overlay::atomic {

// File stems of the icons the registry names ("speed" for overlay/speed.png).
const QStringList& overlay_icon_names();
QImage paint_overlay_icon(const QString& name, int size);

}  // namespace halv::overlay::atomic
