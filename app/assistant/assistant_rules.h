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

}  // namespace halv
