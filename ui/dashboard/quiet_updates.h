#pragma once
// Setters for the panels that are refreshed on every snapshot and every second: a widget is
// only touched when what it shows changes. A style sheet set again re-polishes the widget and
// lays its row out anew even when it is the same text, and a label given its text again would
// be shaped and measured again (colour emoji included).
#include <array>

#include <QAbstractButton>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMargins>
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

// A label that measures its wrapped text once for each width its layouts ask about, until what
// it shows or how changes. Any widget that changes size (a clock's figure every minute) has the
// whole window relaid, and a plain QLabel then shapes its whole text again for every question
// (colour emoji decoded from their pictures each time); the answers are the same.
class MeasuredLabel : public QLabel {
 public:
  using QLabel::QLabel;

  int heightForWidth(int width) const override {
    const QString shown = text();
    if (shown.isEmpty()) return QLabel::heightForWidth(width);  // a picture, or nothing
    const Look look{shown, font(), contentsMargins(), frameWidth(), margin(), indent(), alignment(), wordWrap(),
                    textFormat()};
    if (!(look == look_)) {
      look_ = look;
      forget();
    }
    for (const Measured& m : measured_)
      if (m.known && m.width == width) return m.height;
    const int height = QLabel::heightForWidth(width);
    measured_[next_] = {true, width, height};
    next_ = (next_ + 1) % measured_.size();
    return height;
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::StyleChange:
      case QEvent::FontChange:
      case QEvent::ContentsRectChange:
      case QEvent::LayoutDirectionChange:
      case QEvent::ScreenChangeInternal:
      case QEvent::Polish: forget(); break;
      default: break;
    }
    return QLabel::event(e);
  }

 private:
  struct Look {
    QString text;
    QFont font;
    QMargins contents;
    int frame = 0, margin = 0, indent = 0;
    Qt::Alignment alignment;
    bool wrap = false;
    Qt::TextFormat format = Qt::AutoText;
    bool operator==(const Look& o) const {
      return text == o.text && font == o.font && contents == o.contents && frame == o.frame && margin == o.margin &&
             indent == o.indent && alignment == o.alignment && wrap == o.wrap && format == o.format;
    }
  };
  struct Measured {
    bool known = false;
    int width = 0;
    int height = 0;
  };
  void forget() const {
    measured_.fill(Measured{});
    next_ = 0;
  }

  mutable Look look_;
  mutable std::array<Measured, 4> measured_{};
  mutable std::size_t next_ = 0;
};

}  // namespace halv::dashboard
