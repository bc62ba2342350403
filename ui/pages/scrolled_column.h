#pragma once
// The scrolling column that the settings tabs lay their group boxes into.
#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/built_in_place.h"

namespace halv {

// A scroll area filling `tab`; returns the layout of its content widget.
inline QVBoxLayout* scrolled_column(QWidget* tab) {
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(tab);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  QWidget* content = scroll_content(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(20);
  outer->addWidget(scroll);
  return column;
}

}  // namespace halv
