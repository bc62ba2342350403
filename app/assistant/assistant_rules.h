#pragma once
// The assistant's four rule modules: breaks, speed, fuel and the job. Each is stateless: its
// tips come from the evaluation context alone.
#include "app/assistant/suggestion.h"

namespace halv {

class BreakRules : public RuleModule {
 public:
  QList<Suggestion> evaluate(const QVariantMap& context) const override;
};

class SpeedRules : public RuleModule {
 public:
  QList<Suggestion> evaluate(const QVariantMap& context) const override;
};

class FuelRules : public RuleModule {
 public:
  QList<Suggestion> evaluate(const QVariantMap& context) const override;
};

class JobRules : public RuleModule {
 public:
  QList<Suggestion> evaluate(const QVariantMap& context) const override;
};

// A break or rest that runs contradicts every break tip: none is given, a held one goes.
bool break_tip_contradicted(SuggestionCategory category, const QVariantMap& break_state);

}  // namespace halv
