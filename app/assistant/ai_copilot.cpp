/*
 * Keeps the list of current tips in step with what the rule modules say about the latest inputs.
 * The update methods just store telemetry and break state; the timer then drives evaluate(), which
 * runs each module, passes new tips to add(), withdraws those no longer given and finally drops
 * the expired ones. held_, owner_ and cooldown_ are linked by suggestion id, and the signals tell
 * listeners about each change. A module that throws is logged and skipped, so the others still
 * run.
 */
#include "app/assistant/ai_copilot.h"

#include <exception>

#include <QSet>

#include "app/assistant/assistant_rules.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_ai_copilot, "assistant.ai_copilot")

AICopilot::AICopilot(QObject* parent, Clock clock)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {
  // Lets a Suggestion travel as a signal argument through a queued connection.
  qRegisterMetaType<halv::Suggestion>();
  timer_.setInterval(kEvaluationIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &AICopilot::evaluate);
  modules_.push_back(std::make_unique<BreakRules>());
  modules_.push_back(std::make_unique<SpeedRules>());
  modules_.push_back(std::make_unique<FuelRules>());
  modules_.push_back(std::make_unique<JobRules>());
  qCInfo(lc_ai_copilot).noquote() << "[AI_COPILOT] Initialized";
}

// owner_ stores positions in modules_, which mean nothing after the swap. Tips already held lose
// their owner, so evaluate() no longer withdraws them through it; expiry, dismissal or a
// disconnect still can. The cooldown times stay.
void AICopilot::set_rule_modules(std::vector<std::unique_ptr<RuleModule>> modules) {
  modules_ = std::move(modules);
  owner_.clear();
}

void AICopilot::start() {
  timer_.start();
  qCInfo(lc_ai_copilot).noquote() << "[AI_COPILOT] Started";
}

void AICopilot::stop() {
  timer_.stop();
  qCInfo(lc_ai_copilot).noquote() << "[AI_COPILOT] Stopped";
}

// Stores without evaluating, so a change shows at the next timer tick or direct evaluate() call.
void AICopilot::update_telemetry(const QVariantMap& telemetry) {
  telemetry_ = telemetry;
  last_telemetry_update_ = clock_();
}

void AICopilot::update_break_state(const QVariantMap& break_state) { break_state_ = break_state; }

namespace {

bool game_tip(const Suggestion& s) {
  return s.category == SuggestionCategory::SPEED || s.category == SuggestionCategory::FUEL ||
         s.category == SuggestionCategory::JOB;
}

}  // namespace

void AICopilot::set_game_connected(bool connected) {
  if (connected == game_connected_) return;
  game_connected_ = connected;
  qCInfo(lc_ai_copilot).noquote() << (connected ? "[AI_COPILOT] Game connected" : "[AI_COPILOT] Game not connected - game tips held back");
  if (!connected) remove_if(game_tip);
}

// Ids are gathered first and announced after the loop. A slot may call back into this object and
// change held_, which would invalidate the iterator if the signal were sent during the walk.
void AICopilot::remove_if(const std::function<bool(const Suggestion&)>& gone) {
  QStringList removed;
  for (auto it = held_.begin(); it != held_.end();) {
    if (gone(*it)) {
      removed << it->id;
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (const QString& id : removed) emit suggestion_removed(id);
}

void AICopilot::evaluate() {
  if (!game_connected_) remove_if(game_tip);
  if (telemetry_.isEmpty()) return;
  const QDateTime now = clock_();
  QStringList existing;
  for (const Suggestion& s : held_) existing << s.id;
  const QVariantMap context{{"telemetry", telemetry_},
                            {"break_state", break_state_},
                            {"current_time", now},
                            {"existing_suggestions", existing}};
  // What fits the moment: each module's tips for the present state, as if none were shown.
  QVariantMap fresh = context;
  // Some rules keep quiet about a tip that is already held. Judged by that answer alone,
  // heavy_cargo_tip would look withdrawn one round after it appeared, so this second context
  // claims that nothing is held.
  fresh.insert(QStringLiteral("existing_suggestions"), QStringList());
  QHash<std::size_t, QSet<QString>> fitting;
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    QList<Suggestion> tips;
    try {
      QSet<QString> ids;
      for (const Suggestion& s : modules_[i]->evaluate(fresh)) ids.insert(s.id);
      tips = modules_[i]->evaluate(context);
      // Reached after both calls succeeded. A module that throws in either leaves no entry, and
      // the removal step below then spares its tips.
      fitting.insert(i, ids);
    } catch (const std::exception& e) {
      qCWarning(lc_ai_copilot).noquote() << QStringLiteral("[AI_COPILOT] Rule evaluation error: %1").arg(QString::fromUtf8(e.what()));
      continue;
    } catch (...) {
      qCWarning(lc_ai_copilot).noquote() << "[AI_COPILOT] Rule evaluation error: unknown error";
      continue;
    }
    for (const Suggestion& s : tips)
      if (game_connected_ || !game_tip(s)) add(s, now, i);
  }
  // A tip goes as soon as its rule no longer gives it: a more urgent one of its kind took its
  // place, the limit it warned of has passed or a break began, the job it spoke of ended. A
  // module that failed this time says nothing about its tips.
  remove_if([&](const Suggestion& s) {
    // With fuel falling from 10% to 4%, the fuel module stops giving fuel_low_warning and gives
    // fuel_critical. The new tip was added in the loop above and the old one goes here, so
    // listeners hear of the addition first.
    const auto owner = owner_.constFind(s.id);
    return owner != owner_.cend() && fitting.contains(*owner) && !fitting.value(*owner).contains(s.id);
  });
  expire(now);
}

void AICopilot::add(const Suggestion& suggestion, const QDateTime& now, std::size_t module) {
  const auto last = cooldown_.constFind(suggestion.id);
  // Counted from when the tip was last added, not from its removal. A tip added at 0 s and
  // dismissed at 50 s can return at 60 s if its rule still gives it.
  if (last != cooldown_.cend() && last->secsTo(now) < kCooldownSec) return;
  for (const Suggestion& s : held_)
    if (s.id == suggestion.id) return;
  held_ << suggestion;
  owner_.insert(suggestion.id, module);
  cooldown_.insert(suggestion.id, now);
  // Sent after all three containers are updated, so a slot that queries the held tips already
  // finds this one.
  emit suggestion_added(suggestion);
  qCInfo(lc_ai_copilot).noquote() << "[AI_COPILOT] New suggestion: " + suggestion.title;
}

void AICopilot::expire(const QDateTime& now) {
  QStringList removed;
  for (auto it = held_.begin(); it != held_.end();) {
    // A tip lives through its exact expiry moment, and one without expires_at doesn't time out.
    // The time is fixed when the tip is added; being given again while held doesn't extend it.
    if (it->expires_at && *it->expires_at < now) {
      removed << it->id;
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (const QString& id : removed) emit suggestion_removed(id);
}

// An unknown id does nothing and sends no signal. The cooldown entry stays, so the tip can't
// reappear at the very next evaluation within that window.
void AICopilot::dismiss_suggestion(const QString& suggestion_id) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->id != suggestion_id) continue;
    it->dismissed = true;
    held_.erase(it);
    emit suggestion_removed(suggestion_id);
    qCInfo(lc_ai_copilot).noquote() << QStringLiteral("[AI_COPILOT] Suggestion dismissed: %1").arg(suggestion_id);
    return;
  }
}

QList<Suggestion> AICopilot::get_active_suggestions() const {
  QList<Suggestion> out;
  for (const Suggestion& s : held_)
    if (!s.dismissed) out << s;
  return out;
}

// Compares the enumerators' integer values, so it depends on them rising with urgency. Tips equal
// to min_priority are included, in the order they were added.
QList<Suggestion> AICopilot::get_suggestions_by_priority(SuggestionPriority min_priority) const {
  QList<Suggestion> out;
  for (const Suggestion& s : held_)
    if (!s.dismissed && static_cast<int>(s.priority) >= static_cast<int>(min_priority)) out << s;
  return out;
}

}  // namespace halv
