#pragma once
// Widgets are made where they stay. Moving a built widget tree under another parent restyles
// every widget in it, and a scroll area measures the whole content it is given at once; before
// anything is shown, both cost more than making the widgets.
class QScrollArea;
class QTabWidget;
class QWidget;

namespace halv {

// The parent for a page of `tabs`: a page made with it joins the tabs (addTab) without a move.
QWidget* tab_page_parent(QTabWidget* tabs);

// The content widget of `scroll` (resizable content), given to it while still empty: what is
// put into it is measured once, when it is shown.
QWidget* scroll_content(QScrollArea* scroll);

}  // namespace halv
