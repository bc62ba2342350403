/*
 * Turns what happens on the road (breaks, violations, job events, fines, tolls, refuelling,
 * profile and menu changes) into entries in the day report, the job panel, the status log and the
 * event journal, and refreshes the window on a timer tick. Break callbacks and the bridge's report
 * signal arrive through the two connect methods at the end. Game time and odometer that an event
 * does not carry are taken from the break recorder's state. Report entries go to the report
 * storage's worker, progress figures to a serial worker of their own. Services are held as plain
 * pointers and tested for null, so a handler still does the parts whose service exists.
 */
#include "app/launcher/launcher_handlers.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QThread>

#include "app/app_state.h"
#include "app/assistant/ai_copilot.h"
#include "app/assistant/assistant_feed.h"
#include "app/breaks/break_integration.h"
#include "app/job_hash.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "app/jobs/job_tracker.h"
#include "app/reports/daily_report_manager.h"
#include "app/signal_bridge.h"
#include "app/translations.h"
#include "storage/jobs_storage.h"
#include "storage/serial_worker.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/job_panel.h"
#include "ui/main_window/modern_main_window.h"

Q_LOGGING_CATEGORY(lc_handlers, "app.launcher.handlers")

namespace halv {

namespace {

// The Polish fallback texts and the emoji are UTF-8 literals, so they need an explicit decode.
QString u(const char* text) { return QString::fromUtf8(text); }
// noquote keeps the stream from putting the QString in quotes and escaping characters inside it.
void info(const QString& line) { qCInfo(lc_handlers).noquote() << line; }
void warning(const QString& line) { qCWarning(lc_handlers).noquote() << line; }
void error(const QString& line) { qCCritical(lc_handlers).noquote() << line; }
void debug(const QString& line) { qCDebug(lc_handlers).noquote() << line; }

// The exception behind an exception_ptr can only be read by throwing it again. `e` must not be
// null: guarded calls this inside its catch block, where current_exception() is set.
QString what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Runs `step`; an exception becomes the line `prefix` + cause.
template <typename F>
void guarded(const QString& prefix, F&& step, void (*log)(const QString&) = error) {
  // Catches everything, so a failed step cannot carry an exception out of a worker or a Qt slot.
  // The caller is not told of the failure; the log line is the only trace.
  try {
    step();
  } catch (...) {
    log(prefix + what_of(std::current_exception()));
  }
}

// Accepts real numbers only. QVariant would turn true into 1.0 and the text "12" into 12, so both
// types are refused first. nullopt lets callers tell a missing value from a measured 0.
std::optional<double> number(const QVariant& v) {
  if (!v.isValid() || v.isNull() || v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::QString)
    return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  // NaN and infinity are refused because callers floor the result and cast it to an integer, which
  // is undefined for them.
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Gives an empty string for a missing key and for a value of another type; nothing is converted to
// text. Callers read empty as "unknown".
QString text_of(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QString::fromLatin1(key));
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString time_or_dash(const QString& t) { return t.isEmpty() ? QStringLiteral("--:--") : t; }

// The day report's work runs on the reports database's worker: the window never waits on that
// database, and a step that met a busy or locked file is tried again until it gets through.
void on_reports_worker(DailyReportManager* daily, std::function<void()> step) {
  // With a storage the step runs later on its worker; without one it runs right here before the
  // call returns. A step must therefore own copies of what it uses and be correct in both cases.
  if (ReportStorage* storage = daily->storage())
    storage->post(std::move(step));
  else
    step();
}

// Without an active logger nothing is written, not even the console line, since that line claims
// the event was recorded. The local shared_ptr keeps the logger alive until the call is over.
void journal(const QString& type, const QVariantMap& data, const QString& line, bool as_warning = false) {
  const std::shared_ptr<JobEventLogger> logger = get_event_logger();
  if (!logger || !logger->is_active()) return;
  logger->log_event(type, data);
  as_warning ? warning(line) : info(line);
}

}  // namespace

// gui_ belongs to the thread that runs this constructor, and on_gui sends its steps there, so the
// object has to be built on the GUI thread.
LauncherHandlers::LauncherHandlers(Services services) : s_(std::move(services)), gui_(new QObject()) {}

// The order matters: first no new callbacks, then no running writes, then no queued GUI steps. The
// break callbacks hold a plain `this` and would call into a destroyed object if they stayed set.
LauncherHandlers::~LauncherHandlers() {
  if (registered_with_breaks_ && s_.breaks) {
    s_.breaks->set_on_break_started({});
    s_.breaks->set_on_break_ended({});
    s_.breaks->set_on_violation({});
  }
  // A queued write holds a plain pointer to the job storage, so it has to finish while that
  // storage still exists.
  wait_for_progress_writes();
  // Deleting the context object drops the steps still queued on it and cuts the bridge connection
  // made in connect_bridge.
  delete gui_;
}

// Runs at once when already on the GUI thread, otherwise queues and returns without waiting.
// Anything the step points to may be gone by the time it runs.
void LauncherHandlers::on_gui(std::function<void()> step) {
  if (QThread::currentThread() == gui_->thread()) {
    step();
    return;
  }
  QMetaObject::invokeMethod(gui_, std::move(step), Qt::QueuedConnection);
}

// Without a recorder the map is empty, which text_of and number turn into "unknown" rather than an
// error.
QVariantMap LauncherHandlers::break_state() const { return s_.breaks ? s_.breaks->get_state() : QVariantMap(); }

void LauncherHandlers::add_to_daily_report(const QString& type, const QString& description, const QString& game_time,
                                           double odometer, bool auto_start, const QVariantMap& extra,
                                           const char* error_prefix) {
  DailyReportManager* daily = s_.daily_reports;
  if (!daily) return;
  const QString prefix = QString::fromLatin1(error_prefix);
  // Everything is captured by value because the step may run after this call has returned. The
  // report manager is captured as a plain pointer and must outlive the steps posted for it.
  on_reports_worker(daily, [daily, type, description, game_time, odometer, auto_start, extra, prefix] {
    guarded(prefix, [&] { daily->add_event(type, description, game_time, odometer, auto_start, extra); });
  });
}

// ---- Breaks --------------------------------------------------------------------------------

void LauncherHandlers::log_break_start(int target_minutes) {
  // A break start goes to four places: journal, day report, status log and job panel. Each is
  // skipped on its own when its service is absent.
  journal(QStringLiteral("break_started"), {{"target_minutes", target_minutes}},
          QStringLiteral("[LAUNCHER] Recorded break start in event log: %1min").arg(target_minutes));
  const QVariantMap state = break_state();
  const QString game_time = text_of(state, "game_time");
  const std::optional<double> odometer = number(state.value(QStringLiteral("odometer_km")));
  // 660 minutes are 11 hours: a target of 660 is shown as a daily rest of 11h, one of 659 as an
  // ordinary break. The hours come from integer division, so 700 minutes also read 11h.
  const bool daily_rest = target_minutes >= 660;
  add_to_daily_report(QStringLiteral("break_start"),
                      get_tr(QStringLiteral("day_events.break_start"), u("Początek przerwy (%1)"))
                          .arg(daily_rest ? get_tr(QStringLiteral("day_events.daily_rest"), u("Odpoczynek dzienny"))
                                          : get_tr(QStringLiteral("day_events.break"), u("Przerwa"))),
                      time_or_dash(game_time), odometer.value_or(0.0), true, {},
                      "[LAUNCHER] Failed to log break_start to V2 report: ");
  if (s_.bridge)
    emit s_.bridge->add_status_log_signal(
        get_tr(QStringLiteral("day_events.break_started"), u("Rozpoczęto przerwę: %1 min")).arg(target_minutes),
        QStringLiteral("break"));
  // The panel receives the raw values, an empty time or no odometer when they are unknown, while
  // the day report above was given "--:--" and 0.0 in their place.
  if (JobPanel* panel = s_.window ? s_.window->job_panel_page : nullptr) {
    if (daily_rest)
      panel->add_event(QStringLiteral("rest_start"),
                       get_tr(QStringLiteral("day_events.rest_hours"), u("Odpoczynek dzienny (%1h)"))
                           .arg(target_minutes / 60),
                       game_time, odometer);
    else
      panel->add_event(QStringLiteral("break_start"),
                       get_tr(QStringLiteral("day_events.break_minutes"), u("Przerwa %1 min")).arg(target_minutes),
                       game_time, odometer);
  }
}

void LauncherHandlers::log_break_end(const QVariantMap& result) {
  // Seconds win over minutes when the result has both; with neither the length is 0. An actual_min
  // of 45.5 becomes 2730 seconds and is shown as 45 minutes.
  qint64 actual_sec = 0;
  if (const auto sec = number(result.value(QStringLiteral("actual_sec"))))
    actual_sec = static_cast<qint64>(std::floor(*sec));
  else if (const auto min = number(result.value(QStringLiteral("actual_min"))))
    actual_sec = static_cast<qint64>(std::floor(*min * 60.0));
  // Only a real boolean true counts as valid. A missing value, or the text "true", makes the break
  // invalid and colours the status line as a violation.
  const QVariant valid_value = result.value(QStringLiteral("valid"));
  const bool valid = valid_value.typeId() == QMetaType::Bool && valid_value.toBool();
  const qint64 m = actual_sec / 60;

  journal(QStringLiteral("break_ended"), {{"actual_seconds", actual_sec}, {"is_valid", valid}},
          QStringLiteral("[LAUNCHER] Recorded break end in event log: %1s").arg(actual_sec));
  const QVariantMap state = break_state();
  add_to_daily_report(QStringLiteral("break_end"),
                      get_tr(QStringLiteral("day_events.break_end_time"), u("Koniec przerwy (Czas: %1 min)")).arg(m),
                      time_or_dash(text_of(state, "game_time")),
                      number(state.value(QStringLiteral("odometer_km"))).value_or(0.0), true, {},
                      "[LAUNCHER] Failed to log break_end to V2 report: ");
  if (s_.bridge)
    emit s_.bridge->add_status_log_signal(
        get_tr(QStringLiteral("day_events.break_ended"), u("Zakończono przerwę: %1 min (%2)"))
            .arg(m)
            .arg(valid ? get_tr(QStringLiteral("day_events.valid"), u("Poprawna"))
                       : get_tr(QStringLiteral("day_events.invalid"), u("Niepoprawna"))),
        valid ? QStringLiteral("success") : QStringLiteral("violation"));
  JobPanel* panel = s_.window ? s_.window->job_panel_page : nullptr;
  if (!panel) return;
  // The state is read a second time, so the panel's time and odometer can be slightly newer than
  // those given to the report.
  const QVariantMap fresh = break_state();
  panel->add_event(QStringLiteral("break_end"),
                   get_tr(QStringLiteral("day_events.break_end"), u("Koniec przerwy (%1 min)")).arg(m),
                   text_of(fresh, "game_time"),
                   number(fresh.value(QStringLiteral("odometer_km"))));
  // The panel may be destroyed before a queued step runs; QPointer then reads null and the step
  // does nothing. The total takes the full seconds, not the rounded minutes, and counts invalid
  // breaks too.
  QPointer<JobPanel> target(panel);
  on_gui([target, actual_sec] {
    if (target) target->_total_breaks_today_sec += actual_sec;
  });
}

void LauncherHandlers::log_violation(const QVariantMap& violation) {
  // The translated fallbacks serve the texts people read. The journal stores the violation map as
  // it came, so an absent type or description stays absent there.
  QString type = text_of(violation, "type");
  if (type.isEmpty()) type = get_tr(QStringLiteral("day_events.violation_unknown"), u("Nieznane"));
  QString description = text_of(violation, "description");
  if (description.isEmpty()) description = get_tr(QStringLiteral("day_events.violation_no_text"), u("Brak opisu"));
  journal(QStringLiteral("violation"), {{"violation_data", violation}},
          QStringLiteral("[LAUNCHER] Recorded VIOLATION in event log: ") + type, true);
  const QVariantMap state = break_state();
  add_to_daily_report(QStringLiteral("violation"),
                      get_tr(QStringLiteral("day_events.violation"), u("Naruszenie: %1 (%2)")).arg(type, description),
                      time_or_dash(text_of(state, "game_time")),
                      number(state.value(QStringLiteral("odometer_km"))).value_or(0.0), true, {},
                      "[LAUNCHER] Failed to log violation to V2 report: ");
  if (s_.bridge) emit s_.bridge->add_status_log_signal(
        get_tr(QStringLiteral("day_events.violation_status"), u("⚠️ NARUSZENIE: ")) + description,
        QStringLiteral("violation"));
  if (JobPanel* panel = s_.window ? s_.window->job_panel_page : nullptr) {
    const QVariantMap fresh = break_state();
    panel->add_event(QStringLiteral("violation"), description, text_of(fresh, "game_time"),
                     number(fresh.value(QStringLiteral("odometer_km"))));
  }
}

// ---- Job events ----------------------------------------------------------------------------

QString LauncherHandlers::format_game_minutes(std::optional<double> minutes) {
  // Wraps a running minute count to a clock time and drops the day: 1530 gives 25 hours, so
  // "01:30". Negative counts go back from midnight: -30 gives "23:30". A missing or non-finite
  // count gives "--:--".
  if (!minutes || !std::isfinite(*minutes)) return QStringLiteral("--:--");
  const qint64 total = static_cast<qint64>(std::floor(*minutes));
  // In C++ the remainder takes the sign of the dividend: -30 % 60 is -30. Adding the divisor and
  // taking the remainder again gives 30, always within 0 to b - 1.
  auto floor_mod = [](qint64 a, qint64 b) { return ((a % b) + b) % b; };
  // Plain division rounds toward zero, so -30 / 60 would be hour 0 and the result "00:30".
  // Rounding down gives hour -1, which wraps to 23.
  const qint64 hours_total = total >= 0 ? total / 60 : -((-total + 59) / 60);  // floor division
  const qint64 h = floor_mod(hours_total, 24);
  const qint64 m = floor_mod(total, 60);
  return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
}

// Fills in time, odometer and game day from the best source at hand, then writes the event to the
// day report and the job panel. Resumed jobs take a longer way, with a check for a repeated entry.
void LauncherHandlers::daily_report_job_event(const QString& event_type, const QString& description,
                                              std::optional<QString> game_time, std::optional<double> odometer_km,
                                              std::optional<double> raw_game_minutes, std::optional<double> odometer,
                                              QVariantMap extra) {
  const QVariantMap state = break_state();
  // Order of trust: the caller's text, then its minute count, then the recorder. The placeholder
  // "--:--" counts as no text, so it does not hide a usable minute count.
  QString time;
  if (game_time && !game_time->isEmpty() && *game_time != QLatin1String("--:--"))
    time = *game_time;
  else if (raw_game_minutes)
    time = format_game_minutes(raw_game_minutes);
  else
    time = time_or_dash(text_of(state, "game_time"));
  // An odometer_km of 0 or less counts as unknown and falls through, while `odometer` is taken as
  // it is, even at 0. With odometer_km 0 and no `odometer`, the recorder's reading is used.
  double km = 0.0;
  if (odometer_km && *odometer_km > 0)
    km = *odometer_km;
  else if (odometer)
    km = *odometer;
  else
    km = number(state.value(QStringLiteral("odometer_km"))).value_or(0.0);
  // A day given by the caller is kept; otherwise the recorder's is used, which may be empty.
  if (extra.value(QStringLiteral("day")).toString().isEmpty())
    extra.insert(QStringLiteral("day"), text_of(state, "game_day"));
  const bool resume = extra.value(QStringLiteral("status")).toString() == QLatin1String("RESUME");
  if (resume) info(QStringLiteral("[LAUNCHER] Resume detected for %1 - disabling report auto-start").arg(event_type));
  const bool auto_start = !resume;

  DailyReportManager* daily = s_.daily_reports;
  QPointer<JobPanel> panel(s_.window ? s_.window->job_panel_page : nullptr);
  const auto show = [panel, event_type, description, time, km] {
    if (panel) panel->add_event(event_type, description, time, km);
  };
  // Outside a resume there is nothing to compare, so the panel is updated without waiting for the
  // report's worker. Without a report manager a resumed job is shown as well, since there is no
  // last event to check.
  if (!daily || !resume) {
    if (daily)
      on_reports_worker(daily, [daily, event_type, description, time, km, auto_start, extra] {
        guarded(QStringLiteral("[LAUNCHER] Failed to log daily job event to V2 report: "),
                [&] { daily->add_event(event_type, description, time, km, auto_start, extra); });
      });
    on_gui(show);
    return;
  }
  // A resumed job's start that the day's report holds as its last event is not added again,
  // to the report nor to the panel: the check reads the report, on its worker, and the panel
  // hears of it after.
  auto duplicate = std::make_shared<std::atomic<bool>>(false);
  // The check and the add share one step, so no other step posted to this worker comes between
  // them. The flag is shared because both steps outlive this call: the first sets it, the second
  // reads it.
  on_reports_worker(daily, [daily, duplicate, event_type, description, time, km, auto_start, extra] {
    guarded(QStringLiteral("[LAUNCHER] Failed to log daily job event to V2 report: "), [&] {
      if (const std::optional<DailyReportRecord> report = daily->get_active_report()) {
        const QVariantList events = report->value(QStringLiteral("events")).toList();
        // With no active report, or one without events, the flag stays false and the event is
        // added.
        if (!events.isEmpty()) {
          // Only the last event counts. If a fine was recorded after the same job_start, the
          // resumed job is added again.
          const QVariantMap last = events.last().toMap();
          *duplicate = last.value(QStringLiteral("type")).toString() == QLatin1String("job_start") &&
                       last.value(QStringLiteral("description")).toString() == description;
        }
      }
      if (*duplicate) {
        info(QStringLiteral("[LAUNCHER] Duplicate resume event detected - skipping"));
        return;
      }
      daily->add_event(event_type, description, time, km, auto_start, extra);
    });
  });
  // Posted second so that it reads the flag after the check. If the add failed with an exception
  // the flag is still false and the panel shows the event anyway. The application object is the
  // target because it lives on the main thread, and neither step needs this object to exist any
  // longer.
  on_reports_worker(daily, [duplicate, show] {
    if (!*duplicate) QMetaObject::invokeMethod(QCoreApplication::instance(), show, Qt::QueuedConnection);
  });
}

void LauncherHandlers::daily_report_job_event_args(const QString& event_type, const QString& description,
                                                   const QVariantMap& args) {
  // Takes the four time and odometer entries out of the map and passes them on as typed values;
  // what remains travels as extra data.
  QVariantMap extra = args;
  std::optional<QString> game_time;
  if (args.value(QStringLiteral("game_time")).typeId() == QMetaType::QString)
    game_time = args.value(QStringLiteral("game_time")).toString();
  const std::optional<double> odometer_km = number(args.value(QStringLiteral("odometer_km")));
  const std::optional<double> minutes = number(args.value(QStringLiteral("game_minutes")));
  const std::optional<double> odometer = number(args.value(QStringLiteral("odometer")));
  // The keys are removed even when their value was of an unusable type, so a bad odometer does not
  // reach the report as extra data.
  for (const char* key : {"game_time", "odometer_km", "game_minutes", "odometer"}) extra.remove(QString::fromLatin1(key));
  daily_report_job_event(event_type, description, game_time, odometer_km, minutes, odometer, extra);
}

void LauncherHandlers::on_daily_report_event_signal(const QString& event_type, const QString& description,
                                                    double game_minutes, double odometer, const QVariantMap& extra) {
  // The signal always carries a minute count, so the recorder's time is never consulted here: a
  // non-finite count shows as "--:--". The odometer goes in as odometer_km, so 0 falls back to the
  // recorder.
  daily_report_job_event(event_type, description, std::nullopt, odometer, game_minutes, std::nullopt, extra);
}

// ---- Profile, menu mode, money -------------------------------------------------------------

void LauncherHandlers::on_profile_changed(const QString& old_profile, const QString& new_profile) {
  warning(u("[LAUNCHER] 🔄 PROFILE SWITCH DETECTED: %1 → %2").arg(old_profile, new_profile));
  // Without a callback or a current profile the id becomes empty, which replaces the old profile's
  // id instead of leaving it in place.
  const QString id = s_.current_profile_id ? s_.current_profile_id().value_or(QString()) : QString();
  // Set before the refresh requests below, so whatever they start already finds the new profile in
  // the global state.
  get_state().set_profile_id(id);
  info(QStringLiteral("[LAUNCHER] Global state updated: profile_id=") + id.left(8) + QStringLiteral("..."));
  // The tracker is reset before the panel is cleared, because update_ui_from_state draws the
  // tracker's current job and would bring the old one back on its next tick.
  if (s_.tracker) {
    s_.tracker->reset();
    info(QStringLiteral("[LAUNCHER] JobTracker reset for new profile"));
  }
  if (s_.window) {
    s_.window->update_job(QVariantMap());
    info(QStringLiteral("[LAUNCHER] UI job panel cleared"));
  }
  // A saved job that cannot be cleared is only logged; the rest of the switch still goes through.
  QString clear_error;
  if (clear_job_state(&clear_error))
    info(QStringLiteral("[LAUNCHER] Persisted job state cleared"));
  else
    warning(QStringLiteral("[LAUNCHER] Failed to clear job state: ") + clear_error);
  if (s_.bridge) {
    emit s_.bridge->refresh_history_signal();
    info(QStringLiteral("[LAUNCHER] History refresh requested"));
    emit s_.bridge->refresh_stats_signal();
    info(QStringLiteral("[LAUNCHER] Stats refresh requested"));
  }
  if (s_.status_changed)
    s_.status_changed(get_tr(QStringLiteral("profile_switched"), u("Profil zmieniony: ")) + new_profile,
                      QStringLiteral("NONE"));
  info(u("[LAUNCHER] ✅ Profile switch complete: %1").arg(new_profile));
}

void LauncherHandlers::on_menu_mode_detected() {
  // Snapshots that pause hold the job: it goes on where it was when they come back.
  if (s_.tracker && s_.tracker->has_active_job()) {
    const std::optional<Job> job = s_.tracker->get_current_job();
    info(u("[LAUNCHER] 🎮 Menu mode detected - the job is held: ") + job->from_city + " -> " + job->to_city);
    s_.tracker->on_game_lost();
    return;
  }
  // Reached only without an active job, so the reset loses no delivery. The empty map clears the
  // job display.
  info(u("[LAUNCHER] 🎮 Menu mode detected - clearing job display"));
  if (s_.tracker) s_.tracker->reset();
  ModernMainWindow* window = s_.window;
  if (window) on_gui([window] { window->update_job(QVariantMap()); });
  info(u("[LAUNCHER] ✅ Job data cleared (menu mode)"));
}

// Shared path of fines, tolls and fuel. Auto-start is off, unlike for breaks and violations, so a
// payment alone does not ask for a new day report. The amount is stored as a number next to the
// text, so readers need not parse it out of the description.
void LauncherHandlers::money_event(const char* type, const QString& description, qint64 amount) {
  const QVariantMap state = break_state();
  const QString game_time = time_or_dash(text_of(state, "game_time"));
  const double odometer = number(state.value(QStringLiteral("odometer_km"))).value_or(0.0);
  if (JobPanel* panel = s_.window ? s_.window->job_panel_page : nullptr)
    panel->add_event(QString::fromLatin1(type), description, game_time, odometer);
  add_to_daily_report(QString::fromLatin1(type), description, game_time, odometer, false, {{"amount", amount}},
                      "[LAUNCHER] Failed to log money event to V2 report: ");
}

// An amount of 150 gives the fallback text "Mandat (€150)" and is stored as the number 150.
void LauncherHandlers::on_fine_event(qint64 amount) {
  info(u("[LAUNCHER] 🚨 Fine event: %1€").arg(amount));
  money_event("fine", get_tr(QStringLiteral("day_events.fine"), u("Mandat (€%1)")).arg(amount), amount);
}

void LauncherHandlers::on_toll_event(qint64 amount) {
  info(u("[LAUNCHER] 💳 Toll event: %1€").arg(amount));
  money_event("toll", get_tr(QStringLiteral("day_events.toll"), u("Opłata drogowa (€%1)")).arg(amount), amount);
}

void LauncherHandlers::on_fuel_event(qint64 amount) {
  info(u("[LAUNCHER] ⛽ Fuel event: %1€").arg(amount));
  money_event("refuel", get_tr(QStringLiteral("day_events.refuel"), u("Tankowanie (€%1)")).arg(amount), amount);
}

// ---- Timers --------------------------------------------------------------------------------

void LauncherHandlers::update_ui_from_state() {
  // One tick does two independent things: it shows the active job and saves its progress, then
  // passes the break state to the panels and the assistant. The second part also runs when there
  // is no job.
  JobTracker* tracker = s_.tracker;
  ModernMainWindow* window = s_.window;
  if (tracker && window) {
    const std::optional<Job> job = tracker->get_current_job();
    if (job && tracker->has_active_job()) {
      // An unknown distance reaches the window as an invalid QVariant, distinct from 0 km driven.
      // The database write further down uses 0.0 for it.
      const std::optional<double> driven = tracker->get_driven_distance_km();
      const QVariantMap data{{"source_city", job->from_city},
                             {"destination_city", job->to_city},
                             {"cargo", job->cargo},
                             {"income", job->income},
                             {"cargo_mass_kg", job->cargo_mass},
                             {"status_message", tracker->get_status_message()},
                             {"tracking_active", job->is_cargo_loaded},
                             {"navigation_distance", tracker->get_distance_to_dest_km()},
                             {"driven_distance", driven ? QVariant(*driven) : QVariant()},
                             {"eta_real", tracker->get_eta_real()}};
      window->update_job(data);
      // One write at a time: while the file is busy each write waits for it, and one a second
      // would pile up on the shared connection ahead of the job's own steps. The next tick
      // carries the newer figures.
      if (s_.storage && tracker->get_phase() == JobPhase::IN_DELIVERY && !tracker->is_speed_violated() &&
          !progress_write_running()) {
        // The record is found by a hash of both cities and the cargo. All figures are read here
        // and copied into the task, so the worker never touches the tracker.
        const QString hash = build_job_hash_from_data(job->from_city, job->to_city, job->cargo);
        const double distance = driven.value_or(0.0);
        const double start = tracker->get_start_odometer();
        const double start_odometer = start > 0 ? start : 0.0;
        const double current_odometer = tracker->get_current_odometer();
        const double max_speed = tracker->get_max_speed_kmh();
        JobsStorage* storage = s_.storage;
        // Held until the task is posted: the list, the counter and the creation of the worker
        // belong together.
        std::lock_guard lock(writes_mutex_);
        writes_.remove_if([](std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        ++progress_writes_;
        // Against the shared connection, after whatever other threads queued; the database
        // keeps the larger distance and speed.
        auto write = std::make_shared<std::packaged_task<void()>>([=] {
          debug(QStringLiteral("[TRACKING] distance=%1 km, max_speed=%2 km/h, start_odo=%3, curr_odo=%4")
                    .arg(distance, 0, 'f', 2)
                    .arg(max_speed, 0, 'f', 1)
                    .arg(start_odometer, 0, 'f', 2)
                    .arg(current_odometer, 0, 'f', 2));
          guarded(
              QStringLiteral("[STORAGE] Failed to update progress: "),
              [&] {
                // False means no active record matched. It is not retried, as a later tick brings
                // newer figures.
                if (!storage->update_active_job_progress(hash, distance, current_odometer, max_speed))
                  debug(QStringLiteral("[STORAGE] Failed to update progress: no active record"));
              },
              debug);
        });
        // The future becomes ready once the task has run; progress_write_running and
        // wait_for_progress_writes both depend on it. The task itself cannot be copied, so a
        // shared_ptr carries it into the posted lambda.
        writes_.push_back(write->get_future());
        // The worker is created with the first write, so a run without a delivery does not create
        // it.
        if (!progress_writer_) progress_writer_ = std::make_unique<SerialWorker>("progress-writes");
        progress_writer_->post([write] { (*write)(); });
      }
    }
  }
  if (!window || !s_.breaks) return;
  guarded(
      QStringLiteral("[UI] Failed to update breaks panel: "),
      [&] {
        // Read once per tick, so both panels and the assistant show the same moment.
        const QVariantMap state = s_.breaks->get_state();
        if (window->job_panel_page) window->job_panel_page->update_breaks(state);
        if (window->breaks_panel_page) window->breaks_panel_page->update_break_state(state);
        if (window->ai_copilot) {
          // The rules read the game's state from the latest snapshot, the breaks from the recorder.
          const QVariantMap snapshot = s_.tracker ? s_.tracker->get_last_telemetry() : QVariantMap();
          // The tracker keeps the last snapshot after the game has gone: the game's tips go with it.
          window->ai_copilot->set_game_connected(get_state().connected());
          window->ai_copilot->update_telemetry(assistant_telemetry(snapshot, state));
          window->ai_copilot->update_break_state(state);
        }
      },
      debug);
}

bool LauncherHandlers::progress_write_running() {
  // A zero wait only polls, so the tick never blocks here. Finished futures are dropped on the
  // way, and whatever is left is still queued or running.
  std::lock_guard lock(writes_mutex_);
  writes_.remove_if([](std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return !writes_.empty();
}

void LauncherHandlers::wait_for_progress_writes() {
  // The list is taken over under the lock but waited for outside it, so other users of the lock
  // are not held up by a slow write. Writes started after the swap are not covered: the tick has
  // to be stopped first.
  std::list<std::future<void>> pending;
  {
    std::lock_guard lock(writes_mutex_);
    pending.swap(writes_);
  }
  for (std::future<void>& f : pending) f.wait();
}

void LauncherHandlers::refresh_history_periodically() {
  // Outside a delivery no periodic refresh is requested.
  if (s_.tracker && s_.bridge && s_.tracker->get_phase() == JobPhase::IN_DELIVERY) emit s_.bridge->refresh_history_signal();
}

void LauncherHandlers::save_break_state_periodically() {
  if (!s_.breaks) return;
  guarded(QStringLiteral("[LAUNCHER] Failed to save break state periodically: "), [&] { s_.breaks->save_state(); });
}

// ---- Registration --------------------------------------------------------------------------

void LauncherHandlers::connect_break_recorder() {
  // The callbacks hold a plain `this`; the flag set at the end tells the destructor to remove
  // them. Without it the destructor leaves the recorder's callbacks alone.
  if (!s_.breaks) return;
  s_.breaks->set_on_break_started([this](int target) { log_break_start(target); });
  s_.breaks->set_on_break_ended([this](const QVariantMap& result) { log_break_end(result); });
  s_.breaks->set_on_violation([this](const QVariantMap& violation) { log_violation(violation); });
  registered_with_breaks_ = true;
}

void LauncherHandlers::connect_bridge() {
  // With gui_ as context the slot runs on its thread, even when the signal comes from another, and
  // the connection ends with gui_. Call this once: a second call connects again and each event
  // would be reported twice.
  if (!s_.bridge) return;
  QObject::connect(s_.bridge, &SignalBridge::daily_report_event_signal, gui_,
                   [this](const QString& type, const QString& description, double minutes, double odometer,
                          const QVariantMap& extra) {
                     on_daily_report_event_signal(type, description, minutes, odometer, extra);
                   });
}

}  // namespace halv
