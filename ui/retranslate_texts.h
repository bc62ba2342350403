#pragma once
// After a language switch: every fixed text a widget tree shows (labels, buttons, group titles,
// tool tips, placeholders, tab texts, combo items, table headers and cells) that is the text of some translation key in
// another language takes that key's text in the chosen language. Composed texts (with figures,
// names) are the pages' own retranslate's work; this catches the fixed ones each page built once.
class QWidget;

namespace halv {

void retranslate_texts(QWidget* root);

}  // namespace halv
