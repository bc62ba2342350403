#pragma once
// The assistant's tips as cards coloured by priority, newest on top, with a placeholder while
// there are none. The tab adds nothing of its own: it shows what the assistant sends and
// removes what it withdraws. GUI thread only, where the assistant's signals arrive.
#include <QWidget>

#include "app/assistant/suggestion.h"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace halv {

class AssistantTab : public QWidget {
  Q_OBJECT

 public:
  explicit AssistantTab(QWidget* parent = nullptr);

  void add_ai_suggestion(const Suggestion& suggestion);
  void remove_ai_suggestion(const QString& suggestion_id);
  void update_ai_status(bool active);
  // Re-reads the tab's own texts and shows the assistant as active; cards keep theirs.
  void retranslate();

  // The cards from the top, as shown.
  QList<QFrame*> cards() const;

  QLabel* status_label = nullptr;
  QLabel* placeholder = nullptr;

  // Background and the colour of border and title of a priority; any other value as LOW.
  static std::pair<QString, QString> priority_colours(SuggestionPriority priority);

 private:
  QVBoxLayout* list_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* suggestions_title_ = nullptr;
  QLabel* info_text_ = nullptr;
};

}  // namespace halv
