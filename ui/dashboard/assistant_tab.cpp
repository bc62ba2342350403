/*
 * Shows suggestions as cards in a scrolled column and keeps no separate record of them. The layout
 * itself is the store: each card carries its suggestion's id in its object name, which is how a
 * later removal finds it. Adding a card hides the placeholder, and removal brings it back once no
 * card is left. The constructor must have built the status label, the list and the placeholder
 * before the other methods run, since they use these without a check.
 */
#include "ui/dashboard/assistant_tab.h"
#include "ui/built_in_place.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/translations.h"
#include "ui/dashboard/job_panel_styles.h"
#include "ui/dashboard/dashboard_text.h"

namespace halv {

using dashboard::u;
using dashboard::tr_;
using dashboard::plain_label;

using dashboard::label_style;

namespace {

// Marks a widget in the list as a suggestion card. Adding writes it before the id, and both
// listing and removal match against it, so all three must use the same prefix.
const QString kCardPrefix = QStringLiteral("suggestion_");

// The caption is shared with the tab's key, but the header shows the robot in a larger label of
// its own. A text such as "🤖 Asystent AI" is therefore cut to "Asystent AI", with trimmed() taking
// the space left behind.
QString title_text() { return tr_("ui.dashboard.tab_ai", "Asystent AI").remove(u("🤖")).trimmed(); }

}  // namespace

std::pair<QString, QString> AssistantTab::priority_colours(SuggestionPriority priority) {
  switch (priority) {
    case SuggestionPriority::MEDIUM: return {QStringLiteral("rgba(200, 150, 0, 0.3)"), QStringLiteral("#FFAA00")};
    case SuggestionPriority::HIGH: return {QStringLiteral("rgba(200, 100, 0, 0.3)"), QStringLiteral("#FF8800")};
    case SuggestionPriority::CRITICAL: return {QStringLiteral("rgba(200, 0, 0, 0.3)"), QStringLiteral("#FF4444")};
    case SuggestionPriority::LOW:
    default: return {QStringLiteral("rgba(0, 100, 200, 0.3)"), QStringLiteral("#00D4FF")};
  }
}

AssistantTab::AssistantTab(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AssistantTab"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout();
  auto* robot = plain_label(u("🤖"), this);
  robot->setStyleSheet(QStringLiteral("font-size: 28px; background: transparent;"));
  auto* titles = new QVBoxLayout();
  title_ = plain_label(title_text(), this);
  QFont f(QStringLiteral("Segoe UI"));
  f.setPointSize(16);
  f.setBold(true);
  title_->setFont(f);
  title_->setStyleSheet(QStringLiteral("color: #00D4FF; background: transparent;"));
  subtitle_ = plain_label(tr_("ui.dashboard.ai_subtitle", "Inteligentne sugestie w czasie rzeczywistym"), this);
  subtitle_->setStyleSheet(label_style(QStringLiteral("#888"), 11));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  status_label = plain_label(QString(), this);
  header->addWidget(robot);
  header->addLayout(titles);
  header->addStretch();
  header->addWidget(status_label);
  layout->addLayout(header);
  // Comes after status_label is made, because the method writes to it at once. The tab starts out
  // as active until told otherwise.
  update_ai_status(true);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("AIPanel"));
  panel->setStyleSheet(QStringLiteral("QFrame#AIPanel { background: rgba(0, 50, 100, 0.2);"
                                      " border: 1px solid rgba(0, 180, 255, 0.3); border-radius: 10px; }"));
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(10, 10, 10, 10);
  panel_layout->setSpacing(8);
  suggestions_title_ = plain_label(u("💡 ") + tr_("ui.dashboard.ai_suggestions_title", "Aktualne sugestie"), panel);
  suggestions_title_->setStyleSheet(label_style(QStringLiteral("#00D4FF"), 13, 600));
  panel_layout->addWidget(suggestions_title_);
  auto* scroll = new QScrollArea(panel);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(200);
  // The tips do not make the tab ask for more height: the list takes the panel's free height.
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  scroll->setStyleSheet(dashboard::transparent_scroll_style());
  QWidget* content = scroll_content(scroll);
  // Installing the layout on the content widget also makes list_->parentWidget() return that
  // widget, which is where new cards get their parent.
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(8);
  placeholder = plain_label(tr_("ui.dashboard.ai_no_suggestions", "✅ Brak sugestii - wszystko w porządku!"), content);
  placeholder->setAlignment(Qt::AlignCenter);
  placeholder->setStyleSheet(QStringLiteral("color: #00FF88; font-size: 14px; font-style: italic; padding: 20px;"
                                            " background: transparent;"));
  list_->addWidget(placeholder);
  // The stretch stays last and takes up spare height, so a few cards sit at the top at their own
  // height instead of being spread over the panel.
  list_->addStretch();
  panel_layout->addWidget(scroll, 1);
  // This factor gives the panel the tab's spare height, and the scroll area's own factor passes it
  // on to the list; the header and the info box keep their natural height.
  layout->addWidget(panel, 1);

  auto* info = new QFrame(this);
  info->setObjectName(QStringLiteral("AIInfo"));
  info->setStyleSheet(QStringLiteral("QFrame#AIInfo { background: rgba(100, 100, 0, 0.2);"
                                     " border: 1px solid rgba(255, 200, 0, 0.3); border-radius: 8px; padding: 8px; }"));
  auto* info_layout = new QHBoxLayout(info);
  auto* info_icon = plain_label(u("ℹ️"), info);
  info_icon->setStyleSheet(QStringLiteral("font-size: 16px; background: transparent; border: none;"));
  info_text_ = plain_label(tr_("ui.dashboard.ai_info_text",
                               "AI analizuje telemetrię i daje sugestie dotyczące przerw, prędkości, paliwa i zleceń. "
                               "Wkrótce: Ollama na VPS dla zaawansowanych analiz."),
                           info);
  info_text_->setWordWrap(true);
  info_text_->setStyleSheet(QStringLiteral("color: #CCC; font-size: 11px; background: transparent; border: none;"));
  info_layout->addWidget(info_icon, 0, Qt::AlignTop);
  info_layout->addWidget(info_text_, 1);
  layout->addWidget(info);
}

// Ids are not compared with the cards already shown: a second suggestion with the same id gets a
// second card, and each removal takes one of them, the upper one first.
void AssistantTab::add_ai_suggestion(const Suggestion& s) {
  placeholder->hide();
  const auto [background, colour] = priority_colours(s.priority);
  // Made directly under the scrolled content, so the card needs no change of parent when it joins
  // the layout and is destroyed with the tab if never withdrawn.
  auto* card = new QFrame(list_->parentWidget());
  card->setObjectName(kCardPrefix + s.id);
  // The id is the assistant's own and may hold anything: the rule addresses the card itself.
  card->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px; }"
                                     " QLabel { border: none; background: transparent; padding: 0px; }")
                          .arg(background, colour));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(4);
  auto* title = plain_label(s.title, card);
  title->setObjectName(QStringLiteral("SuggestionTitle"));
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: bold;").arg(colour));
  auto* message = plain_label(s.message, card);
  message->setObjectName(QStringLiteral("SuggestionMessage"));
  message->setWordWrap(true);
  message->setStyleSheet(QStringLiteral("color: #DDD; font-size: 12px;"));
  v->addWidget(title);
  v->addWidget(message);
  // A hint that is absent and one that is empty are treated alike: no label is made, so no lone
  // bulb icon appears. The presence test must come first, as the value is read right after it.
  if (s.action_hint && !s.action_hint->isEmpty()) {
    auto* hint = plain_label(u("💡 ") + *s.action_hint, card);
    hint->setObjectName(QStringLiteral("SuggestionHint"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #AAA; font-size: 11px; font-style: italic;"));
    v->addWidget(hint);
  }
  // Index 0 puts the newest card above the older ones and keeps the placeholder and the stretch
  // below them all.
  list_->insertWidget(0, card);
}

QList<QFrame*> AssistantTab::cards() const {
  QList<QFrame*> out;
  // The stretch item has no widget, and qobject_cast passes that null through. The placeholder is
  // a QLabel and so passes the cast to QFrame too, which is why the name is tested as well.
  for (int i = 0; i < list_->count(); ++i)
    if (auto* frame = qobject_cast<QFrame*>(list_->itemAt(i)->widget());
        frame && frame->objectName().startsWith(kCardPrefix))
      out << frame;
  return out;
}

// Removes at most one card. An unknown id removes nothing, but the placeholder is still brought up
// to date at the end.
void AssistantTab::remove_ai_suggestion(const QString& suggestion_id) {
  const QString name = kCardPrefix + suggestion_id;
  QList<QFrame*> remaining = cards();
  for (QFrame* card : remaining) {
    if (card->objectName() != name) continue;
    // Changes the list the loop is walking, which is sound only because the break below ends the
    // loop before another step is taken.
    remaining.removeOne(card);
    list_->removeWidget(card);
    // Deleted at once, not through the event loop, so pointers got earlier from cards() are no
    // longer valid for this card.
    delete card;
    break;
  }
  // With cards "a" and "b", removing "a" leaves one and the placeholder stays hidden; removing "b"
  // leaves none and it shows.
  if (remaining.isEmpty()) placeholder->show();
}

void AssistantTab::update_ai_status(bool active) {
  if (active) {
    status_label->setText(tr_("ui.dashboard.ai_status_active", "● Aktywny"));
    status_label->setStyleSheet(QStringLiteral("color: #52c41a; font-weight: bold; font-size: 13px; background: transparent;"));
  } else {
    status_label->setText(tr_("ui.dashboard.ai_status_inactive", "○ Nieaktywny"));
    status_label->setStyleSheet(QStringLiteral("color: #ff4d4f; font-weight: bold; font-size: 13px; background: transparent;"));
  }
}

// The keys and fallback texts repeat those of the constructor, so a change to one has to be made
// in both places. Setting the placeholder's text does not change whether it is visible.
void AssistantTab::retranslate() {
  title_->setText(title_text());
  subtitle_->setText(tr_("ui.dashboard.ai_subtitle", "Inteligentne sugestie w czasie rzeczywistym"));
  suggestions_title_->setText(u("💡 ") + tr_("ui.dashboard.ai_suggestions_title", "Aktualne sugestie"));
  placeholder->setText(tr_("ui.dashboard.ai_no_suggestions", "✅ Brak sugestii - wszystko w porządku!"));
  info_text_->setText(tr_("ui.dashboard.ai_info_text",
                          "AI analizuje telemetrię i daje sugestie dotyczące przerw, prędkości, paliwa i zleceń. "
                          "Wkrótce: Ollama na VPS dla zaawansowanych analiz."));
  // The active flag is not stored anywhere, so an inactive state has to be reported again after a
  // language change.
  update_ai_status(true);
}

}  // namespace halv
