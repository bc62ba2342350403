#include "app/assistant/suggestion.h"

namespace halv {

QString category_text(SuggestionCategory category) {
  switch (category) {
    case SuggestionCategory::BREAK: return QStringLiteral("break");
    case SuggestionCategory::SPEED: return QStringLiteral("speed");
    case SuggestionCategory::FUEL: return QStringLiteral("fuel");
    case SuggestionCategory::JOB: return QStringLiteral("job");
    case SuggestionCategory::TIME: return QStringLiteral("time");
    case SuggestionCategory::FATIGUE: return QStringLiteral("fatigue");
    case SuggestionCategory::ROUTE: return QStringLiteral("route");
    case SuggestionCategory::GENERAL: break;
  }
  return QStringLiteral("general");
}

QVariantMap Suggestion::to_dict() const {
  return {{"id", id},
          {"category", category_text(category)},
          {"priority", static_cast<int>(priority)},
          {"title", title},
          {"message", message},
          {"action_hint", action_hint ? QVariant(*action_hint) : QVariant()},
          {"created_at", created_at.toString(Qt::ISODateWithMs)}};
}

}  // namespace halv
