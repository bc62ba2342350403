/*
 * Builds an empty widget that carries the object name its creator passes.
 */
#include "ui/main_window/page_shells.h"

namespace halv {

PageShell::PageShell(const QString& object_name, QWidget* parent) : QWidget(parent) {
  setObjectName(object_name);
}

}  // namespace halv
