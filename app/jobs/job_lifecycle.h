#pragma once
// What a stored job is at each moment, decided in one place from the stored active row and
// what the game shows: whether the game is there and has told its job state, whether a stored
// row is the game's job now or is gone from the game, and which cancellations are the rules'
// verdicts (they hold across every restart) and which only said that the program did not see
// the job (a job the game still has comes back from those). The tracker feeds it each snapshot
// it has taken in; the start-up's clean-up, the start-or-resume rules and the delivery path ask
// it, and keep nothing of their own about the job.
#include <optional>

#include <QList>
#include <QString>
#include <QVariantMap>

namespace halv {

enum class StoredJobVerdict {
  undecided,  // the game is not there, or has not told its job state: nothing may be decided
  current,    // the game's job, or the tracker's (resumed, driven, being delivered)
  gone,       // the game is there, has told its state for a while, and has no such job
};

// Whose are the game's events that reach the program while it follows no job (the plug-in keeps
// what the game sent while the program was down for its next reader).
enum class KeptEventsOwner {
  none,       // no costs or incidents among them, or they come after a new offer
  ended_job,  // the stored job that the delivery or cancellation after them ends
  shown_job,  // no end among them: the job the game shows, resumed first
};

class JobLifecycle {
 public:
  // A snapshot older than this says nothing about the game now (the link is gone or stalls).
  static constexpr qint64 kStateFreshMs = 5000;
  // The game's state must have been known this long before a stored job is judged gone: a
  // save that is still loading shows no job for a moment.
  static constexpr qint64 kSettleMs = 10000;

  // The tracker took in a snapshot's job state at `at_ms` (job clock): `game_hash` is the job
  // the game's block shows (empty: none), `tracker_hash` the tracker's own job (any phase).
  void took_game_state(qint64 at_ms, const QString& game_hash, qint64 game_income, const QString& tracker_hash);
  // The link to the game is gone: what it showed no longer holds.
  void game_lost();

  bool game_state_known(qint64 now_ms) const;
  // The verdict on a stored active row ("job_hash", "income").
  StoredJobVerdict judge(const QVariantMap& active_row, qint64 now_ms) const;
  // The verdict on the job the tracker follows: current while the game shows it, gone once the
  // game (its state known for a while) shows another job, undecided while it shows none (another
  // save, the menu: the game may still have it) or its state is not known.
  StoredJobVerdict judge_followed(qint64 now_ms) const;

  // The speed check's or the teleport check's cancellation: it holds when the job is resumed.
  static bool cancelled_by_rules(const QString& reason);
  // A cancellation that only says the program did not see the job (not seen at the start, no
  // job data for a while): the job comes back when the game still has it.
  static bool cancelled_unseen(const QString& reason);
  // Two incomes of one route and cargo are the same job's (an income unknown on either side,
  // 0 or less, is no difference); another income is another job.
  static bool same_income(double stored, double offered);
  // `types`: the event codes not handled yet, in the order the game sent them. Costs and
  // incidents (fines, tolls, ferries, trains, refuels, cargo damage) belong to the stored job
  // when the game's delivery or cancellation follows them, or when nothing ends or starts a job
  // among them; a new offer or trailer first makes them nobody's stored job.
  static KeptEventsOwner owner_of_kept_events(const QList<qint64>& types);
  // The stored reason of a job that another job took the place of: a word of the records, the
  // same whichever language is chosen (shown through cancellation_reason_in_language).
  static QString replaced_reason();

 private:
  std::optional<qint64> known_since_;
  std::optional<qint64> last_state_;
  QString game_hash_;
  qint64 game_income_ = 0;
  QString tracker_hash_;
};

}  // namespace halv
