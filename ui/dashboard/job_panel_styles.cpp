/*
 * Builds Qt style sheet text for tabs, framed panels, buttons, labels and scroll areas. The
 * functions keep no state and touch no widget: a caller sets the returned string itself, and has
 * to ask again when an input such as the enabled flag changes. Most results are full rules with
 * selectors, while the label and watermark ones are bare declarations for a single widget, so the
 * two kinds cannot be joined into one sheet.
 */
#include "ui/dashboard/job_panel_styles.h"

namespace halv::dashboard {

QString sub_tabs_plain_style(bool with_hover_and_font) {
  QString s = QStringLiteral(
      "QTabWidget::pane { border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px;"
      " background: rgba(0, 0, 0, 0.2); }"
      " QTabBar::tab { background: rgba(255, 255, 255, 0.05); color: #AAA; padding: 8px 20px;"
      " margin-right: 2px; border-top-left-radius: 8px; border-top-right-radius: 8px;%1 }"
      " QTabBar::tab:selected { background: rgba(0, 180, 255, 0.3); color: #00D4FF; }");
  // This must run for both cases: with the flag off, the empty string removes the %1 marker, which
  // would otherwise stay in the tab rule.
  s = s.arg(with_hover_and_font ? QStringLiteral(" font-size: 13px; font-weight: 600;") : QString());
  // The :!selected part keeps the selected tab in its blue while the pointer is over it.
  if (with_hover_and_font)
    s += QStringLiteral(" QTabBar::tab:hover:!selected { background: rgba(255, 255, 255, 0.1); }");
  return s;
}

// In the selected rule, border-bottom has to follow border, since border sets all four sides and
// would wipe out the green line.
QString sub_tabs_icon_style() {
  return QStringLiteral(
      "QTabWidget::pane { border: none; background: transparent; }"
      " QTabBar::tab { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(40, 50, 70, 0.6),"
      " stop:0.5 rgba(10, 15, 20, 0.8), stop:1 rgba(0, 5, 10, 0.7)); border: 1px solid rgba(0, 212, 255, 0.2);"
      " border-top-left-radius: 12px; border-top-right-radius: 4px; color: #88BBDD; padding: 8px 15px;"
      " margin-right: 4px; font-weight: bold; }"
      " QTabBar::tab:selected { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(0, 100, 200, 0.7),"
      " stop:1 rgba(0, 20, 40, 0.9)); border: 1px solid #00D4FF; border-bottom: 2px solid #00FF41; color: white; }");
}

QString glass_frame_style(const QString& background, const QString& border, int border_px) {
  // The two-string arg fills %1 and %2 in one pass, and the number then takes the remaining %3.
  // With "#111", "#222" and 2 the frame gets "background: #111; border: 2px solid #222". Only a
  // QFrame whose object name is GlassPanel matches.
  return QStringLiteral("QFrame#GlassPanel { background: %1; border: %3px solid %2; border-radius: 10px; }")
      .arg(background, border)
      .arg(border_px);
}

QString break_button_style(bool enabled) {
  if (enabled)
    return QStringLiteral(
        "QPushButton { background: rgba(0, 180, 255, 0.3); color: white; border: 1px solid rgba(0, 180, 255, 0.5);"
        " border-radius: 5px; padding: 8px 15px; font-weight: 600; }"
        " QPushButton:hover { background: rgba(0, 180, 255, 0.5); }");
  // There is no hover rule here, so the grey look stays still under the pointer. The style does
  // not disable the button.
  return QStringLiteral(
      "QPushButton { background: rgba(100, 100, 100, 0.2); color: #666; border: 1px solid rgba(100, 100, 100, 0.3);"
      " border-radius: 5px; padding: 8px 15px; font-weight: 600; }");
}

QString stop_button_style() {
  return QStringLiteral(
      "QPushButton { background: rgba(255, 68, 68, 0.3); color: #FF4444; border: 1px solid rgba(255, 68, 68, 0.5);"
      " border-radius: 5px; font-weight: bold; font-size: 14px; padding: 10px 20px; }"
      " QPushButton:hover { background: rgba(255, 68, 68, 0.5); }");
}

QString alpha_watermark_style() {
  return QStringLiteral(
      "color: rgba(255, 170, 0, 0.5); font-family: 'Segoe UI'; font-size: 12px; font-weight: bold;"
      " border: 1px dashed rgba(255, 170, 0, 0.3); border-radius: 4px; padding: 4px 8px;"
      " background: rgba(0, 0, 0, 0.2);");
}

QString label_style(const QString& colour, int px, int weight, bool italic) {
  QString s = QStringLiteral("color: %1; font-size: %2px; background: transparent;").arg(colour).arg(px);
  // A weight of 0 or less adds no font-weight at all. For example, "#888", 12 and 600 give "color:
  // #888; font-size: 12px; background: transparent; font-weight: 600;", while 700 is written as
  // bold.
  if (weight == 700)
    s += QStringLiteral(" font-weight: bold;");
  else if (weight > 0)
    s += QStringLiteral(" font-weight: %1;").arg(weight);
  if (italic) s += QStringLiteral(" font-style: italic;");
  return s;
}

QString transparent_scroll_style() {
  // The child selector reaches the content widget, which sits inside the viewport. Zero height
  // hides the arrow buttons, and min-height keeps the handle large enough to grab when the content
  // is long.
  return QStringLiteral(
      "QScrollArea { background: transparent; border: none; }"
      " QScrollArea > QWidget > QWidget { background: transparent; }"
      " QScrollBar:vertical { width: 8px; background: rgba(255, 255, 255, 0.04); border: none; border-radius: 4px; }"
      " QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.25); border-radius: 4px; min-height: 20px; }"
      " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
}

}  // namespace halv::dashboard
