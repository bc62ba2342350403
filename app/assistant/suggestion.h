#pragma once
// One tip of the assistant and its priority and category.
#include <optional>

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace halv {

enum class SuggestionPriority { LOW = 1, MEDIUM = 2, HIGH = 3, CRITICAL = 4 };

enum class SuggestionCategory { BREAK, SPEED, FUEL, JOB, TIME, FATIGUE, ROUTE, GENERAL };

// "break", "speed", "fuel", "job", "time", "fatigue", "route", "general".
QString category_text(SuggestionCategory category);

struct Suggestion {
  QString id;  // the tip's kind; at most one tip per id is held
  SuggestionCategory category = SuggestionCategory::GENERAL;
  SuggestionPriority priority = SuggestionPriority::LOW;
  QString title;
  QString message;
  std::optional<QString> action_hint;
  std::optional<QDateTime> expires_at;  // nothing: never
  QDateTime created_at;
  bool dismissed = false;

  QVariantMap to_dict() const;
};

// What every rule module offers: the tips for one evaluation context ("telemetry",
// "break_state", "current_time", "existing_suggestions").
class RuleModule {
 public:
  virtual ~RuleModule() = default;
  virtual QList<Suggestion> evaluate(const QVariantMap& context) const = 0;
};

}  // namespace halv

Q_DECLARE_METATYPE(halv::Suggestion)
