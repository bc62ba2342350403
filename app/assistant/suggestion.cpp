/*
 * Turns a tip into plain values for its readers: to_dict gives a map in which the category is a
 * word, the priority its number and the creation time ISO text without a zone.
 */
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

namespace {
// "2026-12-21T10:00:00", with ".250000" when the time has a fraction of a second.
QString iso_local_text(const QDateTime& t) {
  // Milliseconds times 1000, padded to six digits, read as microseconds: 250 ms gives ".250000"
  // and 5 ms ".005000".
  const QString base = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int ms = t.time().msec();
  return ms ? base + QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0')) : base;
}
}  // namespace

// An unset action_hint stays in the map as a null value; expires_at and dismissed are not written.
QVariantMap Suggestion::to_dict() const {
  return {{"id", id},
          {"category", category_text(category)},
          {"priority", static_cast<int>(priority)},
          {"title", title},
          {"message", message},
          {"action_hint", action_hint ? QVariant(*action_hint) : QVariant()},
          {"created_at", iso_local_text(created_at)}};
}

}  // namespace halv
