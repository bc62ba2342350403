#pragma once
// Style sheets shared by the dashboard's tabs and the breaks panel.
#include <QString>

namespace halv::dashboard {

QString sub_tabs_plain_style(bool with_hover_and_font);
QString sub_tabs_icon_style();
QString glass_frame_style(const QString& background, const QString& border, int border_px = 1);
QString break_button_style(bool enabled);
QString stop_button_style();
// The alpha watermark in the corner of the sub-tabs.
QString alpha_watermark_style();
// A scroll area without frame or background, with a thin scroll bar.
QString transparent_scroll_style();
QString label_style(const QString& colour, int px, int weight = 0, bool italic = false);

}  // namespace halv::dashboard
