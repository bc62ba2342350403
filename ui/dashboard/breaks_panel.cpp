/*
 * Builds one scrolling page with four framed sections for status, controls, requirements and
 * history, then redraws its values from the maps passed to update_break_state. Data runs one way
 * each time: a click becomes a signal carrying a length in minutes, and nothing on the page
 * changes until a later state map says whether a break is running. The constructor creates the
 * labels and buttons that the update method writes to, and that method alone switches between idle
 * and on-break. Buttons that start a break and the one that ends it are enabled in turn, both
 * governed by the same on_break value.
 */
#include "ui/dashboard/breaks_panel.h"
#include "ui/built_in_place.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/translations.h"
#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/job_panel_styles.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/resource_paths.h"
#include "ui/dashboard/dashboard_text.h"

Q_LOGGING_CATEGORY(lc_breaks_panel, "ui.dashboard.breaks_panel")

namespace halv {

using namespace dashboard;

namespace {

// Two RGB triples, 0 to 255: the gradient runs from the first to the second, and the border uses
// the first alone.
struct Kind {
  int r1, g1, b1, r2, g2, b2;
};

// Builds the whole style sheet for one group of buttons from a single colour pair; the states
// differ mainly in opacity, with 0.25 at rest, 0.4 under the mouse and 0.3 while pressed. The
// pressed rule stands after the hover rule because a pressed button usually matches both, and of
// two equally specific rules the later one wins. It sets only the background, so the border still
// comes from the other rules.
QString kind_style(const Kind& k) {
  // Each arg() fills the lowest marker left, so the six colour numbers must come in marker order;
  // alpha then replaces both uses of %7.
  auto gradient = [&](double alpha) {
    return QStringLiteral(
               "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(%1, %2, %3, %7), stop:1 rgba(%4, %5, %6, %7))")
        .arg(k.r1).arg(k.g1).arg(k.b1).arg(k.r2).arg(k.g2).arg(k.b2).arg(alpha);
  };
  // Only three of the four markers are filled here. The string stays a template whose %4 takes the
  // opacity later: 0.7 for the normal border and 1 for the hover border.
  const QString border = QStringLiteral("rgba(%1, %2, %3, %4)").arg(k.r1).arg(k.g1).arg(k.b1);
  return QStringLiteral(
             "QPushButton { background: %1; border: 2px solid %4; border-radius: 10px; color: white;"
             " font-weight: bold; font-size: 13px; min-height: 45px; }"
             " QPushButton:hover { background: %2; border: 2px solid %5; }"
             " QPushButton:pressed { background: %3; }"
             " QPushButton:disabled { background: rgba(100, 100, 100, 0.2); border: 2px solid rgba(100, 100, 100, 0.4); }")
      .arg(gradient(0.25), gradient(0.4), gradient(0.3), border.arg(0.7), border.arg(1));
}

// Makes an empty framed box whose vertical layout is already installed, so callers reach it
// through layout(). The constructor casts that layout to QVBoxLayout, so another layout type here
// would break those casts.
QFrame* section(QWidget* parent, int spacing) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("GlassPanel"));
  // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would also
  // draw the border and background around every label inside the section.
  frame->setStyleSheet(QStringLiteral(
      "QFrame#GlassPanel { background: rgba(255, 255, 255, 0.03); border: 1px solid rgba(255, 255, 255, 0.1);"
      " border-radius: 10px; }"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(spacing);
  return frame;
}

// Plain text format keeps a translation containing characters such as < from being read as markup.
QLabel* text_label(const QString& text, const QString& style, QWidget* parent) {
  auto* label = new MeasuredLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(style);
  return label;
}

}  // namespace

// Builds the page from top to bottom, and the order of the addWidget calls is the order on screen.
// The widgets belong to their Qt parents, so the public pointers are valid only as long as the
// panel's children live. It leaves the page in the idle state: timer hidden, break buttons
// enabled, stop button disabled.
BreaksPanel::BreaksPanel(QWidget* parent, const QString& icons_dir) : QWidget(parent) {
  setObjectName(QStringLiteral("BreaksPanel"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* title_row = new QHBoxLayout();
  title_row->setContentsMargins(20, 20, 20, 10);
  title_row->setSpacing(10);
  const QPixmap picture((icons_dir.isEmpty() ? get_icons_path() : icons_dir) + QStringLiteral("/clock_tab.png"));
  // An image that is missing or can't be read gives a null pixmap; the icon is then left out and
  // the title takes its place at the left edge.
  if (!picture.isNull()) {
    auto* icon = new QLabel(this);
    icon->setPixmap(picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title_row->addWidget(icon);
  }
  auto* title = text_label(tr_("ui.breaks.panel_title", "🕐 Przerwy EU 561/2006"), QString(), this);
  QFont title_font = title->font();
  title_font.setBold(true);
  title_font.setPointSize(20);
  title->setFont(title_font);
  title_row->addWidget(title);
  title_row->addStretch();
  outer->addLayout(title_row);

  auto* scroll = new QScrollArea(this);
  // The content follows the width of the viewport, which suits a page whose horizontal scroll bar
  // is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QWidget* content = scroll_content(scroll);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 10, 20, 20);
  layout->setSpacing(15);

  // Status.
  QFrame* status = section(content, 10);
  status_label = text_label(tr_("ui.breaks.status_idle", "Brak aktywnej przerwy"),
                            QStringLiteral("color: #FFD700; padding: 10px;"), status);
  status_label->setAlignment(Qt::AlignCenter);
  QFont status_font = status_label->font();
  status_font.setBold(true);
  status_font.setPointSize(16);
  status_label->setFont(status_font);
  timer_label = text_label(QStringLiteral("--:--"), QStringLiteral("color: #00FF41; padding: 10px;"), status);
  timer_label->setAlignment(Qt::AlignCenter);
  QFont timer_font(QStringLiteral("Consolas"));
  timer_font.setBold(true);
  timer_font.setPointSize(32);
  timer_label->setFont(timer_font);
  // The timer stays hidden until an update reports a running break, and that update replaces the
  // dashes before showing it.
  timer_label->hide();
  status->layout()->addWidget(status_label);
  status->layout()->addWidget(timer_label);
  layout->addWidget(status);

  // Controls.
  QFrame* controls = section(content, 12);
  // layout() returns a plain QLayout, which has no addLayout(); the cast is valid because
  // section() installs a QVBoxLayout.
  auto* controls_layout = static_cast<QVBoxLayout*>(controls->layout());
  controls_layout->addWidget(text_label(tr_("breaks_controls", "⚙️ Przerwy i odpoczynki"),
                                        label_style(QStringLiteral("#00D4FF"), 14, 600), controls));
  const Kind short_kind{242, 199, 68, 0, 212, 255}, daily_kind{156, 39, 176, 103, 58, 183},
      weekly_kind{255, 87, 34, 244, 67, 54};
  // Adds a caption and below it one row of buttons, each carrying its length in minutes. Every
  // call makes its own grid and starts again at column 0, so groups with different numbers of
  // buttons don't share column widths. The lambda captures by reference and is therefore usable
  // only inside the constructor.
  auto add_buttons = [&](const char* key, const char* text, const char* colour, int top,
                         std::initializer_list<std::pair<const char*, int>> buttons, const Kind& kind) {
    auto* caption = text_label(tr_(key, text), label_style(u(colour), 12, 600) + QStringLiteral(" margin-top: %1px;").arg(top),
                               controls);
    controls_layout->addWidget(caption);
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    int column = 0;
    for (const auto& [label, minutes] : buttons) {
      auto* button = new QPushButton(u(label), controls);
      button->setMinimumHeight(45);
      button->setStyleSheet(kind_style(kind));
      button->setCursor(Qt::PointingHandCursor);
      // A copy in an ordinary variable, since a structured binding can't be captured by a lambda
      // before C++20.
      const int m = minutes;
      // The minutes are captured by value because clicks arrive long after this loop has ended.
      connect(button, &QPushButton::clicked, this, [this, m] { on_break_button_clicked(m); });
      grid->addWidget(button, 0, column++);
      break_buttons.append(button);
    }
    controls_layout->addLayout(grid);
  };
  // The order of these three calls sets both the order on screen and the order in break_buttons,
  // which code using the list by index depends on. Lengths are in minutes: 11 h is 660, 24 h is
  // 1440 and 45 h is 2700.
  add_buttons("breaks_short", "Przerwy krótkie:", "#FFD700", 5, {{"15 min", 15}, {"30 min", 30}, {"45 min", 45}},
              short_kind);
  add_buttons("breaks_daily_rest", "Odpoczynek dzienny:", "#9C27B0", 8, {{"11h", 660}}, daily_kind);
  add_buttons("breaks_weekly_rest", "Odpoczynek tygodniowy:", "#FF5722", 8, {{"24h", 1440}, {"45h", 2700}},
              weekly_kind);
  stop_button = new QPushButton(tr_("ui.breaks.stop", "⏹️ ZAKOŃCZ PRZERWĘ"), controls);
  stop_button->setMinimumHeight(50);
  stop_button->setStyleSheet(QStringLiteral(
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(220, 38, 38, 0.3),"
      " stop:1 rgba(185, 28, 28, 0.3)); border: 2px solid rgba(220, 38, 38, 0.6); border-radius: 10px; color: white;"
      " font-weight: bold; font-size: 15px; }"
      " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(220, 38, 38, 0.5),"
      " stop:1 rgba(185, 28, 28, 0.5)); border: 2px solid rgba(220, 38, 38, 0.9); }"
      " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(220, 38, 38, 0.4),"
      " stop:1 rgba(185, 28, 28, 0.4)); }"
      " QPushButton:disabled { background: rgba(100, 100, 100, 0.2); border: 2px solid rgba(100, 100, 100, 0.4); }"));
  // No break is assumed until the first non-empty state arrives, so there is nothing to stop yet.
  stop_button->setEnabled(false);
  // Only passes the request on; the button stays enabled until update_break_state is told that the
  // break has ended.
  connect(stop_button, &QPushButton::clicked, this, [this] { emit stop_break_requested(); });
  controls_layout->addWidget(stop_button);
  auto* note = text_label(
      tr_("ui.breaks.info", "💡 Przerwa zostanie automatycznie zapisana i zresetuje odpowiednie liczniki"),
      QStringLiteral("color: rgba(255, 255, 255, 0.6); font-size: 11px; padding: 5px;"), controls);
  // With horizontal scrolling off, a long translation has to wrap to fit a narrow panel.
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignCenter);
  controls_layout->addWidget(note);
  layout->addWidget(controls);

  // Requirements.
  QFrame* requirements = section(content, 10);
  requirements->layout()->addWidget(text_label(tr_("breaks_requirements", "⚠️ Wymagania"),
                                               label_style(QStringLiteral("#FFD700"), 14, 600), requirements));
  auto* grid = new QGridLayout();
  grid->setSpacing(8);
  const QString title_style = label_style(QStringLiteral("#CCC"), 13);
  const QString value_style = label_style(QStringLiteral("#00FF41"), 14, 700);
  grid->addWidget(text_label(tr_("breaks_since_break", "Od ostatniej przerwy:"), title_style, requirements), 0, 0);
  // The starting texts here and below match what an update shows for zero seconds and no required
  // break.
  since_break_value = text_label(QStringLiteral("00:00"), value_style, requirements);
  grid->addWidget(since_break_value, 0, 1);
  grid->addWidget(text_label(tr_("breaks_required", "Wymagana przerwa:"), title_style, requirements), 1, 0);
  required_value = text_label(tr_("breaks_not_required", "Brak"), value_style, requirements);
  grid->addWidget(required_value, 1, 1);
  static_cast<QVBoxLayout*>(requirements->layout())->addLayout(grid);
  layout->addWidget(requirements);

  // History.
  QFrame* history = section(content, 10);
  history->layout()->addWidget(
      text_label(tr_("breaks_history", "📜 Historia przerw"), label_style(QStringLiteral("#9C27B0"), 14, 600), history));
  auto* placeholder = text_label(tr_("breaks_history_placeholder", "🚧 Historia przerw - Wkrótce!"),
                                 QStringLiteral("color: rgba(255, 255, 255, 0.5); font-size: 12px; padding: 20px;"),
                                 history);
  placeholder->setAlignment(Qt::AlignCenter);
  history->layout()->addWidget(placeholder);
  layout->addWidget(history);
  // Takes up the spare height, so the sections stay together at the top of a tall window.
  layout->addStretch();

  outer->addWidget(scroll);
}

// Logs the request and forwards it without touching the buttons, so a request that is not carried
// out leaves the page showing the true state. The value is passed on unchecked, whether it comes
// from a button or from a direct call.
void BreaksPanel::on_break_button_clicked(int minutes) {
  qCInfo(lc_breaks_panel).noquote() << QStringLiteral("[BREAKS_PANEL] Break button clicked: %1 min").arg(minutes);
  emit start_break_requested(minutes);
}

// An empty map changes nothing, but a map with entries is taken as the full state: keys it lacks
// read as 0 or false. For example, since_break_sec 5400, required_break_min 45 and no on_break
// give "01:30", a red "45 min" and the idle state with the break buttons enabled.
void BreaksPanel::update_break_state(const QVariantMap& state) {
  if (state.isEmpty()) return;
  set_text_if_changed(since_break_value, format_hhmm(read_count(state, QStringLiteral("since_break_sec"))));
  const qint64 required = read_count(state, QStringLiteral("required_break_min"));
  // Both branches set text and colour together, so a value that turned red goes back to green once
  // no break is required.
  if (required > 0) {
    set_text_if_changed(required_value, QString::number(required) + QStringLiteral(" min"));
    set_style_if_changed(required_value, label_style(QStringLiteral("#FF4444"), 14, 700));
  } else {
    set_text_if_changed(required_value, tr_("breaks_not_required", "Brak"));
    set_style_if_changed(required_value, label_style(QStringLiteral("#00FF41"), 14, 700));
  }
  // Counts only when stored as a real bool; a number 1 reads as false and shows the idle state.
  const bool on_break = read_bool(state, QStringLiteral("on_break"));
  if (on_break) {
    set_text_if_changed(status_label, tr_("breaks_status_active", "🛑 Przerwa w toku"));
    set_style_if_changed(status_label, QStringLiteral("color: #FFD700; padding: 10px;"));
    // Shown as hours and minutes, so 754 seconds reads "00:12" and the display moves once a
    // minute.
    set_text_if_changed(timer_label, format_hhmm(read_count(state, QStringLiteral("current_break_sec"))));
    timer_label->show();
  } else {
    set_text_if_changed(status_label, tr_("breaks_status_idle", "Brak aktywnej przerwy"));
    set_style_if_changed(status_label, QStringLiteral("color: #00D4FF; padding: 10px;"));
    timer_label->hide();
  }
  // Opposite values from one flag, so after an update a break can be either started or stopped,
  // not both.
  for (QPushButton* b : break_buttons) b->setEnabled(!on_break);
  stop_button->setEnabled(on_break);
}

}  // namespace halv
