/*
 * Builds a five-tab panel for the current job, driving times, breaks, reports and an assistant,
 * and redraws it from the data handed in. Maps passed to update_job and update_breaks become label
 * texts and colours, while signals from the clock manager feed the times tab. The break buttons
 * emit requests and leave starting, stopping or skipping a break to whoever is connected. The enum
 * in job_shown_ and the map in shown_job_ record what the job tab shows, so retranslate can draw
 * it again in another language. The tab builders must run before any update, because they create
 * the labels the updates write to.
 */
#include "ui/dashboard/job_panel.h"
#include "ui/built_in_place.h"

#include <chrono>
#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/shown_words.h"
#include "app/translations.h"
#include "ui/dashboard/assistant_tab.h"
#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/job_panel_styles.h"
#include "ui/dashboard/job_report_dialog.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/dashboard/report_history.h"
#include "ui/resource_paths.h"
#include "ui/dashboard/dashboard_text.h"

Q_LOGGING_CATEGORY(lc_job_panel, "ui.dashboard.job_panel")

namespace halv {

using namespace dashboard;

namespace {

const char* const kDash = "—";

// The dash is not a Latin-1 character, so its bytes have to be decoded as UTF-8 to become one
// character.
QString dash() { return QString::fromUtf8(kDash); }

// Looked up at each call instead of being stored, so a redraw after a language change picks up the
// new wording.
QString waiting_text() { return tr_("ui.dashboard.waiting_for_job", "Oczekuje na zlecenie"); }

// The index is the position of the tab in sub_tabs, so the cases must follow the order of the
// addTab calls in the constructor. Any index from 4 up gets the assistant's title.
QString tab_title(int index) {
  switch (index) {
    case 0: return tr_("ui.dashboard.tab_job", "📦 Zlecenie");
    case 1: return tr_("ui.dashboard.tab_times", "🕐 Czasy");
    case 2: return tr_("ui.dashboard.tab_breaks", "☕ Przerwy");
    case 3: return tr_("ui.dashboard.tab_reports", "📋 Raporty");
    default: return tr_("ui.dashboard.tab_ai", "🤖 Asystent AI");
  }
}

// The object name is the handle by which retranslate finds the watermarks again; no pointer to
// them is kept. A watermark created under another name would stay in the old language.
QLabel* alpha_watermark(QWidget* parent) {
  auto* label = plain_label(tr_("ui.alpha_watermark", "WERSJA ALFA / W PRZYGOTOWANIU"), parent);
  label->setObjectName(QStringLiteral("AlphaWatermark"));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(alpha_watermark_style());
  return label;
}

// The object name is set before the style sheet, so a sheet that selects by that name applies to
// the frame itself and need not spill over to the labels inside it.
QFrame* glass_frame(QWidget* parent, const QString& background, const QString& border, int border_px = 1) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("GlassPanel"));
  frame->setStyleSheet(glass_frame_style(background, border, border_px));
  return frame;
}

QFont bold_font(const QString& family, int point_size) {
  QFont f(family);
  f.setPointSize(point_size);
  f.setBold(true);
  return f;
}

// A steady clock does not jump when the system time is changed, so a deadline built from it stays
// correct. Its zero point is arbitrary: only the difference between two readings has a meaning.
qint64 steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An empty status_icon_dir selects the "status" folder under the common icons path. The order of
// the body matters: first the tabs with their labels and buttons, then the connections and the
// timer, and last the calls that fill the labels.
JobPanel::JobPanel(QWidget* parent, const QString& status_icon_dir)
    : QWidget(parent),
      status_icon_dir_(status_icon_dir.isEmpty() ? get_icons_path() + QStringLiteral("/status") : status_icon_dir),
      now_ms_(steady_ms) {
  setObjectName(QStringLiteral("JobPanel"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSpacing(5);
  sub_tabs = new QTabWidget(this);
  sub_tabs->setStyleSheet(sub_tabs_plain_style(true));
  layout->addWidget(sub_tabs);

  // The order of these calls fixes the tab indices used by tab_title and by the picture and emoji
  // tables in apply_halv_icons. A tab inserted in the middle needs all three changed together.
  sub_tabs->addTab(build_job_tab(), tab_title(0));
  sub_tabs->addTab(build_times_tab(), tab_title(1));
  sub_tabs->addTab(build_breaks_tab(), tab_title(2));
  sub_tabs->addTab(build_reports_tab(), tab_title(3));
  sub_tabs->addTab(build_assistant_tab(), tab_title(4));

  // Durations are in minutes, the rests included: 11 h is 660, 24 h is 1440 and 45 h is 2700. The
  // receiver of start_break_requested gets this number and nothing else to tell a break from a
  // rest.
  const std::pair<QPushButton*, int> buttons[] = {{btn_15, 15},   {btn_30, 30},     {btn_45, 45},
                                                  {btn_11h, 660}, {btn_24h, 1440}, {btn_45h, 2700}};
  for (const auto& [button, minutes] : buttons) {
    // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
    // Capturing by value also matters as the loop variable is gone by the time of the click.
    const int m = minutes;
    connect(button, &QPushButton::clicked, this, [this, m] { emit start_break_requested(m); });
  }
  connect(stop_break_btn, &QPushButton::clicked, this, [this] { emit stop_break_requested(); });
  connect(skip_break_btn, &QPushButton::clicked, this, &JobPanel::on_skip_clicked);

  // Single shot, because check_cancel_clear decides after each timeout whether to clear the job or
  // to start the timer again for the time still left.
  cancel_clear_timer_ = new QTimer(this);
  cancel_clear_timer_->setSingleShot(true);
  connect(cancel_clear_timer_, &QTimer::timeout, this, &JobPanel::check_cancel_clear);
  // With Qt's default connection type an emit from another thread is queued to the panel's thread,
  // so the row is added where the widgets live.
  connect(this, &JobPanel::add_event_signal, this, &JobPanel::_add_event_row);

  // The default source asks the break recorder at the moment of the call, so the panel holds no
  // pointer to it. Without a recorder the result is nullopt and the reason, if one was given, is
  // in the error string. A replacement can be put in through set_break_state_source.
  break_state_source_ = [](QString* error) -> std::optional<QVariantMap> {
    BreakIntegration* recorder = get_break_integration(QString(), error);
    if (!recorder) return std::nullopt;
    return recorder->get_state();
  };
  // Needs the finished tabs and the timer: clear_job writes to the job labels and stops
  // cancel_clear_timer_, so calling it any earlier would use pointers not yet set.
  clear_job();
  load_day();
  refresh_current_day_ui();
}

// The widgets and the timer created here have Qt parents, which delete them, so nothing has to be
// freed by hand.
JobPanel::~JobPanel() = default;

// ---- Job tab -------------------------------------------------------------------------------

QWidget* JobPanel::build_job_tab() {
  auto* tab = new QWidget(tab_page_parent(sub_tabs));
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);

  // The row stays hidden until there is a status to show. Both update_job and
  // show_game_not_running bring it back, and clear_job hides it.
  status_row = new QWidget(tab);
  auto* row = new QHBoxLayout(status_row);
  row->setContentsMargins(10, 5, 10, 5);
  row->setSpacing(10);
  row->setAlignment(Qt::AlignCenter);
  status_icon = new QLabel(status_row);
  status_icon->setFixedSize(80, 80);
  status_icon->setScaledContents(false);
  status_icon->setAlignment(Qt::AlignCenter);
  status_icon->setStyleSheet(QStringLiteral("background: transparent;"));
  status_text = plain_label(QString(), status_row);
  status_text->setFont(bold_font(QStringLiteral("Segoe UI"), 16));
  status_text->setWordWrap(true);
  status_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_text->setMaximumWidth(400);
  status_text->setStyleSheet(QStringLiteral("color: #FFD700; background: transparent;"));
  row->addWidget(status_icon);
  row->addWidget(status_text);
  status_row->hide();
  layout->addWidget(status_row);

  auto* frame = new QFrame(tab);
  frame->setObjectName(QStringLiteral("GlassPanel"));
  auto* grid = new QGridLayout(frame);
  grid->setSpacing(5);
  grid->setContentsMargins(10, 10, 10, 10);
  route_label = plain_label(dash(), frame);
  route_label->setFont(bold_font(QStringLiteral("Segoe UI"), 26));
  route_label->setAlignment(Qt::AlignCenter);
  route_label->setWordWrap(true);
  route_label->setStyleSheet(QStringLiteral(
      "color: white; background: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, 255, 0.1);"
      " border-radius: 10px; padding: 15px;"));
  // One line of the big font and the padding: a wrapped label's first layout is too low.
  route_label->setMinimumHeight(QFontMetrics(route_label->font()).height() + 2 * 15 + 2);
  grid->addWidget(route_label, 0, 0, 1, 2);

  // Takes the addresses of the member pointers, so one call creates a title and a value label and
  // stores both. The title is kept because retranslate sets its text again, the value because the
  // updates write to it. Row 0 belongs to the route, so rows start at 1.
  auto add_row = [&](int r, QLabel** title, QLabel** value, const QString& title_text) {
    *title = plain_label(title_text, frame);
    (*title)->setStyleSheet(label_style(QStringLiteral("#CCC"), 16, 600));
    *value = plain_label(dash(), frame);
    (*value)->setWordWrap(true);
    grid->addWidget(*title, r, 0);
    grid->addWidget(*value, r, 1);
  };
  add_row(1, &cargo_title_, &cargo_value, tr_("ui.dashboard.label_cargo", "Ładunek:"));
  add_row(2, &mass_title_, &mass_value, tr_("ui.dashboard.label_mass", "Masa:"));
  add_row(3, &distance_title_, &distance_value, tr_("ui.dashboard.label_to_destination", "Do celu:"));
  add_row(4, &driven_title_, &driven_value, tr_("ui.dashboard.label_driven", "Przejechano:"));
  add_row(5, &eta_title_, &eta_value, tr_("ui.dashboard.label_eta", "Przybędzie o:"));
  // The value column takes all the spare width, which keeps the titles narrow and leaves long
  // cargo names room before they wrap.
  grid->setColumnStretch(1, 1);
  // The same colours and sizes are repeated in update_job, which has to restore them after
  // set_waiting has turned a label grey. A change here needs the same change there, or the look
  // will jump with the first value.
  set_value_style(cargo_value, QStringLiteral("#FFD700"), 18);
  set_value_style(mass_value, QStringLiteral("#4CAF50"), 24);
  set_value_style(distance_value, QStringLiteral("#FF9800"), 24);
  set_value_style(driven_value, QStringLiteral("#00D4FF"), 24);
  set_value_style(eta_value, QStringLiteral("#9C27B0"), 18);
  layout->addWidget(frame);
  layout->addStretch();
  return tab;
}

// The day layout gets stretch 1 and the history none, so extra height goes to the day's part. The
// report_history widget made here is used by set_report_managers, generate_daily_report and
// retranslate, which therefore rely on this builder having run.
QWidget* JobPanel::build_reports_tab() {
  auto* tab = new QWidget(tab_page_parent(sub_tabs));
  tab->setObjectName(QStringLiteral("ReportsTab"));
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  // The day card and the day's events sit above the history; the events take the free height.
  reports_day_layout = new QVBoxLayout();
  reports_day_layout->setSpacing(10);
  build_day_card(tab, reports_day_layout);
  layout->addLayout(reports_day_layout, 1);
  report_history = new ReportHistory(tab);
  layout->addWidget(report_history);
  layout->addWidget(alpha_watermark(tab), 0, Qt::AlignRight | Qt::AlignBottom);
  return tab;
}

QWidget* JobPanel::build_assistant_tab() {
  assistant_tab = new AssistantTab(tab_page_parent(sub_tabs));
  // The cast relies on AssistantTab having installed a QVBoxLayout of its own. With another kind
  // of layout the behaviour would be undefined, so a change of layout in that class has to be
  // followed here.
  static_cast<QVBoxLayout*>(assistant_tab->layout())
      ->addWidget(alpha_watermark(assistant_tab), 0, Qt::AlignRight | Qt::AlignBottom);
  return assistant_tab;
}

// Setting a style sheet makes Qt work out the look of the widget again, which is costly at the
// rate updates arrive, so the sheet is set only if it differs. Bold asks for weight 700, otherwise
// the weight passed is 0.
void JobPanel::set_value_style(QLabel* label, const QString& colour, int px, bool bold) {
  set_style_if_changed(label, label_style(colour, px, bold ? 700 : 0));
}

// Changes the style as well as the text, to small grey letters. Whoever later writes a real value
// into the label must call set_value_style too, or the value keeps the grey look.
void JobPanel::set_waiting(QLabel* label, const QString& text) {
  set_text_if_changed(label, text);
  set_style_if_changed(label, label_style(QStringLiteral("#888"), 11, 0, true));
}

// Draws one snapshot of the job. A field absent from the map is shown as a dash or as waiting,
// never kept from the previous call, so the caller has to pass the complete state each time. An
// empty map means there is no job and is handled by clear_job.
void JobPanel::update_job(const QVariantMap& job_data) {
  if (job_data.isEmpty()) {
    clear_job();
    return;
  }
  job_shown_ = JobShown::job;
  // Kept whole, so retranslate can replay the same job through this method.
  shown_job_ = job_data;
  const QString message = read_text(job_data, QStringLiteral("status_message")).value_or(QString());
  if (!message.isEmpty()) {
    // The cleaned text is what gets compared, shown and classified: the cancel test and the choice
    // of icon and colour below work on its lower-case form.
    const QString cleaned = clean_status_text(message);
    // An unchanged message skips both the text and the width calculation. The width is capped at
    // 400, the maximum set for the label: a line of 300 pixels gives a minimum of 304, while one
    // of 500 gives 400 and wraps.
    if (status_text->text() != cleaned) {
      status_text->setText(cleaned);
      // A word-wrapped label in a centred row gets no width of its own: give it the line's.
      status_text->setMinimumWidth(std::min(400, status_text->fontMetrics().horizontalAdvance(cleaned) + 4));
    }
    status_row->show();
    const QString lower = cleaned.toLower();
    // A repeated cancel status does not postpone the clear; any other status calls it off.
    if (is_cancel_status(lower))
      start_cancel_clear();
    else
      stop_cancel_clear();
    const StatusStyle style = status_style(lower, read_bool(job_data, QStringLiteral("tracking_active")));
    _set_status_icon(style.icon);
    set_style_if_changed(status_text, QStringLiteral("color: %1; background: transparent; border: none;").arg(style.colour));
  } else {
    // An absent message hides the row but does not touch a running cancel countdown, since only a
    // status that is present can start it or call it off.
    status_row->hide();
  }

  // Treats a missing text and an empty one alike. With only the source known the route reads
  // "Berlin → —".
  auto text_or_dash = [&](const char* key) {
    const QString t = read_text(job_data, QString::fromLatin1(key)).value_or(QString());
    return t.isEmpty() ? dash() : t;
  };
  set_text_if_changed(route_label, text_or_dash("source_city") + QStringLiteral(" → ") + text_or_dash("destination_city"));
  const QString cargo = read_text(job_data, QStringLiteral("cargo")).value_or(QString());
  const bool has_cargo = !cargo.isEmpty();
  set_text_if_changed(cargo_value, has_cargo ? cargo : dash());

  if (const auto mass = job_mass_text(job_data)) {
    set_text_if_changed(mass_value, *mass);
    set_value_style(mass_value, QStringLiteral("#4CAF50"), 24);
  } else {
    set_text_if_changed(mass_value, dash());
  }

  // The cargo decides what an absent value means. With a cargo there is a job and the value is
  // merely unknown, so a dash is shown; without one the panel is still waiting for a job and says
  // so.
  const QString placeholder = has_cargo ? dash() : waiting_text();
  const double to_go = read_number(job_data, QStringLiteral("navigation_distance")).value_or(0.0);
  // Zero stands for no known distance, as a missing number is also turned into 0.0 above, so
  // neither zero nor a negative number is shown as kilometres. A distance of 123.5 is rounded to
  // "124 km".
  if (to_go > 0) {
    set_text_if_changed(distance_value, QString::number(std::llround(to_go)) + QStringLiteral(" km"));
    set_value_style(distance_value, QStringLiteral("#FF9800"), 24);
  } else {
    set_waiting(distance_value, placeholder);
  }

  const auto driven = read_number(job_data, QStringLiteral("driven_distance"));
  // Unlike the distance to go, a driven distance of zero is a real value: a job just begun shows
  // "0 km". The placeholder appears only if the number is missing or there is no cargo. A negative
  // number is also shown as "0 km".
  if (!driven || !has_cargo) {
    set_waiting(driven_value, placeholder);
  } else {
    set_text_if_changed(driven_value, *driven > 0 ? QString::number(std::llround(*driven)) + QStringLiteral(" km")
                                      : QStringLiteral("0 km"));
    set_value_style(driven_value, QStringLiteral("#00D4FF"), 24);
  }

  const QString eta = read_text(job_data, QStringLiteral("eta_real")).value_or(QString());
  if (!eta.isEmpty()) {
    set_text_if_changed(eta_value, eta);
    set_value_style(eta_value, QStringLiteral("#9C27B0"), 18);
  } else {
    set_waiting(eta_value, placeholder);
  }
  update_day_card_job(job_data);
}

// Brings the tab to its idle state and ends any cancel countdown. It runs for an empty job map,
// after a cancelled job's delay, on construction and when the idle tab is translated. The last job
// stays in shown_job_, but job_shown_ keeps retranslate from drawing it again.
void JobPanel::clear_job() {
  job_shown_ = JobShown::cleared;
  stop_cancel_clear();
  status_row->hide();
  // With the text emptied, the next message differs from it even if it repeats the last one, so
  // update_job sets the text and its width afresh.
  status_text->clear();
  route_label->setText(tr_("ui.dashboard.no_active_job", "Brak aktywnego zlecenia"));
  const QString waiting = waiting_text();
  cargo_value->setText(waiting);
  for (QLabel* label : {mass_value, distance_value, driven_value, eta_value}) set_waiting(label, waiting);
}

void JobPanel::show_game_not_running() {
  // Recorded so that a language change repeats this notice instead of bringing back the job shown
  // before it.
  job_shown_ = JobShown::game_not_running;
  status_text->setText(tr_("ui.dashboard.game_not_running", "🎮 Gra nieuruchomiona"));
  status_text->setStyleSheet(QStringLiteral("color: #FF6B6B; font-weight: bold; background: transparent;"));
  status_row->show();
  _set_status_icon(QStringLiteral("warning"));
  route_label->setText(
      tr_("ui.dashboard.start_game_hint", "Uruchom Euro Truck Simulator 2 / American Truck Simulator"));
  for (QLabel* label : {cargo_value, mass_value, distance_value, driven_value, eta_value}) label->setText(dash());
}

void JobPanel::start_cancel_clear() {
  // The deadline doubles as the sign that a countdown is running. Updates repeat the same cancel
  // status, and without this return each one would push the deadline further away, so the
  // cancelled job might never be cleared.
  if (cancel_clear_deadline_) return;
  cancel_clear_deadline_ = now_ms_() + kCancelClearMs;
  cancel_clear_timer_->start(kCancelClearMs);
}

// The deadline goes together with the timer: a deadline left behind would make start_cancel_clear
// return at once for the next cancelled job.
void JobPanel::stop_cancel_clear() {
  cancel_clear_deadline_.reset();
  cancel_clear_timer_->stop();
}

// The timeout is only a prompt to look at the clock, and the deadline decides. Qt's default timers
// are allowed to fire a little early, so with 200 ms still left the timer is started again for
// those 200 ms.
void JobPanel::check_cancel_clear() {
  // Covers a call made when no countdown is running, for which there is nothing to clear.
  if (!cancel_clear_deadline_) return;
  const qint64 left = *cancel_clear_deadline_ - now_ms_();
  if (left <= 0) {
    clear_job();
    return;
  }
  // The upper bound also keeps the 64-bit difference within int, even if the clock gives a reading
  // far behind the one the deadline was made from.
  cancel_clear_timer_->start(static_cast<int>(std::min<qint64>(left, kCancelClearMs)));
}

// An empty function restores the steady clock, so now_ms_ can be called without a test. Change the
// clock while no countdown is running: a pending deadline came from the old clock and means
// nothing on another one.
void JobPanel::set_monotonic_clock(std::function<qint64()> now_ms) { now_ms_ = now_ms ? std::move(now_ms) : steady_ms; }

// Shows the named picture from the status folder, reading each file at most once after it has
// loaded. If the file is missing or unreadable, the method returns early and the previous picture
// stays on the label.
void JobPanel::_set_status_icon(const QString& name) {
  auto show = [this, &name](const QImage& image) {
    status_icon->setPixmap(
        QPixmap::fromImage(image).scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    shown_icon_ = name;
  };
  // The cache holds the pictures at full size with the background already removed. The copy scaled
  // to at most 80 by 80 is made anew when the icon changes.
  const auto cached = icon_cache_.constFind(name);
  if (cached != icon_cache_.constEnd()) {
    if (shown_icon_ == name) return;  // already on screen: no new scaled copy
    show(*cached);
    return;
  }
  const QString path = status_icon_dir_ + QLatin1Char('/') + name + QStringLiteral(".png");
  // A failed name is not cached, so the next call looks on disk again and a picture added later is
  // found without a restart.
  if (!QFileInfo::exists(path)) {
    qCDebug(lc_job_panel).noquote() << "[JOB_PANEL] Status icon not found: " + path;
    return;
  }
  QImage image(path);
  if (image.isNull()) {
    qCWarning(lc_job_panel).noquote() << "[JOB_PANEL] Status icon could not be read: " + path;
    return;
  }
  // Near-black backgrounds of the pictures become transparent.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    // Reading the line as QRgb values is valid because the image was just converted to ARGB32,
    // which stores one 32-bit value per pixel. Without that conversion an indexed or 24-bit
    // picture would be read wrongly.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // All three channels must be below 40 for a pixel to vanish: (39, 39, 39) becomes transparent,
    // while (10, 10, 200) is a dark blue and stays. Dark outlines inside a picture are removed by
    // the same rule.
    for (int x = 0; x < image.width(); ++x)
      if (qRed(line[x]) < 40 && qGreen(line[x]) < 40 && qBlue(line[x]) < 40) line[x] = qRgba(0, 0, 0, 0);
  }
  icon_cache_.insert(name, image);
  show(image);
}

// Also drops the pictures, because the standard titles carry their own emoji and would otherwise
// show two symbols.
void JobPanel::set_standard_tab_titles() {
  for (int i = 0; i < sub_tabs->count(); ++i) {
    sub_tabs->setTabText(i, tab_title(i));
    sub_tabs->setTabIcon(i, QIcon());
  }
}

// Switches between the emoji titles and picture icons. An empty folder means emoji titles. The
// method can be repeated with the same folder, which is how retranslate renews the titles.
void JobPanel::apply_halv_icons(const QString& icons_folder) {
  sub_tabs->setIconSize(QSize(20, 20));
  // Each language change comes here too: a sheet set again, even the same one, restyles every
  // widget of the sub-tabs.
  const auto set_sheet = [this](const QString& sheet) {
    if (sub_tabs->styleSheet() != sheet) sub_tabs->setStyleSheet(sheet);
  };
  if (icons_folder.isEmpty()) {
    // An empty name makes retranslate choose the standard titles from now on.
    active_icon_folder_.clear();
    set_sheet(sub_tabs_plain_style(false));
    set_standard_tab_titles();
    return;
  }
  active_icon_folder_ = icons_folder;
  set_sheet(sub_tabs_icon_style());
  // Each sub-tab with its picture and its title without the emoji; a tab whose picture is
  // missing keeps the emoji.
  static const char* const kPictures[] = {"cargo", "times", "breaks", "logs", "assistant"};
  static const char* const kEmoji[] = {"📦", "🕐", "☕", "📋", "🤖"};
  const QDir dir(icons_folder);
  // The bound of 5 is the length of the two tables, so a sixth tab would keep its title and icon
  // and not read past their ends.
  for (int i = 0; i < sub_tabs->count() && i < 5; ++i) {
    const QString picture = dir.filePath(QLatin1String(kPictures[i]) + QStringLiteral(".png"));
    const bool found = QFileInfo::exists(picture);
    sub_tabs->setTabIcon(i, found ? QIcon(picture) : QIcon());
    // Removing the emoji leaves the space after it, hence the trim: "📦 Zlecenie" becomes "
    // Zlecenie" and then "Zlecenie". If a translated title does not contain the emoji, the removal
    // changes nothing.
    sub_tabs->setTabText(i, found ? tab_title(i).remove(u(kEmoji[i])).trimmed() : tab_title(i));
  }
}

void JobPanel::retranslate() {
  // The watermarks are built once with their tabs.
  for (QLabel* mark : findChildren<QLabel*>(QStringLiteral("AlphaWatermark")))
    mark->setText(tr_("ui.alpha_watermark", "WERSJA ALFA / W PRZYGOTOWANIU"));
  cargo_title_->setText(tr_("ui.dashboard.label_cargo", "Ładunek:"));
  mass_title_->setText(tr_("ui.dashboard.label_mass", "Masa:"));
  distance_title_->setText(tr_("ui.dashboard.label_to_destination", "Do celu:"));
  driven_title_->setText(tr_("ui.dashboard.label_driven", "Przejechano:"));
  eta_title_->setText(tr_("ui.dashboard.label_eta", "Przyb. o:"));
  retranslate_day_card();
  // The folder is checked again because it may have been removed since the icons were applied. The
  // emoji titles are then the fallback.
  if (!active_icon_folder_.isEmpty() && QFileInfo(active_icon_folder_).isDir())
    apply_halv_icons(active_icon_folder_);
  else
    set_standard_tab_titles();

  // Times tab.
  clock_status_label->setText(tr_("ui.times.status_game", "🎮 Aktywny: czas z gry"));
  label_game_->setText(tr_("ui.times.label_game", "🎮 Czas z gry"));
  label_app_->setText(tr_("ui.times.label_app", "📱 Czas z aplikacji"));
  desc_game_->setText(tr_("ui.times.desc_game", "• Czas z gry: Synchronizacja z czasem gry."));
  desc_app_->setText(tr_("ui.times.desc_app", "• Czas z aplikacji: Inteligentne skalowanie."));
  times_title_->setText(tr_("ui.times.title", "Czasy EU 561/2006"));
  game_clock_caption_->setText(tr_("ui.times.game_clock", "🕐 Czas w grze"));
  daily_drive_title_->setText(tr_("ui.breaks.limit_drive_daily", "Jazda dzienna:"));
  daily_work_title_->setText(tr_("ui.breaks.limit_work_daily", "Praca dzienna:"));
  since_daily_rest_title_->setText(tr_("ui.breaks.since_daily_rest", "Od odpoczynku:"));
  week_drive_title_->setText(tr_("ui.breaks.limit_drive_weekly", "Jazda tygodniowa:"));
  fortnight_title_->setText(tr_("ui.breaks.limit_drive_fortnight", "Jazda 2-tygodniowa:"));
  since_weekly_rest_title_->setText(tr_("ui.breaks.since_weekly_rest", "Od odpoczynku tyg.:"));

  // Breaks tab.
  skip_break_btn->setText(tr_("ui.breaks.btn_skip", "⏭️ Przewiń czas"));
  since_break_title_->setText(tr_("ui.breaks.since_break", "Od ostatniej przerwy:"));
  required_title_->setText(tr_("ui.breaks.required", "Wymagana przerwa:"));
  stop_break_btn->setText(tr_("ui.breaks.btn_stop", "⏹️ ZAKOŃCZ PRZERWĘ"));
  // The value label may hold a requirement such as "45 min", which a language change must not
  // overwrite. The text is therefore replaced only if it is one of these wordings for no required
  // break.
  static const QStringList kNotRequired = {QStringLiteral("Brak"), QStringLiteral("None"),
                                           QStringLiteral("Brak wymaganej przerwy"),
                                           QStringLiteral("No break required")};
  if (kNotRequired.contains(required_break_value->text()))
    required_break_value->setText(tr_("ui.breaks.not_required", "Brak"));

  // Reports and assistant tabs.
  report_history->retranslate();
  assistant_tab->retranslate();
  refresh_reports_history();

  // The job tab shows again what it showed, its status line in the new language.
  switch (job_shown_) {
    case JobShown::cleared:
      clear_job();
      break;
    case JobShown::game_not_running:
      show_game_not_running();
      break;
    case JobShown::job: {
      // A copy, because its status is rewritten before the call and update_job assigns its
      // argument to shown_job_. Afterwards shown_job_ holds the translated status, which is the
      // starting text for the next language change.
      QVariantMap data = shown_job_;
      // A fixed status by its key; one composed with values (a cancelled job's reason and
      // speed) composed again.
      const QString status = read_text(data, QStringLiteral("status_message")).value_or(QString());
      const QString fixed = text_in_language(
          status, {{"job_status.loading", "📦 Kieruj się po odbiór zlecenia"},
                   {"job_status.pickup", "🚛 Podjedź po naczepę"},
                   {"job_status.driving", "🚚 W drodze do celu"},
                   {"job_status.driving_resumed", "🚚 W drodze do celu (wznowione)"},
                   {"job_status.delivered", "✅ Dostarczone!"},
                   {"job_status.cancelled", "❌ Anulowane"},
                   {"job_status.cancelled_manual", "❌ Anulowano ręcznie"},
                   {"violations.speed", "⚠️ Przekroczono prędkość! (zlecenie anulowane)"},
                   {"violations.teleport", "⚠️ Teleportacja wykryta! (zlecenie anulowane)"},
                   {"violations.duplicate_route", "⛔ Ta trasa była już anulowana - nie liczy się do rankingu"}});
      data.insert(QStringLiteral("status_message"), recomposed_in_language(fixed));
      update_job(data);
      break;
    }
  }
}

// ---- Times tab -----------------------------------------------------------------------------

QWidget* JobPanel::build_times_tab() {
  auto* tab = new QWidget(tab_page_parent(sub_tabs));
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);

  auto* title_row = new QHBoxLayout();
  auto* title_icon = plain_label(u("🕐"), tab);
  title_icon->setStyleSheet(QStringLiteral("font-size: 24px; background: transparent;"));
  times_title_ = plain_label(tr_("ui.times.title", "Czasy EU 561/2006"), tab);
  times_title_->setFont(bold_font(QStringLiteral("Segoe UI"), 16));
  times_title_->setStyleSheet(QStringLiteral("color: #FF9500; background: transparent;"));
  title_row->addWidget(title_icon);
  title_row->addWidget(times_title_);
  title_row->addStretch();
  layout->addLayout(title_row);

  auto* clock_frame = glass_frame(tab, QStringLiteral("rgba(0, 180, 255, 0.1)"), QStringLiteral("rgba(0, 180, 255, 0.3)"));
  auto* clock_layout = new QHBoxLayout(clock_frame);
  clock_layout->setContentsMargins(12, 8, 12, 8);
  auto* left = new QVBoxLayout();
  game_clock_caption_ = plain_label(tr_("ui.times.game_clock", "🕐 Czas w grze"), clock_frame);
  game_clock_caption_->setStyleSheet(label_style(QStringLiteral("#00D4FF"), 13, 600));
  weekday_label = plain_label(QStringLiteral("---"), clock_frame);
  weekday_label->setStyleSheet(label_style(QStringLiteral("#FFD700"), 20, 700));
  clock_label = plain_label(QStringLiteral("--:--"), clock_frame);
  clock_label->setStyleSheet(label_style(QStringLiteral("white"), 36, 700));
  clock_status_label = plain_label(tr_("ui.times.status_game", "🎮 Aktywny: czas z gry"), clock_frame);
  clock_status_label->setStyleSheet(label_style(QStringLiteral("#888"), 10, 0, true));
  for (QLabel* l : {game_clock_caption_, weekday_label, clock_label, clock_status_label}) left->addWidget(l);
  clock_layout->addLayout(left);
  clock_layout->addStretch();

  auto* right = new QVBoxLayout();
  right->setAlignment(Qt::AlignRight | Qt::AlignTop);
  auto* switch_row = new QHBoxLayout();
  label_game_ = plain_label(tr_("ui.times.label_game", "🎮 Czas z gry"), clock_frame);
  label_app_ = plain_label(tr_("ui.times.label_app", "📱 Czas z aplikacji"), clock_frame);
  mode_switch = new QSlider(Qt::Horizontal, clock_frame);
  // Two positions turn the slider into a switch: 0 on the left is the game's time and 1 on the
  // right the application's. The gradient of the groove and the labels at both sides follow the
  // same order.
  mode_switch->setRange(0, 1);
  mode_switch->setPageStep(1);
  mode_switch->setFixedSize(40, 20);
  mode_switch->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 18px; border-radius: 9px;"
      " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #FFAA00, stop:1 #00FF88); }"
      " QSlider::handle:horizontal { background: white; border: 1px solid #CCC; width: 16px; height: 16px;"
      " margin: 1px 0; border-radius: 8px; }"));
  // Fires for the user's moves. Changes coming from the clock manager are written with the signals
  // blocked in sync_clock_mode and do not get here.
  connect(mode_switch, &QSlider::valueChanged, this, &JobPanel::on_mode_switch_changed);
  switch_row->addWidget(label_game_);
  switch_row->addWidget(mode_switch);
  switch_row->addWidget(label_app_);
  right->addLayout(switch_row);
  desc_game_ = plain_label(tr_("ui.times.desc_game", "• Czas z gry: Synchronizacja z czasem gry."), clock_frame);
  desc_app_ = plain_label(tr_("ui.times.desc_app", "• Czas z aplikacji: Inteligentne skalowanie."), clock_frame);
  auto* desc_warning =
      plain_label(tr_("ui.times.desc_warning", "⚠️ Możliwe różnice w dystansie względem czasu."), clock_frame);
  desc_warning->setStyleSheet(label_style(QStringLiteral("rgba(255, 255, 255, 0.5)"), 12));
  for (QLabel* l : {desc_game_, desc_app_, desc_warning}) {
    l->setWordWrap(true);
    right->addWidget(l);
  }
  // Before the first sync with the clock.
  label_game_->setStyleSheet(label_style(QStringLiteral("#FFAA00"), 12, 700));
  label_app_->setStyleSheet(label_style(QStringLiteral("#666"), 12, 700));
  desc_game_->setStyleSheet(label_style(QStringLiteral("rgba(255, 170, 0, 0.9)"), 13));
  desc_app_->setStyleSheet(label_style(QStringLiteral("rgba(0, 255, 136, 0.6)"), 13));
  clock_layout->addLayout(right);
  layout->addWidget(clock_frame);

  // Builds one frame with a heading and a row for each tuple, storing the labels through the
  // addresses passed in. Each tuple gives the title pointer, the value pointer, the translation
  // key, the fallback text and the first value. That first value stands until update_breaks brings
  // real numbers.
  auto limits_frame = [&](QLabel** title, const char* title_key, const char* title_text, const char* colour,
                          std::initializer_list<std::tuple<QLabel**, QLabel**, const char*, const char*, const char*>>
                              rows) {
    auto* frame = glass_frame(tab, QStringLiteral("rgba(255, 255, 255, 0.03)"), QStringLiteral("rgba(255, 255, 255, 0.1)"));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(15, 10, 15, 10);
    *title = plain_label(tr_(title_key, title_text), frame);
    (*title)->setStyleSheet(label_style(u(colour), 14, 600));
    v->addWidget(*title);
    auto* grid = new QGridLayout();
    int r = 0;
    for (const auto& [row_title, row_value, key, text, initial] : rows) {
      *row_title = plain_label(tr_(key, text), frame);
      (*row_title)->setStyleSheet(label_style(QStringLiteral("#CCC"), 14));
      *row_value = plain_label(u(initial), frame);
      (*row_value)->setStyleSheet(label_style(QStringLiteral("white"), 16, 700));
      grid->addWidget(*row_title, r, 0);
      grid->addWidget(*row_value, r, 1, Qt::AlignRight);
      ++r;
    }
    v->addLayout(grid);
    layout->addWidget(frame);
  };
  QLabel* daily_title = nullptr;
  QLabel* weekly_title = nullptr;
  limits_frame(&daily_title, "ui.breaks.daily_limits", "📅 Limity dzienne", "#9C27B0",
               {{&daily_drive_title_, &daily_drive_value, "ui.breaks.limit_drive_daily", "Jazda dzienna:", "00:00 / 09:00"},
                {&daily_work_title_, &daily_work_value, "ui.breaks.limit_work_daily", "Praca dzienna:", "00:00 / 13:00"},
                {&since_daily_rest_title_, &since_daily_rest_value, "ui.breaks.since_daily_rest", "Od odpoczynku:", "00:00"}});
  limits_frame(&weekly_title, "ui.breaks.weekly_limits", "📆 Limity tygodniowe", "#FF5722",
               {{&week_drive_title_, &week_drive_value, "ui.breaks.limit_drive_weekly", "Jazda tygodniowa:", "00:00 / 56:00"},
                {&fortnight_title_, &fortnight_drive_value, "ui.breaks.limit_drive_fortnight", "Jazda 2-tygodniowa:",
                 "00:00 / 90:00"},
                {&since_weekly_rest_title_, &since_weekly_rest_value, "ui.breaks.since_weekly_rest",
                 "Od odpoczynku tyg.:", "00:00"}});

  eu_status_label = plain_label(u("✅ ") + tr_("ui.breaks.compliant", "Zgodny z EU 561/2006"), tab);
  eu_status_label->setAlignment(Qt::AlignCenter);
  eu_status_label->setWordWrap(true);
  eu_status_label->setStyleSheet(label_style(QStringLiteral("#00FF41"), 16, 700));
  layout->addWidget(eu_status_label);
  layout->addStretch();
  return tab;
}

// Replaces the clock manager. The old connections have to go first, or the previous manager would
// continue to drive the labels. Null is accepted: the panel is then connected to no clock, and the
// switch changes only its own look.
void JobPanel::set_clock_mode_manager(ClockModeManager* manager) {
  for (const auto& c : clock_connections_) disconnect(c);
  clock_connections_.clear();
  clock_mode_manager_ = manager;
  {
    // clock_copy_ is written under the lock while clock_mode_manager_ is not, so code on another
    // thread must read the copy and hold the same mutex. The block keeps the lock short and
    // releases it before the signals are connected.
    std::lock_guard lock(cross_thread_mutex_);
    clock_copy_ = manager;
  }
  if (!manager) return;
  clock_connections_ << connect(manager, &ClockModeManager::time_updated, this, &JobPanel::update_clock_time)
                     << connect(manager, &ClockModeManager::clock_status_changed, this, &JobPanel::update_clock_status)
                     << connect(manager, &ClockModeManager::weekday_updated, this, &JobPanel::update_weekday)
                     << connect(manager, &ClockModeManager::mode_changed, this, &JobPanel::sync_clock_mode)
                     << connect(manager, &ClockModeManager::game_clock_unavailable, this,
                                &JobPanel::show_break_clock_note);
  // The signals report changes from now on, so the mode already in force is read once to set the
  // switch.
  sync_clock_mode(manager->get_mode());
}

void JobPanel::sync_clock_mode(int mode) {
  // Any mode other than APP_TIME is shown as the game's time.
  const int value = mode == ClockModeManager::APP_TIME ? 1 : 0;
  {
    // Without the blocker setValue would run on_mode_switch_changed, which would send the mode
    // back to the manager that has just announced it. The styles are then applied by hand below,
    // as the slot that normally does so was not called.
    const QSignalBlocker block(mode_switch);
    mode_switch->setValue(value);
  }
  apply_mode_styles(value);
}

// Brightens the label and description of the active side and dims the other. Takes the slider's
// position, 0 or 1, so sync_clock_mode converts the manager's mode before calling.
void JobPanel::apply_mode_styles(int mode) {
  const bool app = mode == 1;
  label_game_->setStyleSheet(label_style(app ? QStringLiteral("#666") : QStringLiteral("#FFAA00"), 13, 700));
  label_app_->setStyleSheet(label_style(app ? QStringLiteral("#00FF88") : QStringLiteral("#666"), 13, 700));
  desc_game_->setStyleSheet(
      label_style(app ? QStringLiteral("rgba(255, 170, 0, 0.4)") : QStringLiteral("rgba(255, 170, 0, 0.9)"), 12, 0, true));
  desc_app_->setStyleSheet(
      label_style(app ? QStringLiteral("rgba(0, 255, 136, 0.9)") : QStringLiteral("rgba(0, 255, 136, 0.4)"), 12, 0, true));
}

// The look changes at once, before the manager has been asked and even if there is none. If the
// manager then announces its mode, sync_clock_mode sets the switch to what was really chosen.
void JobPanel::on_mode_switch_changed(int value) {
  apply_mode_styles(value);
  qCInfo(lc_job_panel).noquote() << QStringLiteral("[JOB_PANEL] Clock mode change requested: %1").arg(value);
  if (clock_mode_manager_) clock_mode_manager_->set_mode(value);
}

// Both numbers are padded with zeros to two digits, so 7 and 5 give "07:05" and the clock keeps
// its form.
void JobPanel::update_clock_time(int /*day*/, int hour, int minute) {
  clock_label->setText(
      QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')));
}

void JobPanel::update_weekday(const QString& weekday) {
  if (weekday.isEmpty()) return;
  // The key is made from the first three letters in lower case: "Monday" gives "ui.days.mon". The
  // name as received is passed along as the fallback text.
  const QString key = QStringLiteral("ui.days.") + weekday.left(3).toLower();
  current_weekday_ = get_tr(key, weekday);
  {
    // Only the copy is written under the lock, so a reader on another thread has to use
    // weekday_copy_ and not current_weekday_. QString is not made for one thread to read while
    // another assigns it.
    std::lock_guard lock(cross_thread_mutex_);
    weekday_copy_ = current_weekday_;
  }
  weekday_label->setText(current_weekday_);
}

void JobPanel::update_clock_status(const QString& status) { clock_status_label->setText(status); }

// ---- Breaks tab ----------------------------------------------------------------------------

QWidget* JobPanel::build_breaks_tab() {
  auto* tab = new QWidget(tab_page_parent(sub_tabs));
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);

  auto* title_row = new QHBoxLayout();
  auto* title_icon = plain_label(u("☕"), tab);
  title_icon->setStyleSheet(QStringLiteral("font-size: 24px; background: transparent;"));
  auto* title = plain_label(tr_("ui.breaks.title", "Przerwy"), tab);
  title->setFont(bold_font(QStringLiteral("Segoe UI"), 16));
  title->setStyleSheet(QStringLiteral("color: #FFD700; background: transparent;"));
  title_row->addWidget(title_icon);
  title_row->addWidget(title);
  title_row->addStretch();
  layout->addLayout(title_row);

  break_clock_note = plain_label(QString(), tab);
  break_clock_note->setWordWrap(true);
  break_clock_note->setStyleSheet(QStringLiteral(
      "color: #FFB347; font-size: 13px; background: rgba(255, 179, 71, 0.1); border: 1px solid rgba(255, 179, 71, 0.4);"
      " border-radius: 8px; padding: 8px;"));
  break_clock_note->hide();
  layout->addWidget(break_clock_note);

  // Hidden until a state with on_break arrives, and hidden again by the first state without it.
  // The skip button sits inside the frame, so it can be seen only during a break.
  break_timer_frame = glass_frame(tab, QStringLiteral("rgba(0, 255, 65, 0.1)"), QStringLiteral("rgba(0, 255, 65, 0.5)"), 2);
  auto* timer_layout = new QVBoxLayout(break_timer_frame);
  break_status_label = plain_label(tr_("ui.breaks.status_active", "☕ PRZERWA AKTYWNA"), break_timer_frame);
  break_status_label->setFont(bold_font(QStringLiteral("Segoe UI"), 14));
  break_status_label->setAlignment(Qt::AlignCenter);
  break_status_label->setStyleSheet(QStringLiteral("color: #00FF41; background: transparent;"));
  break_timer_label = plain_label(QStringLiteral("00:00 / 45:00"), break_timer_frame);
  break_timer_label->setFont(bold_font(QStringLiteral("Consolas"), 32));
  break_timer_label->setAlignment(Qt::AlignCenter);
  break_timer_label->setStyleSheet(QStringLiteral("color: #00FF41; background: transparent;"));
  skip_break_btn = new QPushButton(tr_("ui.breaks.btn_skip", "⏭️ Przewiń czas"), break_timer_frame);
  skip_break_btn->setCursor(Qt::PointingHandCursor);
  skip_break_btn->setStyleSheet(QStringLiteral(
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(0, 150, 255, 0.8),"
      " stop:1 rgba(0, 200, 255, 0.6)); color: white; font-weight: bold; font-size: 13px; border-radius: 8px;"
      " padding: 6px 14px; }"));
  timer_layout->addWidget(break_status_label);
  timer_layout->addWidget(break_timer_label);
  timer_layout->addWidget(skip_break_btn, 0, Qt::AlignRight);
  break_timer_frame->hide();
  layout->addWidget(break_timer_frame);

  auto* req_frame = glass_frame(tab, QStringLiteral("rgba(255, 215, 0, 0.1)"), QStringLiteral("rgba(255, 215, 0, 0.3)"));
  auto* req_layout = new QVBoxLayout(req_frame);
  req_layout->setContentsMargins(15, 10, 15, 10);
  auto* req_title = plain_label(tr_("ui.breaks.requirements_title", "⚠️ Wymagania przerw"), req_frame);
  req_title->setStyleSheet(label_style(QStringLiteral("#FFD700"), 14, 600));
  req_layout->addWidget(req_title);
  auto* req_grid = new QGridLayout();
  since_break_title_ = plain_label(tr_("ui.breaks.since_break", "Od ostatniej przerwy:"), req_frame);
  required_title_ = plain_label(tr_("ui.breaks.required", "Wymagana przerwa:"), req_frame);
  since_break_value = plain_label(QStringLiteral("00:00"), req_frame);
  required_break_value = plain_label(tr_("ui.breaks.not_required", "Brak"), req_frame);
  for (QLabel* l : {since_break_title_, required_title_}) l->setStyleSheet(label_style(QStringLiteral("#CCC"), 14));
  for (QLabel* l : {since_break_value, required_break_value})
    l->setStyleSheet(label_style(QStringLiteral("#00FF41"), 18, 700));
  req_grid->addWidget(since_break_title_, 0, 0);
  req_grid->addWidget(since_break_value, 0, 1, Qt::AlignRight);
  req_grid->addWidget(required_title_, 1, 0);
  req_grid->addWidget(required_break_value, 1, 1, Qt::AlignRight);
  req_layout->addLayout(req_grid);
  layout->addWidget(req_frame);

  auto* controls = glass_frame(tab, QStringLiteral("rgba(0, 180, 255, 0.1)"), QStringLiteral("rgba(0, 180, 255, 0.3)"));
  auto* controls_layout = new QVBoxLayout(controls);
  controls_layout->setContentsMargins(12, 8, 12, 8);
  auto* controls_title = plain_label(tr_("ui.breaks.controls_title", "⚙️ Przerwy i odpoczynki"), controls);
  controls_title->setStyleSheet(label_style(QStringLiteral("#00D4FF"), 14, 600));
  controls_layout->addWidget(controls_title);
  // Creates one captioned row and stores each button through the pointer passed in. The
  // constructor connects the clicks after all tabs exist, so a button added here also needs an
  // entry in its table there.
  auto button_row = [&](const char* key, const char* text, std::initializer_list<std::pair<QPushButton**, const char*>> buttons) {
    auto* row = new QHBoxLayout();
    auto* caption = plain_label(tr_(key, text), controls);
    caption->setStyleSheet(label_style(QStringLiteral("#CCC"), 13));
    row->addWidget(caption);
    row->addStretch();
    for (const auto& [button, label] : buttons) {
      *button = new QPushButton(u(label), controls);
      (*button)->setStyleSheet(break_button_style(true));
      (*button)->setCursor(Qt::PointingHandCursor);
      row->addWidget(*button);
    }
    controls_layout->addLayout(row);
  };
  button_row("ui.breaks.short_breaks", "Przerwy krótkie:", {{&btn_15, "15 min"}, {&btn_30, "30 min"}, {&btn_45, "45 min"}});
  button_row("ui.breaks.daily_rest", "Odpoczynek dzienny:", {{&btn_11h, "11h"}, {&btn_24h, "24h"}});
  button_row("ui.breaks.weekly_rest", "Odpoczynek tygodniowy:", {{&btn_45h, "45h"}});
  stop_break_btn = new QPushButton(tr_("ui.breaks.btn_stop", "⏹️ ZAKOŃCZ PRZERWĘ"), controls);
  stop_break_btn->setStyleSheet(stop_button_style());
  // Shown and hidden by update_breaks together with the timer frame, which is a separate widget
  // and does not carry this button.
  stop_break_btn->hide();
  controls_layout->addWidget(stop_break_btn);
  layout->addWidget(controls);

  auto* info = plain_label(tr_("ui.breaks.info_eu",
                               "💡 EU 561/2006:\n• Po 4.5h jazdy → 45 min przerwy\n• Można podzielić na 15 + 30 min\n"
                               "• Odpoczynek dzienny min. 11h"),
                           tab);
  info->setWordWrap(true);
  info->setStyleSheet(QStringLiteral(
      "color: #AAA; font-size: 13px; background: rgba(255, 255, 255, 0.05); border-radius: 8px; padding: 12px;"));
  layout->addWidget(info);
  layout->addStretch();
  return tab;
}

// The text alone controls the note: an empty one hides it, so the sender needs no second signal to
// take it away.
void JobPanel::show_break_clock_note(const QString& text) {
  set_text_if_changed(break_clock_note, text);
  break_clock_note->setVisible(!text.isEmpty());
}

// Draws one snapshot of the break state on both the breaks tab and the times tab. An empty map is
// taken as no news and leaves everything as it was, unlike in update_job, where it clears the tab.
void JobPanel::update_breaks(const QVariantMap& state) {
  if (state.isEmpty()) return;
  const bool on_break = read_bool(state, QStringLiteral("on_break"));
  const qint64 current_sec = read_count(state, QStringLiteral("current_break_sec"));
  // Whole minutes, rounded down, so a break is complete only when its last minute is full: 2699
  // seconds count as 44 minutes and 2700 as 45.
  const qint64 elapsed_min = current_sec / 60;
  const qint64 required = read_count(state, QStringLiteral("required_break_min"));

  // 1. The running break's timer.
  if (on_break) {
    const qint64 target_min = read_count(state, QStringLiteral("target_break_min"));
    // The target chosen for this break comes first. Without one the required length is used, with
    // 45 passed as the fallback.
    const qint64 timer_target =
        target_min > 0 ? target_min : read_count(state, QStringLiteral("required_break_min"), 45);
    break_timer_frame->show();
    stop_break_btn->show();
    set_text_if_changed(break_timer_label, format_hhmm(current_sec) + QStringLiteral(" / ") + format_hhmm(timer_target * 60));
    // Reaching the target changes only the colour and the caption. The timer goes on counting past
    // it until a state arrives in which on_break is false.
    const bool complete = elapsed_min >= timer_target;
    set_style_if_changed(break_timer_label, QStringLiteral("color: %1; background: transparent;")
                                         .arg(complete ? QStringLiteral("#00FF41") : QStringLiteral("#FFD700")));
    set_text_if_changed(break_status_label, complete ? tr_("ui.breaks.status_complete", "✅ PRZERWA ZAKOŃCZONA")
                                         : tr_("ui.breaks.status_active", "☕ PRZERWA AKTYWNA"));
  } else {
    break_timer_frame->hide();
    stop_break_btn->hide();
  }

  // 2. and 3. Since the last break and the break now required.
  const qint64 since_break = read_count(state, QStringLiteral("since_break_sec"));
  set_text_if_changed(since_break_value, format_hhmm(since_break));
  set_style_if_changed(since_break_value, label_style(since_break_colour(since_break), 14, 700));
  if (required > 0) {
    set_text_if_changed(required_break_value, QString::number(required) + QStringLiteral(" min"));
    set_style_if_changed(required_break_value, label_style(QStringLiteral("#FF4444"), 14, 700));
  } else {
    set_text_if_changed(required_break_value, tr_("breaks_not_required", "Brak"));
    set_style_if_changed(required_break_value, label_style(QStringLiteral("#00FF41"), 14, 700));
  }

  // 4. The limits.
  struct Limit {
    // One row of the table below: the label to fill, the key of its seconds in the state, and the
    // text put after the value. A limit of 0 marks a plain duration without a maximum, which is
    // shown in white and not compared with anything.
    QLabel* label;
    const char* key;
    const char* suffix;
    qint64 warn, limit;
  };
  const Limit limits[] = {
      {daily_drive_value, "daily_drive_sec", " / 09:00", kDailyDriveWarn, kDailyDriveLimit},
      {daily_work_value, "daily_work_sec", " / 13:00", kDailyWorkWarn, kDailyWorkLimit},
      {since_daily_rest_value, "since_daily_rest_sec", "", 0, 0},
      {week_drive_value, "week_drive_sec", " / 56:00", kWeekDriveWarn, kWeekDriveLimit},
      {fortnight_drive_value, "fortnight_drive_sec", " / 90:00", kFortnightWarn, kFortnightLimit},
      {since_weekly_rest_value, "since_weekly_rest_sec", "", 0, 0},
  };
  // The suffixes are fixed texts, while the colours come from the warn and limit constants. If a
  // limit is changed, its suffix has to be changed with it.
  for (const Limit& l : limits) {
    const qint64 value = read_count(state, QString::fromLatin1(l.key));
    set_text_if_changed(l.label, format_hhmm(value) + QString::fromLatin1(l.suffix));
    const QString colour = l.limit > 0 ? limit_colour(value, l.warn, l.limit) : QStringLiteral("#FFFFFF");
    set_style_if_changed(l.label, label_style(colour, 14, 700));
  }

  // 5. The verdict.
  QString verdict;
  QString colour = QStringLiteral("#FF4444");
  // A running break hides all other verdicts, even an exceeded limit, and is shown in yellow. The
  // limits come back into view with the first state after the break.
  if (on_break) {
    // Against the break's own target: a break nothing required yet (a split's 15) has one too.
    const qint64 target_min = read_count(state, QStringLiteral("target_break_min"));
    verdict = u("🛑 ") + tr_("ui.breaks.on_break", "Przerwa") +
              QStringLiteral(": %1/%2 min").arg(elapsed_min).arg(target_min > 0 ? target_min : required);
    colour = QStringLiteral("#FFD700");
  } else {
    // Reaching a limit exactly already counts as exceeding it. The branches below run from the
    // gravest to the mildest, so a driver over both limits sees the daily message, and a required
    // break is named only when no limit has been reached.
    const bool daily = read_count(state, QStringLiteral("daily_drive_sec")) >= kDailyDriveLimit ||
                       read_count(state, QStringLiteral("daily_work_sec")) >= kDailyWorkLimit;
    const bool weekly = read_count(state, QStringLiteral("week_drive_sec")) >= kWeekDriveLimit ||
                        read_count(state, QStringLiteral("fortnight_drive_sec")) >= kFortnightLimit;
    if (daily)
      verdict = u("🚫 ") + tr_("ui.breaks.daily_exceeded", "PRZEKROCZONO LIMIT DZIENNY!");
    else if (weekly)
      verdict = u("🚫 ") + tr_("ui.breaks.weekly_exceeded", "PRZEKROCZONO LIMIT TYGODNIOWY!");
    else if (required > 0)
      verdict = u("⚠️ ") + tr_("ui.breaks.required_warning", "WYMAGANA PRZERWA!");
    else {
      verdict = u("✅ ") + tr_("ui.breaks.compliant", "Zgodny z EU 561/2006");
      colour = QStringLiteral("#00FF41");
    }
  }
  set_text_if_changed(eu_status_label, verdict);
  set_style_if_changed(eu_status_label, label_style(colour, 14, 700) + QStringLiteral(" padding: 5px;"));

  // 6. and 7.
  const QVariantMap buttons = read_map(state, QStringLiteral("button_states"));
  // A state without button data leaves the buttons as they are. Passing the empty map on would
  // apply the defaults and overwrite the last known states.
  if (!buttons.isEmpty()) update_break_button_states(buttons);
  update_daily_report_stats(state);
  // The flag is set before the signal goes out, so a slot that leads back into update_breaks does
  // not cause a second emit. Listeners therefore hear of the first drawn state exactly once.
  if (!state_shown_) {
    state_shown_ = true;
    emit first_state_shown();
  }
}

void JobPanel::update_break_button_states(const QVariantMap& states) {
  // Each button has its key and the value used if the key is absent: 15 and 45 minutes are then
  // enabled and 30 is not. The rest buttons for 11, 24 and 45 hours are not in the table and
  // remain enabled as built.
  const std::pair<QPushButton*, std::pair<const char*, bool>> rows[] = {
      {btn_15, {"btn_15_enabled", true}}, {btn_30, {"btn_30_enabled", false}}, {btn_45, {"btn_45_enabled", true}}};
  for (const auto& [button, key_default] : rows) {
    const bool enabled = read_bool(states, QString::fromLatin1(key_default.first), key_default.second);
    button->setEnabled(enabled);
    // The style is chosen along with the enabled state, because the button's own sheet sets its
    // look and has to be exchanged for the disabled one.
    set_style_if_changed(button, break_button_style(enabled));
  }
}

// An empty function is allowed: on_skip_clicked tests for it and treats it as no state available.
void JobPanel::set_break_state_source(BreakStateSource source) { break_state_source_ = std::move(source); }

// Works out the minutes still missing from the current break and asks for them to be skipped. The
// state is read anew, not taken from the labels, because the break may have moved on or ended
// since the last update_breaks. Without a state or without a break only a warning is logged.
void JobPanel::on_skip_clicked() {
  QString error;
  const std::optional<QVariantMap> state = break_state_source_ ? break_state_source_(&error) : std::nullopt;
  if (!state) {
    qCWarning(lc_job_panel).noquote() << "[JOB_PANEL] Error reading break state for skip: " +
                                             (error.isEmpty() ? QStringLiteral("no break recorder") : error);
    return;
  }
  if (!read_bool(*state, QStringLiteral("on_break"))) {
    qCWarning(lc_job_panel).noquote() << "[JOB_PANEL] Skip break clicked but no break is active";
    return;
  }
  const qint64 target = read_count(*state, QStringLiteral("target_break_min"), 45);
  // Elapsed time is rounded down, so the rest is rounded up and the skip does not fall short. With
  // a target of 45 and 1530 seconds passed, 25 minutes count as elapsed and 20 are requested,
  // although 19.5 would be enough.
  const qint64 elapsed = read_count(*state, QStringLiteral("current_break_sec")) / 60;
  // At least one minute is requested, even if the target has already been reached and the
  // difference is zero or negative.
  const int remaining = static_cast<int>(std::max<qint64>(1, target - elapsed));
  qCInfo(lc_job_panel).noquote() << QStringLiteral("[JOB_PANEL] Skip break: %1 min remaining").arg(remaining);
  emit skip_break_requested(remaining);
}

// ---- Reports tab ---------------------------------------------------------------------------

void JobPanel::set_report_managers(JobReportManager* job_reports, DailyReportManager* daily_reports,
                                   ReportExporter* exporter) {
  // The day card's exports use them too.
  job_reports_ = job_reports;
  daily_reports_ = daily_reports;
  exporter_ = exporter;
  // The history list gets the same three objects as the day card, so both work from the same
  // reports.
  report_history->set_report_managers(job_reports, daily_reports, exporter);
}

void JobPanel::refresh_reports_history() { report_history->refresh_reports_history(); }

// Closes the day's break total: it goes into the report and is then set to zero for the next day.
// The order is essential, and a second call straight after the first passes a total of 0, so call
// it once for each day.
QVariantMap JobPanel::generate_daily_report(const QVariantMap& state) {
  const QVariantMap report = report_history->generate_daily_report(state, _total_breaks_today_sec);
  _total_breaks_today_sec = 0;
  return report;
}

void JobPanel::_open_job_report(const QVariantMap& report) {
  // Widgets may be used only on the thread they belong to. A call from elsewhere is queued to the
  // panel's thread and runs this method again there, while the caller returns at once without
  // waiting for the dialog.
  if (QThread::currentThread() != thread()) {
    // The report is captured by value because the caller's map may be gone when the queued call
    // runs. With the panel as context object, Qt drops the call if the panel is destroyed first.
    QMetaObject::invokeMethod(this, [this, report] { _open_job_report(report); }, Qt::QueuedConnection);
    return;
  }
  // The dialog lives on the stack, and exec returns only after it is closed. Events are still
  // handled meanwhile, so job and break updates can reach the panel while the report is open.
  JobReportDialog dialog(report, this);
  dialog.exec();
}

// ---- Assistant tab -------------------------------------------------------------------------

void JobPanel::add_ai_suggestion(const Suggestion& suggestion) { assistant_tab->add_ai_suggestion(suggestion); }

void JobPanel::remove_ai_suggestion(const QString& suggestion_id) { assistant_tab->remove_ai_suggestion(suggestion_id); }

void JobPanel::update_ai_status(bool active) { assistant_tab->update_ai_status(active); }

}  // namespace halv
