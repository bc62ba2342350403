/*
 * Ties the type names of the composite panels to functions that build them. One call to
 * register_overlay_panels hands the factory a creator per name, and nothing is built until a
 * creator is run.
 */
#include "ui/overlay/overlay_widget_factory.h"
#include "ui/overlay/panels/chat_widget.h"
#include "ui/overlay/panels/panel_support.h"
#include "ui/overlay/panels/panels.h"

namespace halv::overlay::widgets {

namespace {
// The lambda captures nothing, so a creator can be copied and kept freely. Each run gives a new
// panel, owned by the parent if there is one and otherwise by the caller.
template <class W>
OverlayWidgetFactory::Creator make() {
  return [](const QString& id, const QString& type, QWidget* parent) -> BaseOverlayWidget* { return new W(id, type, parent); };
}
}  // namespace

void register_overlay_panels() {
  OverlayWidgetFactory::register_composite(QStringLiteral("clock"), make<ClockWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("status"), make<StatusWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("damage"), make<DamageWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("fuel"), make<FuelWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("job_header"), make<JobHeaderWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("job_progress"), make<JobProgressWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("work_timer"), make<WorkTimerWidget>());
  OverlayWidgetFactory::register_composite(QStringLiteral("chat"), make<ChatWidget>());
}

}  // namespace halv::overlay::widgets
