#pragma once
// The rule-based assistant: every 5 s it runs the rule modules over the latest telemetry and
// break state, holds each tip until it expires or is dismissed, holds back repeats of a tip
// for 60 s, and announces each tip added or removed. A held tip goes as soon as the telemetry
// contradicts it, and the game's own tips (speed, fuel, job) while the game is not connected.
// Lives on the GUI thread.
#include <functional>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include "app/assistant/suggestion.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_ai_copilot)

class AICopilot : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;  // local date-time; tests inject one

  static constexpr int kEvaluationIntervalMs = 5000;
  static constexpr qint64 kCooldownSec = 60;

  explicit AICopilot(QObject* parent = nullptr, Clock clock = Clock());

  void start();
  void stop();
  bool is_running() const { return timer_.isActive(); }

  void update_telemetry(const QVariantMap& telemetry);
  void update_break_state(const QVariantMap& break_state);
  // Without the game no speed, fuel or job tip holds: those held go, none is added.
  void set_game_connected(bool connected);
  bool game_connected() const { return game_connected_; }
  void dismiss_suggestion(const QString& suggestion_id);
  QList<Suggestion> get_active_suggestions() const;
  QList<Suggestion> get_suggestions_by_priority(SuggestionPriority min_priority) const;

  // One evaluation, as the timer runs it.
  void evaluate();

  // Replaces the rule modules (tests); the default is break, speed, fuel, job.
  void set_rule_modules(std::vector<std::unique_ptr<RuleModule>> modules);

 signals:
  void suggestion_added(const halv::Suggestion& suggestion);
  void suggestion_removed(const QString& suggestion_id);
  void speak_message(const QString& text);

 private:
  // `module`: the index of the rule module that gave it.
  void add(const Suggestion& suggestion, const QDateTime& now, std::size_t module);
  void expire(const QDateTime& now);
  // Removes the held tips for which `gone` holds, announcing each.
  void remove_if(const std::function<bool(const Suggestion&)>& gone);

  Clock clock_;
  QTimer timer_;
  QList<Suggestion> held_;  // in the order added; one per id
  QVariantMap telemetry_;
  QVariantMap break_state_;
  QDateTime last_telemetry_update_;
  bool game_connected_ = true;
  QHash<QString, QDateTime> cooldown_;
  QHash<QString, std::size_t> owner_;  // held tip -> the module that gave it
  std::vector<std::unique_ptr<RuleModule>> modules_;
};

}  // namespace halv
