#pragma once
// Reading what a window shows in one language: every text of a widget tree (labels, buttons,
// tabs, titles, tool tips, placeholders, list and combo items, table headers), each with where
// it was found, and the words that give away the other language.
#include <functional>

#include <QList>
#include <QRegularExpression>
#include <QStringList>

class QTabWidget;
class QWidget;

namespace app_testing {

// "ClassName#objectName what: text" for each non-empty text of `root` and its children.
QStringList shown_texts(QWidget* root);

// Polish letters, and Polish words that are written without them.
const QRegularExpression& polish_words();
// English words that a Polish page must not show (Qt's buttons, the game's words, the texts
// that were left).
const QRegularExpression& english_words();

// The entries of `texts` (as shown_texts gives them) whose text `re` finds.
QStringList matching(const QStringList& texts, const QRegularExpression& re);

// The pages of a window's tabs, each with its sub-tabs: every place a player can look at.
struct Place {
  QString name;  // "tab2", "tab0_sub_3"
  std::function<void()> show;
};
QList<Place> places(QTabWidget* tabs);

}  // namespace app_testing
