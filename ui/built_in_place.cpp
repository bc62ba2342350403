#include "ui/built_in_place.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>

namespace halv {

QWidget* tab_page_parent(QTabWidget* tabs) {
  // A tab widget keeps its pages in the stack it made as its own child.
  if (auto* stack = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)) return stack;
  return tabs;
}

QWidget* scroll_content(QScrollArea* scroll) {
  auto* content = new QWidget(scroll->viewport());
  scroll->setWidget(content);
  return content;
}

}  // namespace halv
