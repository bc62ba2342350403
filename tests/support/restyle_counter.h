#pragma once
// Counts the events a widget tree gets when a widget's style, font or layout is redone (and,
// when asked, its repaints): a refresh that shows what is already shown should cause none.
#include <QEvent>
#include <QObject>
#include <QStringList>
#include <QWidget>

class RestyleCounter : public QObject {
 public:
  explicit RestyleCounter(QWidget* root, bool paints = false) : paints_(paints) {
    root->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(this);
  }
  int count = 0;
  QStringList touched;  // "<class> <object name> <event type>"

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::StyleChange:
      case QEvent::FontChange:
      case QEvent::PaletteChange:
      case QEvent::LayoutRequest:
        note(watched, event);
        break;
      case QEvent::Paint:
        if (paints_) note(watched, event);
        break;
      default: break;
    }
    return false;
  }

 private:
  void note(QObject* watched, QEvent* event) {
    ++count;
    touched << watched->metaObject()->className() + QStringLiteral(" ") + watched->objectName() + " " +
                   QString::number(event->type());
  }
  bool paints_;
};
