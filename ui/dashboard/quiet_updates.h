#pragma once
// Setters for the panels that are refreshed on every snapshot and every second: a widget is
// only touched when what it shows changes. A style sheet set again re-polishes the widget and
// lays its row out anew even when it is the same text, and a label given its text again would
// be shaped and measured again (colour emoji included).
#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace halv::dashboard {

inline void set_style_if_changed(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

inline void set_text_if_changed(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

inline void set_text_if_changed(QAbstractButton* button, const QString& text) {
  if (button->text() != text) button->setText(text);
}

}  // namespace halv::dashboard
