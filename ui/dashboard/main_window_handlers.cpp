/*
 * Turns the break buttons of the panels into calls on the break recorder and the game clock, then
 * shows the outcome in notifications, the status bar and the job panel. A request arrives as a
 * signal, the handler fetches the recorder, acts on it, and passes fresh state back to the panel.
 * Starting and stopping leave the clock to the recorder, while skipping moves the clock and the
 * recorder to the same game minute before ending the break. Failures inside the handlers are
 * caught and logged there, since an exception must not escape into Qt's event loop. Two free
 * functions wire up the clock and assistant, and save the window's geometry when it closes.
 */
#include "ui/dashboard/main_window_handlers.h"
#include "app/translations.h"

#include <exception>

#include <QCloseEvent>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QFrame>

#include "app/assistant/ai_copilot.h"
#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "core/sdk_reader.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/dashboard_text.h"

Q_LOGGING_CATEGORY(lc_window_handlers, "ui.main_window")

namespace halv {

using namespace dashboard;

namespace {

// Flattens a map for the log as key=value pairs in key order, for example {reason=engine,
// status=blocked}. A nested map comes out as empty text, because QVariant cannot turn it into a
// string.
QString json_text(const QVariantMap& map) {
  QStringList parts;
  for (auto it = map.cbegin(); it != map.cend(); ++it) parts << it.key() + QStringLiteral("=") + it.value().toString();
  return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// The toast goes to a pop-up notification and the status to the status bar, so one refusal can be
// worded differently in the two places.
struct BlockedAnswer {
  QString toast, status;
};

// Picks the wording by looking for fragments inside the recorder's reason. The order of the tests
// matters: "engine_and_brake" also contains "engine" and "brake", so the combined case must come
// first or the driver would be told only half of what is required.
BlockedAnswer blocked_answer(const QString& reason) {
  if (reason.contains(QLatin1String("engine_and_brake")))
    return {get_tr(QStringLiteral("break_notices.engine_and_brake"),
                   u("⚠️ Wyłącz silnik i zaciągnij hamulec ręczny!")),
            get_tr(QStringLiteral("break_notices.engine_and_brake_status"),
                   u("⚠️ Wymagane: silnik OFF + hamulec ręczny ON"))};
  if (reason.contains(QLatin1String("engine")))
    return {get_tr(QStringLiteral("break_notices.engine"), u("⚠️ Wyłącz silnik aby rozpocząć przerwę!")),
            get_tr(QStringLiteral("break_notices.engine_status"), u("⚠️ Wyłącz silnik!"))};
  if (reason.contains(QLatin1String("brake")) || reason.contains(QLatin1String("parking")))
    return {get_tr(QStringLiteral("break_notices.brake"), u("⚠️ Zaciągnij hamulec ręczny!")),
            get_tr(QStringLiteral("break_notices.brake"), u("⚠️ Zaciągnij hamulec ręczny!"))};
  // The toast gives the general explanation, while the status bar carries the recorder's own
  // reason. Only "split" is matched without regard to case.
  if (reason.contains(QLatin1String("locked")) || reason.contains(QLatin1String("split"), Qt::CaseInsensitive))
    return {get_tr(QStringLiteral("break_notices.locked"), u("⚠️ Przycisk zablokowany (EU 561/2006)")),
            u("⚠️ ") + reason};
  // An unrecognised reason is appended as it came. With an empty reason only the general text
  // remains.
  return {get_tr(QStringLiteral("break_notices.cannot_start"), u("⚠️ Nie można rozpocząć przerwy: ")) + reason,
          u("⚠️ ") + reason};
}

}  // namespace

// Without a job panel nothing is connected here, and the later uses of the panel check for null,
// so the handlers can also run without one.
MainWindowHandlers::MainWindowHandlers(JobPanel* job_panel, ClockModeManager* clock, QStatusBar* status_bar,
                                       QObject* parent, Services services)
    : QObject(parent), job_panel_(job_panel), clock_(clock), status_bar_(status_bar), services_(std::move(services)) {
  if (job_panel) {
    connect(job_panel, &JobPanel::start_break_requested, this, &MainWindowHandlers::on_start_break_requested);
    connect(job_panel, &JobPanel::stop_break_requested, this, &MainWindowHandlers::on_stop_break_requested);
    connect(job_panel, &JobPanel::skip_break_requested, this, &MainWindowHandlers::_on_skip_break_requested);
  }
}

// The breaks panel shares the start and stop handlers with the job panel; skipping is connected
// only for the job panel. Call this once per panel: a second call would add a second set of
// connections, and one click would then run the handler twice.
void MainWindowHandlers::connect_panels(BreaksPanel* breaks_panel) {
  if (!breaks_panel) return;
  connect(breaks_panel, &BreaksPanel::start_break_requested, this, &MainWindowHandlers::on_start_break_requested);
  connect(breaks_panel, &BreaksPanel::stop_break_requested, this, &MainWindowHandlers::on_stop_break_requested);
}

// Answers no only on positive evidence: a clock that reports the game clock as unavailable, or a
// time status that says so. A null clock or an absent status does not count against it, so with
// neither at hand the answer is yes.
bool MainWindowHandlers::game_clock_settable() const {
  if (clock_ && !clock_->game_clock_available()) return false;
  const std::optional<QVariantMap> status =
      services_.time_control_status ? services_.time_control_status() : get_sdk_reader().get_halv_time_status();
  return !status || !SDKReader::game_clock_unavailable(*status);
}

// A supplied service replaces the shared recorder. The callers treat a null result as a failure
// and use the error text filled in here as the message.
BreakIntegration* MainWindowHandlers::recorder(QString* error) const {
  if (services_.recorder) return services_.recorder(error);
  return get_break_integration(QString(), error);
}

void MainWindowHandlers::on_start_break_requested(int minutes) {
  qCInfo(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Starting break: %1 min").arg(minutes);
  try {
    QString error;
    BreakIntegration* breaks = recorder(&error);
    // Throwing sends a missing recorder down the same path as a failure inside it, so the user
    // gets one kind of error notice.
    if (!breaks) throw std::runtime_error(error.isEmpty() ? "no break recorder" : error.toStdString());

    // The clock takes the mode the break needs from the recorder when the break starts, and
    // gives it back when the break ends; a refused start leaves it alone.
    const QVariantMap pre_break = breaks->get_state();
    // The state was read just before this call because the daily report further down must describe
    // the day as it stood before the break began.
    const QVariantMap result = breaks->start_break(minutes, std::nullopt, std::nullopt, true);
    if (read_text(result, QStringLiteral("status")).value_or(QString()) == QLatin1String("started")) {
      // The recorder may require a different length from the one asked for. If 45 minutes were
      // requested and it answers 30, the messages say 30; without a numeric answer the requested
      // length is shown.
      const qint64 required = read_number(result, QStringLiteral("required_min")) ? read_count(result, QStringLiteral("required_min"))
                                                                                   : minutes;
      qCInfo(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Break started: %1 min").arg(required);
      get_notifications().show_success(get_tr(QStringLiteral("break_notices.started"), u("✅ Przerwa rozpoczęta: ")) +
                                       QString::number(required) + QStringLiteral(" min"));
      // A warning of an earlier refusal no longer holds.
      if (status_bar_) status_bar_->showMessage(get_tr(QStringLiteral("messages.ready"), QStringLiteral("Gotowy")));
      // The requested minutes decide whether this is a daily rest, not the required length shown
      // in the message. A request of exactly kDailyRestMin counts.
      if (minutes >= kDailyRestMin && job_panel_) {
        job_panel_->generate_daily_report(pre_break);
        get_notifications().show_info(u("📋 Raport dzienny wygenerowany!"));
      }
      if (job_panel_) {
        job_panel_->update_breaks(breaks->get_state());
        job_panel_->stop_break_btn->show();
      }
      return;
    }
    // Reached for any status other than "started", including a missing one. An absent reason
    // becomes empty text and falls through to the general wording.
    const QString reason = read_text(result, QStringLiteral("reason")).value_or(QString());
    const BlockedAnswer answer = blocked_answer(reason);
    get_notifications().show_warning(answer.toast);
    if (status_bar_) status_bar_->showMessage(answer.status);
    qCWarning(lc_window_handlers).noquote() << "[WINDOW] Failed to start break: " + json_text(result);
  } catch (const std::exception& e) {
    qCWarning(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Error starting break: %1").arg(QString::fromUtf8(e.what()));
    get_notifications().show_error(
        get_tr(QStringLiteral("break_notices.error"), QStringLiteral("Błąd: %1")).arg(QString::fromUtf8(e.what())));
  }
}

void MainWindowHandlers::on_stop_break_requested() {
  qCInfo(lc_window_handlers).noquote() << "[WINDOW] Stopping break";
  try {
    QString error;
    BreakIntegration* breaks = recorder(&error);
    if (!breaks) throw std::runtime_error(error.isEmpty() ? "no break recorder" : error.toStdString());
    // Read before end_break, since the length and target of the running break are needed after it
    // has ended. The division drops part minutes: 2759 seconds give 45.
    const QVariantMap state = breaks->get_state();
    const qint64 break_sec = read_count(state, QStringLiteral("current_break_sec"));
    const qint64 target_min = read_count(state, QStringLiteral("target_break_min"));
    const qint64 break_min = break_sec / 60;
    // A stop with no break running is only logged; the recorder and the panel are left untouched.
    if (!read_bool(state, QStringLiteral("on_break"))) {
      qCWarning(lc_window_handlers).noquote() << "[WINDOW] No active break to stop";
      return;
    }
    const QVariantMap result = breaks->end_break();
    qCInfo(lc_window_handlers).noquote()
        << QStringLiteral("[WINDOW] Break ended: %1 min").arg(read_count(result, QStringLiteral("actual_min")));
    const QVariantMap post = breaks->get_state();
    // The break has already ended at this point; the rest only updates the panel.
    if (!job_panel_) return;
    // The planned length decides whether a new work day begins, not the minutes taken. The day is
    // started first and the end-of-rest event is added afterwards, with the same time and odometer
    // reading.
    if (target_min >= kDailyRestMin) {
      QString game_time = read_text(post, QStringLiteral("game_time")).value_or(QString());
      if (game_time.isEmpty()) game_time = QStringLiteral("--:--");
      QString game_day = read_text(post, QStringLiteral("game_day")).value_or(QString());
      if (game_day.isEmpty()) game_day = QStringLiteral("?");
      const double odometer = read_number(post, QStringLiteral("odometer_km")).value_or(0.0);
      job_panel_->start_work_day(game_time, game_day, odometer, QVariantMap());
      job_panel_->add_event(
          QStringLiteral("rest_end"),
          get_tr(QStringLiteral("break_notices.rest_end"), QStringLiteral("Koniec odpoczynku (%1 min)")).arg(break_min),
          game_time, odometer);
      get_notifications().show_success(
          get_tr(QStringLiteral("break_notices.new_day"), u("🌅 Nowy dzień pracy rozpoczęty!")));
    }
    // All the panel updates use the one state read after the break ended, so the figures agree
    // with each other.
    job_panel_->update_breaks(post);
    job_panel_->update_daily_report_stats(post);
    job_panel_->stop_break_btn->hide();
  } catch (const std::exception& e) {
    // Unlike a failed start, a failed stop is only logged and shows no notification.
    qCWarning(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Error stopping break: %1").arg(QString::fromUtf8(e.what()));
  }
}

// Ends a break early by moving game time forward over what is left of it. The checks for a
// recorder, a clock and a settable game clock come before any change, so a refusal leaves the
// break running as it was.
void MainWindowHandlers::_on_skip_break_requested(int remaining_minutes) {
  qCInfo(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Skip break requested: %1 min").arg(remaining_minutes);
  try {
    QString error;
    BreakIntegration* breaks = recorder(&error);
    if (!breaks) throw std::runtime_error(error.isEmpty() ? "no break recorder" : error.toStdString());
    if (!clock_) throw std::runtime_error("no game clock");
    if (!game_clock_settable()) {
      // Moving only the program's clock would record a break the game never had.
      qCWarning(lc_window_handlers).noquote()
          << "[WINDOW] Skip refused: the game's clock cannot be set on this game build - the break goes on in real time";
      get_notifications().show_warning(
          get_tr(QStringLiteral("ui.breaks.skip_refused"),
                 QStringLiteral("⚠️ Nie można przewinąć czasu: zegar gry nie daje się ustawić w tej wersji gry. "
                                "Przerwa trwa w czasie rzeczywistym.")));
      return;
    }
    auto [day, hour, minute] = clock_->get_current_time();
    // Days count from 1, so clamping keeps day - 1 from going negative in the sum below; hours and
    // minutes are held at zero or more for the same reason.
    day = std::max(day, 1);
    hour = std::max(hour, 0);
    minute = std::max(minute, 0);
    // Time is counted in minutes from day 1, 00:00, which lets a skip cross midnight without
    // special handling. Day 3 at 22:30 is 2 * 1440 + 1350 = 4230; adding 660 gives 4890, which
    // splits back into day 4, 09:30. The clock receives the split form and the recorder the plain
    // total.
    const qint64 current = qint64(day - 1) * 1440 + qint64(hour) * 60 + minute;
    const qint64 target = std::max<qint64>(0, current + remaining_minutes);
    const int new_day = static_cast<int>(target / 1440 + 1);
    const int new_hour = static_cast<int>((target / 60) % 24);
    const int new_minute = static_cast<int>(target % 60);
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    qCInfo(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Skipping time: Day %1 %2:%3 -> Day %4 %5:%6 (+%7 min)")
                                                .arg(day)
                                                .arg(two(hour), two(minute))
                                                .arg(new_day)
                                                .arg(two(new_hour), two(new_minute))
                                                .arg(remaining_minutes);
    clock_->set_force_halv_time_control(true);
    clock_->set_time(new_day, new_hour, new_minute, true);
    // The recorder's own ticking must not count the skipped minutes a second time.
    breaks->set_last_game_minutes(target);
    qCInfo(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Break recorder game minute set to %1").arg(target);
    const QVariantMap result = breaks->end_break_via_skip(remaining_minutes);
    qCInfo(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Skip result: valid=%1 actual_min=%2")
                                                .arg(read_bool(result, QStringLiteral("valid")) ? "true" : "false")
                                                .arg(read_count(result, QStringLiteral("actual_min")));
    clock_->set_force_halv_time_control(false);
    if (job_panel_) {
      job_panel_->break_timer_frame->hide();
      job_panel_->stop_break_btn->hide();
    }
  } catch (const std::exception& e) {
    qCWarning(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Error skipping break: %1").arg(QString::fromUtf8(e.what()));
  }
}

// Any of the pointers may be null, and the parts that are present are still joined. A missing
// recorder is logged, but the assistant is started all the same.
void connect_clock_and_assistant(JobPanel* job_panel, ClockModeManager* clock, BreakIntegration* recorder,
                                 AICopilot* copilot) {
  if (job_panel) job_panel->set_clock_mode_manager(clock);
  if (recorder)
    recorder->set_clock_mode_manager(clock);
  else
    qCWarning(lc_window_handlers).noquote()
        << "[WINDOW] Could not connect ClockModeManager to BreakIntegration: no break recorder";
  if (copilot && job_panel) {
    QObject::connect(copilot, &AICopilot::suggestion_added, job_panel, &JobPanel::add_ai_suggestion);
    QObject::connect(copilot, &AICopilot::suggestion_removed, job_panel, &JobPanel::remove_ai_suggestion);
  }
  // Started last, after its signals are connected, because a suggestion emitted before then would
  // not reach the panel.
  if (copilot) copilot->start();
}

// The window itself must not be null, since its geometry is read without a check; the event, the
// callback and the overlay are optional.
void close_main_window(QWidget* window, QCloseEvent* event, const std::function<void()>& emit_closing,
                       QWidget* overlay) {
  qCInfo(lc_window_handlers).noquote() << "[WINDOW] Main window closing - starting cleanup...";
  QSettings store(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  store.setValue(QStringLiteral("window/geometry"), window->saveGeometry());
  // Writes the geometry out now, before the closing callback and the overlay get their turn, so it
  // does not depend on how the later cleanup goes.
  store.sync();
  if (emit_closing) emit_closing();
  if (overlay) {
    // An exception from the overlay is logged and dropped here so that the close event is still
    // accepted.
    try {
      overlay->close();
    } catch (const std::exception& e) {
      qCWarning(lc_window_handlers).noquote() << QStringLiteral("[WINDOW] Error closing overlay: %1").arg(QString::fromUtf8(e.what()));
    }
  }
  if (event) event->accept();
}

}  // namespace halv
