/*
 * Drives a form that composes a delivery job and passes it on as a creation request, a clipboard
 * entry or an entry in a dispatch list. The panel owns the logic object, which reads and writes
 * the panel's widgets directly; the scanned cities, companies and cargoes live in the panel and
 * are shared by both. Loading a save emits scan_requested, and update_data() takes in a scan
 * result and fills the form. Work outside the form is requested through signals. Distances need a
 * save editor and the list buttons need a dispatch manager, both set from outside.
 */
#include "ui/admin/job_creator_panel.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QTimer>

#include "app/jobcreator/job_creator_service.h"
#include "app/logging.h"
#include "app/notifications.h"
#include "app/translations.h"

namespace halv {

namespace {

Q_LOGGING_CATEGORY(lc_job_creator, "ui.admin.job_creator")

QString entry_text(const FolderEntry& e) {
  // The time is in seconds since the epoch and is shown in local time.
  return e.name + " (" + QDateTime::fromSecsSinceEpoch(e.time).toString("yyyy-MM-dd HH:mm") + ")";
}

QStringList sorted(QStringList list) {
  std::sort(list.begin(), list.end());  // by code point, upper case first
  return list;
}

// A missing value or one that is no list gives an empty result, so absent scan keys need no check
// of their own.
QStringList texts(const QVariant& value) {
  QStringList out;
  for (const QVariant& v : value.toList()) out << v.toString();
  return out;
}

// Gives 0 to count - 1. The count must be above zero, which the callers test first.
int pick(int count) { return QRandomGenerator::global()->bounded(count); }

// Any character that is not a letter starts a new word, digits included: "abc12DE" becomes
// "Abc12De".
QString title_case(QString text) {
  bool after_letter = false;
  for (QChar& c : text) {
    if (c.isLetter()) {
      c = after_letter ? c.toLower() : c.toUpper();
      after_letter = true;
    } else {
      after_letter = false;
    }
  }
  return text;
}

// Editable combos take their first item as current text when filled from empty.
void fill(QComboBox* combo, const QStringList& items) {
  combo->clear();
  combo->addItems(items);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Form logic.

QString JobCreatorLogic::base_trailer_text() const {
  // Cuts the text at the first bracket, so a note added by an earlier update is replaced and not
  // stacked: "Przyczepa: Krone (12)" gives "Przyczepa: Krone". Text without a bracket is returned
  // whole, trimmed.
  const QString text = panel->trailer_info_label->text();
  const int bracket = text.indexOf('(');
  return (bracket < 0 ? text : text.left(bracket)).trimmed();
}

// Merges the companies of every city. The set removes duplicates but has no order, hence the sort.
QStringList JobCreatorLogic::all_companies() const {
  QSet<QString> all;
  for (const QStringList& list : panel->city_companies_map) all.unite(QSet<QString>(list.begin(), list.end()));
  return sorted(QStringList(all.begin(), all.end()));
}

// Rebuilds the cargo combo and the note behind the trailer name from the job type and the scan
// data. It reads the trailer label as well as writing it, so the label must hold the current
// trailer before the call.
void JobCreatorLogic::update_cargo_list() {
  QComboBox* combo = panel->cargo_combo;
  combo->clear();
  QLabel* trailer = panel->trailer_info_label;
  if (panel->radio_cargo->isChecked()) {
    // With known compatible cargoes the list is limited to them, and the note gives their number.
    if (!panel->compatible_cargoes.isEmpty()) {
      combo->addItems(panel->compatible_cargoes);
      trailer->setText(base_trailer_text() + get_tr(QStringLiteral("job_creator_texts.compatible"),
                                                    QString::fromUtf8(" (Kompatybilne ładunki: %1)"))
                                                 .arg(panel->compatible_cargoes.size()));
    } else {
      combo->addItems(panel->all_cargoes);
      // Tells "no trailer" from "trailer without compatibility data" by the text that
      // update_data() put in the label. Both cases offer the full cargo list.
      if (trailer->text().contains("Brak przyczepy")) {
        trailer->setText(get_tr(QStringLiteral("job_creator_texts.no_trailer"),
                                QString::fromUtf8("Brak przyczepy - wszystkie ładunki (może powodować błędy)")));
      } else {
        trailer->setText(base_trailer_text() +
                         get_tr(QStringLiteral("job_creator_texts.no_compatibility"),
                                QString::fromUtf8(" (Brak danych o kompatybilności - pokazano wszystkie)")));
      }
    }
  } else {
    combo->addItems(panel->all_cargoes);
    // Other job types don't depend on the trailer, so the note from cargo mode is removed and the
    // trailer name stays.
    if (trailer->text().contains("Przyczepa:")) trailer->setText(base_trailer_text());
  }
}

// Refills the source companies for the city. An exact key is tried first, then one that differs in
// case, so a typed "berlin" finds "Berlin". A city without companies offers those of all cities.
void JobCreatorLogic::on_source_city_changed(const QString& city) {
  if (city.isEmpty()) return;
  QStringList companies = panel->city_companies_map.value(city);
  if (companies.isEmpty()) {
    for (auto it = panel->city_companies_map.begin(); it != panel->city_companies_map.end(); ++it) {
      if (it.key().toLower() == city.toLower()) {
        companies = it.value();
        break;
      }
    }
  }
  fill(panel->source_company_combo, companies.isEmpty() ? all_companies() : sorted(companies));
}

// The city must match a key exactly; otherwise the companies of all cities are offered.
void JobCreatorLogic::on_dest_city_changed(const QString& city) {
  const QStringList companies = panel->city_companies_map.value(city);
  fill(panel->dest_company_combo, companies.isEmpty() ? all_companies() : sorted(companies));
}

// Refills both company combos from the current city texts. Filling clears a combo, so a company
// chosen earlier is lost.
void JobCreatorLogic::update_company_combos() {
  for (auto [city, combo] : {std::pair{panel->source_combo, panel->source_company_combo},
                             std::pair{panel->dest_combo, panel->dest_company_combo}}) {
    const QStringList companies = panel->city_companies_map.value(city->currentText());
    fill(combo, companies.isEmpty() ? all_companies() : sorted(companies));
  }
}

// Sets the distance line and current_distance together, and create_job() later sends the latter.
// Call it after the cities and companies have their final values.
void JobCreatorLogic::update_distance() {
  const QString source = panel->source_combo->currentText();
  const QString source_company = panel->source_company_combo->currentText();
  const QString dest = panel->dest_combo->currentText();
  const QString dest_company = panel->dest_company_combo->currentText();
  if (!panel->save_editor || source.isEmpty() || source_company.isEmpty() || dest.isEmpty() || dest_company.isEmpty()) {
    panel->distance_label->setText(
        get_tr(QStringLiteral("job_creator_texts.distance_none"), QStringLiteral("Dystans: -")));
    // Zero stands for both an incomplete form and a route whose distance can't be calculated; the
    // label tells the two apart.
    current_distance = 0;
    return;
  }
  const auto distance = panel->save_editor->calculate_job_distance(source, source_company, dest, dest_company);
  if (!distance) {
    panel->distance_label->setText(
        get_tr(QStringLiteral("job_creator_texts.distance_unknown"), QStringLiteral("Dystans: nieznany")));
    current_distance = 0;
    return;
  }
  // The label shows whole kilometres. In the default rounding mode halves go to the even number,
  // so 412.5 shows as 412 and 413.5 as 414. current_distance is set from the calculated value, not
  // from the rounded one.
  panel->distance_label->setText(get_tr(QStringLiteral("job_creator_texts.distance"), QStringLiteral("Dystans: %1 km"))
                                     .arg(static_cast<qint64>(std::nearbyint(*distance))));
  current_distance = *distance;
}

// Prefers a complete route from the service. Without one it picks at random from what the combos
// and cargo lists hold, skipping the parts that have nothing to choose from.
void JobCreatorLogic::generate_random_route() {
  if (const auto route = get_job_creator_service().get_random_route()) {
    qCInfo(lc_job_creator).noquote() << "[JobCreator] Generated random route: " + describe_route(*route);
    // Each city is set before its company, because refilling the companies for a city would
    // overwrite a company set earlier.
    panel->source_combo->setCurrentText(route->source_city);
    panel->source_company_combo->setCurrentText(route->source_company);
    panel->dest_combo->setCurrentText(route->dest_city);
    panel->dest_company_combo->setCurrentText(route->dest_company);
    panel->cargo_combo->setCurrentText(route->cargo);
    update_distance();
    return;
  }
  if (panel->source_combo->count() > 0) {
    const int i = pick(panel->source_combo->count());
    panel->source_combo->setCurrentIndex(i);
    // Called directly because setCurrentIndex() signals nothing when the index stays the same. The
    // company list must belong to this city before a company is picked from it.
    on_source_city_changed(panel->source_combo->itemText(i));
  }
  if (panel->source_company_combo->count() > 0) panel->source_company_combo->setCurrentIndex(pick(panel->source_company_combo->count()));
  // The destination must differ from the source, which takes at least two cities. With A, B and C
  // in the list and B as source, the pick is between A and C.
  if (panel->dest_combo->count() > 1) {
    QStringList others;
    for (int i = 0; i < panel->dest_combo->count(); ++i) {
      if (panel->dest_combo->itemText(i) != panel->source_combo->currentText()) others << panel->dest_combo->itemText(i);
    }
    if (!others.isEmpty()) {
      const QString city = others.at(pick(others.size()));
      panel->dest_combo->setCurrentText(city);
      on_dest_city_changed(city);
    }
  }
  if (panel->dest_company_combo->count() > 0) panel->dest_company_combo->setCurrentIndex(pick(panel->dest_company_combo->count()));
  QString cargo;
  // Follows the same choice as update_cargo_list(): compatible cargoes in cargo mode when there
  // are some, otherwise the full list.
  if (panel->radio_cargo->isChecked() && !panel->compatible_cargoes.isEmpty()) {
    cargo = panel->compatible_cargoes.at(pick(panel->compatible_cargoes.size()));
  } else if (!panel->all_cargoes.isEmpty()) {
    cargo = panel->all_cargoes.at(pick(panel->all_cargoes.size()));
  } else {
    return;
  }
  // Selects the item when the combo has it; otherwise the name is set as text.
  const int index = panel->cargo_combo->findText(cargo, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) {
    panel->cargo_combo->setCurrentIndex(index);
  } else {
    panel->cargo_combo->setCurrentText(cargo);
  }
  update_distance();
}

// Depends on the order of the items in the combo, and load_job_data() maps the values back by the
// same positions. Index 0 and no selection both give "normal".
QString JobCreatorLogic::urgency_value() const {
  switch (panel->urgency_combo->currentIndex()) {
    case 1: return "high";
    case 2: return "urgent";
    default: return "normal";
  }
}

// Builds the request for create_job_requested, or gives nothing when one of the five text fields
// is empty. An unknown distance does not stop it and goes out as 0.
std::optional<QVariantMap> JobCreatorLogic::create_job() {
  for (QComboBox* combo : {panel->source_combo, panel->dest_combo, panel->cargo_combo, panel->source_company_combo,
                           panel->dest_company_combo}) {
    if (combo->currentText().isEmpty()) return std::nullopt;
  }
  // Stays an invalid QVariant when no save is selected. With the folder "/saves/1" it becomes
  // "/saves/1/game.sii".
  QVariant save_path;
  const QString folder = panel->save_combo->currentIndex() >= 0 ? panel->save_combo->currentData().toString() : QString();
  if (!folder.isEmpty()) save_path = QDir(folder).filePath("game.sii");
  return QVariantMap{{"source", panel->source_combo->currentText()},
                     {"source_company", panel->source_company_combo->currentText()},
                     {"dest", panel->dest_combo->currentText()},
                     {"dest_company", panel->dest_company_combo->currentText()},
                     {"cargo", panel->cargo_combo->currentText()},
                     {"job_type", panel->radio_freight->isChecked() ? "freight" : "cargo"},
                     {"is_active", panel->radio_active->isChecked()},
                     {"urgency", urgency_value()},
                     {"distance", current_distance},
                     {"save_path", save_path}};
}

// Takes the same form fields as create_job(), but without distance and save path, and does not
// refuse empty ones.
DispatcherJobData JobCreatorLogic::get_job_data_for_dispatch() const {
  return make_dispatcher_job(panel->source_combo->currentText(), panel->source_company_combo->currentText(),
                             panel->dest_combo->currentText(), panel->dest_company_combo->currentText(),
                             panel->cargo_combo->currentText(), panel->radio_freight->isChecked() ? "freight" : "cargo",
                             panel->radio_active->isChecked(), urgency_value());
}

// Fills the form from a pasted job or one from a dispatch list. Text fields that are missing or
// empty leave their combo as it is.
void JobCreatorLogic::load_job_data(const DispatcherJobData& job) {
  // The job type goes first because update_cargo_list() clears the cargo combo: a refill after the
  // cargo was set would lose it. A type other than "cargo" selects freight.
  if (job_text(job, "job_type") == "cargo") {
    panel->radio_cargo->setChecked(true);
  } else {
    panel->radio_freight->setChecked(true);
  }
  const auto active = job.find("is_active");
  // The type is tested before the value is read, so text or a number under this key is ignored.
  if (active != job.end() && active->is_boolean() && active->get<bool>()) panel->radio_active->setChecked(true);
  // Sets the text even when the list lacks it, which an editable combo accepts.
  auto take_text = [&](QComboBox* combo, const char* key) {
    const QString value = job_text(job, key);
    if (!value.isEmpty()) combo->setCurrentText(value);
  };
  // Selects existing items only. A company that is not in the list leaves the current selection in
  // place.
  auto take_item = [&](QComboBox* combo, const char* key) {
    const QString value = job_text(job, key);
    if (value.isEmpty()) return;
    const int index = combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) combo->setCurrentIndex(index);
  };
  // City before company again: take_item() can find the company only in a list that already
  // belongs to the city.
  take_text(panel->source_combo, "source_city");
  take_item(panel->source_company_combo, "source_company");
  take_text(panel->dest_combo, "dest_city");
  take_item(panel->dest_company_combo, "dest_company");
  take_text(panel->cargo_combo, "cargo");
  const QString urgency = job_text(job, "urgency");
  // An unknown or missing urgency falls back to index 0, "normal".
  panel->urgency_combo->setCurrentIndex(urgency == "high" ? 1 : urgency == "urgent" ? 2 : 0);
  update_distance();
}

void JobCreatorLogic::copy_to_clipboard() {
  const DispatcherJobData job = get_job_data_for_dispatch();
  if (ClipboardManager::copy_dispatcher(job)) {
    get_notifications().show_success(
        get_tr(QStringLiteral("job_creator_texts.copied"), QString::fromUtf8("Zlecenie skopiowane do schowka!")));
    qCInfo(lc_job_creator).noquote() << "[JobCreator] Copied job to clipboard: " +
                                            logged_text(job_text(job, "source_city")) + QString::fromUtf8(" → ") +
                                            logged_text(job_text(job, "dest_city"));
  } else {
    get_notifications().show_error(
        get_tr(QStringLiteral("job_creator_texts.copy_error"), QString::fromUtf8("Błąd kopiowania do schowka")));
  }
}

// Without a valid job in the clipboard the form stays untouched and a warning is shown.
void JobCreatorLogic::paste_from_clipboard() {
  const auto job = ClipboardManager::paste_dispatcher();
  if (!job) {
    get_notifications().show_warning(get_tr(QStringLiteral("job_creator_texts.paste_none"),
                                            QString::fromUtf8("Brak poprawnych danych zlecenia w schowku")));
    return;
  }
  load_job_data(*job);
  get_notifications().show_success(
      get_tr(QStringLiteral("job_creator_texts.pasted"), QString::fromUtf8("Zlecenie wklejone ze schowka!")));
  qCInfo(lc_job_creator).noquote() << "[JobCreator] Pasted job from clipboard: " +
                                          logged_text(job_text(*job, "source_city")) + QString::fromUtf8(" → ") +
                                          logged_text(job_text(*job, "dest_city"));
}

// ---------------------------------------------------------------------------------------------
// The page.

JobCreatorPanel::JobCreatorPanel(QWidget* parent) : QWidget(parent) {
  // The logic object gets the panel while its widgets are not yet built, so its methods must not
  // be called before setup_ui() has run.
  logic = std::make_unique<JobCreatorLogic>(this);
  JobCreatorUIBuilder::setup_ui(this);
  // With this as context, the connection ends when the panel is destroyed.
  connect(&get_language_manager(), &LanguageManager::language_changed, this, [this] { retranslate(); });
  qCInfo(lc_job_creator).noquote() << "[JobCreator] Language change signal connected";
}

// Destroying the unique_ptr needs the full JobCreatorLogic type, which is known here.
JobCreatorPanel::~JobCreatorPanel() = default;

void JobCreatorPanel::set_status(const QString& text, StatusLook look) {
  scan_status->setText(text);
  scan_status->setStyleSheet(JobCreatorUIBuilder::status_style(look));
}

// Turns an internal trailer id into a readable name. "/def/trailer/krone_cool.sii" gives "Krone
// Cool" and "trailer.cool_liner" gives "Cool Liner"; an id without slash or dot is returned
// unchanged. The slash is tested first because a path may also contain a dot.
QString JobCreatorPanel::trailer_display_name(const QString& trailer) {
  QString name;
  if (trailer.contains('/')) {
    name = trailer.section('/', -1);
    if (name.endsWith(".sii")) name.chop(4);
  } else if (trailer.contains('.')) {
    name = trailer.section('.', -1);
  } else {
    return trailer;
  }
  return title_case(name.replace('_', ' '));
}

// Replaces the scan data and refills the form from it. It also enables the scan button that
// on_load_save_clicked() disabled.
void JobCreatorPanel::update_data(const QVariantMap& scan) {
  // The cities may come as a map or as a list. Converting to the wrong kind gives an empty
  // container, so the sum is the size of the one that was sent.
  qCInfo(lc_job_creator).noquote() << QStringLiteral("[JobCreator] Updating data with %1 cities, %2 cargoes")
                                          .arg(scan.value("cities").toMap().size() + scan.value("cities").toList().size())
                                          .arg(scan.value("cargoes").toList().size());
  scan_btn->setEnabled(true);
  set_status(get_tr(QStringLiteral("job_creator_texts.loaded"), QString::fromUtf8("✅ Dane załadowane")),
             StatusLook::Loaded);
  city_companies_map.clear();
  const QVariantMap companies = scan.value("city_companies").toMap();
  for (auto it = companies.begin(); it != companies.end(); ++it) city_companies_map.insert(it.key(), texts(it.value()));
  all_cargoes = sorted(texts(scan.value("cargoes")));
  compatible_cargoes = sorted(texts(scan.value("compatible_cargoes")));
  {
    // Without the blockers each refill and selection would run the connected handlers on a
    // half-filled form. They end with this block, before the company lists are filled below.
    const QSignalBlocker b1(source_combo), b2(dest_combo), b3(radio_cargo), b4(radio_freight);
    const QStringList cities = sorted(city_companies_map.keys());
    fill(source_combo, cities);
    fill(dest_combo, cities);
    // The player's city is taken from either of two keys. A city that is not in the list leaves
    // the first one selected.
    QString player_city = scan.value("current_city").toString();
    if (player_city.isEmpty()) player_city = scan.value("player_pos").toMap().value("city").toString();
    if (cities.contains(player_city)) source_combo->setCurrentText(player_city);
    QString trailer = scan.value("trailer").toString();
    if (trailer.isEmpty()) trailer = scan.value("player_trailer").toString();
    if (!trailer.isEmpty()) {
      // Writes the plain name without a note, which update_cargo_list() then extends.
      trailer_info_label->setText("Przyczepa: " + trailer_display_name(trailer));
      radio_cargo->setChecked(true);
    } else {
      trailer_info_label->setText("Brak przyczepy");
      radio_freight->setChecked(true);
    }
    // Must follow the label and the radio buttons, since it reads both, and is called directly
    // because their signals are blocked.
    logic->update_cargo_list();
  }
  // The city signals were blocked, so the companies are filled here for the cities now shown.
  if (!source_combo->currentText().isEmpty()) logic->on_source_city_changed(source_combo->currentText());
  if (!dest_combo->currentText().isEmpty()) logic->on_dest_city_changed(dest_combo->currentText());
  create_btn->setEnabled(true);
}

// The panel does not create the editor, so it must stay valid while set. With null, the distance
// line shows no distance.
void JobCreatorPanel::set_save_editor(SaveEditor* editor) {
  save_editor = editor;
  qCInfo(lc_job_creator).noquote() << "[JobCreatorPanel] Save editor set";
}

// Refreshes the lists at once. A null manager leaves the combo as it was and makes the list
// buttons do nothing.
void JobCreatorPanel::set_dispatch_manager(DispatchListManager* manager) {
  dispatch_manager = manager;
  qCInfo(lc_job_creator).noquote() << "[JobCreatorPanel] Dispatch manager set";
  refresh_dispatch_list();
}

// Refills without signals, then reports the first profile once after 100 ms. With the 50 ms in
// on_profile_changed() the request leaves about 150 ms after the refill.
void JobCreatorPanel::update_profiles(const QList<FolderEntry>& entries) {
  {
    const QSignalBlocker block(profile_combo);
    profile_combo->clear();
    for (const FolderEntry& e : entries) profile_combo->addItem(entry_text(e), e.path);
  }
  if (profile_combo->count() > 0) QTimer::singleShot(100, this, [this] { on_profile_changed(0); });
}

void JobCreatorPanel::on_profile_changed(int index) {
  // An empty combo reports index -1, and a delayed call may find fewer items than before.
  if (index < 0 || index >= profile_combo->count()) return;
  const QString path = profile_combo->itemData(index).toString();
  if (path.isEmpty()) return;
  // The path is copied into the timer, so the request stays the same if the combo is refilled in
  // the meantime.
  QTimer::singleShot(50, this, [this, path] { emit profile_changed_requested(path); });
}

void JobCreatorPanel::update_saves(const QList<FolderEntry>& entries) {
  save_combo->clear();
  for (const FolderEntry& e : entries) save_combo->addItem(entry_text(e), e.path);
  if (save_combo->count() > 0) save_combo->setCurrentIndex(0);
}

// Checks that a save is chosen and its file exists before it asks for a scan. Both failures return
// with the button still enabled, so another save can be tried.
void JobCreatorPanel::on_load_save_clicked() {
  const QString folder = save_combo->currentData().toString();
  if (folder.isEmpty()) {
    set_status(get_tr(QStringLiteral("job_creator_texts.no_save"), QString::fromUtf8("❌ Nie wybrano pliku zapisu")),
               StatusLook::Error);
    return;
  }
  const QString path = QDir(folder).filePath("game.sii");
  if (!QFileInfo(path).isFile()) {
    set_status(
        get_tr(QStringLiteral("job_creator_texts.save_missing"), QString::fromUtf8("❌ Plik zapisu nie istnieje")),
        StatusLook::Error);
    return;
  }
  selected_save_path = path;
  // Prevents a second request during a scan; update_data() enables the button again.
  scan_btn->setEnabled(false);
  set_status(get_tr(QStringLiteral("job_creator_texts.loading"), QString::fromUtf8("⏳ Ładowanie...")),
             StatusLook::Loading);
  emit scan_requested(path);
}

// Clearing the combo drops the selection, so callers that want a list selected call
// _select_dispatch() afterwards.
void JobCreatorPanel::refresh_dispatch_list() {
  if (!dispatch_manager) return;
  dispatch_combo->clear();
  // This entry has no id, and the buttons read an empty id as "no list chosen".
  dispatch_combo->addItem(
      get_tr(QStringLiteral("job_creator_texts.choose_list"), QString::fromUtf8("-- Wybierz listę --")), QVariant());
  for (const DispatchList& list : dispatch_manager->list_dispatch_lists()) {
    dispatch_combo->addItem(get_tr(QStringLiteral("job_creator_texts.list_item"), QString::fromUtf8("%1 (%2 zleceń)"))
                                .arg(list.name)
                                .arg(list.jobs.size()),
                            list.unique_id);
  }
}

// A set ask_list_name replaces the dialog. An empty result means cancelled or left blank, and
// callers stop on both.
QString JobCreatorPanel::prompt_list_name() {
  if (ask_list_name) return ask_list_name();
  bool ok = false;
  const QString name = QInputDialog::getText(
      this, get_tr(QStringLiteral("job_creator_texts.new_list"), QString::fromUtf8("Nowa Lista Zleceń")),
      get_tr(QStringLiteral("job_creator_texts.list_name"), "Nazwa listy:"), QLineEdit::Normal, QString(), &ok);
  return ok ? name : QString();
}

void JobCreatorPanel::on_save_dispatch_clicked() {
  if (!dispatch_manager) return;
  const DispatcherJobData job = logic->get_job_data_for_dispatch();
  const QString id = dispatch_combo->currentData().toString();
  if (!id.isEmpty()) {
    // The list is loaded anew by its id, extended and written back whole. If loading or writing
    // fails, the combo keeps its state.
    auto list = dispatch_manager->load_dispatch_list(id);
    if (!list) return;
    list->add_job(job);
    if (!dispatch_manager->save_dispatch_list(*list)) {
      qCWarning(lc_job_creator).noquote() << "[JobCreator] Error saving to dispatch list: the list could not be written";
      return;
    }
    qCInfo(lc_job_creator).noquote() << "[JobCreator] Saved job to dispatch list: " + list->name;
    // The refresh updates the job count in the entry but loses the selection, so the list is
    // selected again by id.
    refresh_dispatch_list();
    _select_dispatch(list->unique_id);
    return;
  }
  const QString name = prompt_list_name();
  if (name.isEmpty()) return;
  DispatchList list(name);
  if (!dispatch_manager->save_dispatch_list(list)) {
    qCWarning(lc_job_creator).noquote() << "[JobCreator] Error saving to dispatch list: the list could not be written";
    return;
  }
  const QString new_id = list.unique_id;
  QTimer::singleShot(100, this, [this] { refresh_dispatch_list(); });
  // Must run after the refresh at 100 ms, because the new id is in the combo only from then on.
  // The id is copied since the local list is gone by that time.
  QTimer::singleShot(150, this, [this, new_id] { _select_dispatch(new_id); });
}

// Loads the first job of the chosen list into the form.
void JobCreatorPanel::on_load_dispatch_clicked() {
  if (!dispatch_manager) return;
  const QString id = dispatch_combo->currentData().toString();
  if (id.isEmpty()) return;
  const auto list = dispatch_manager->load_dispatch_list(id);
  // front() must not be called on an empty list.
  if (!list || list->jobs.empty()) return;
  logic->load_job_data(list->jobs.front());
}

void JobCreatorPanel::on_new_dispatch_clicked() {
  const QString name = prompt_list_name();
  if (name.isEmpty() || !dispatch_manager) return;
  DispatchList list(name);
  if (!dispatch_manager->save_dispatch_list(list)) return;
  refresh_dispatch_list();
  _select_dispatch(list.unique_id);
}

// Finds the entry by id, as list names need not be unique. If the id is absent, the selection
// stays as it is.
void JobCreatorPanel::_select_dispatch(const QString& unique_id) {
  for (int i = 0; i < dispatch_combo->count(); ++i) {
    if (dispatch_combo->itemData(i).toString() == unique_id) {
      dispatch_combo->setCurrentIndex(i);
      return;
    }
  }
}

// An incomplete form emits nothing.
void JobCreatorPanel::on_create_clicked() {
  if (const auto request = logic->create_job()) emit create_job_requested(*request);
}

void JobCreatorPanel::_on_filter_changed(bool checked) {
  if (checked) {
    qCInfo(lc_job_creator).noquote() << "[JobCreator] Filter 'Tylko nieodkryte' enabled (placeholder)";
  } else {
    qCInfo(lc_job_creator).noquote() << "[JobCreator] Filter 'Tylko nieodkryte' disabled";
    logic->update_cargo_list();
  }
}

void JobCreatorPanel::retranslate() {
  JobCreatorUIBuilder::retranslate_ui(this);
  logic->update_distance();  // the distance line is composed, not set by the builder
  qCInfo(lc_job_creator).noquote() << "[JobCreator] UI retranslated";
}

}  // namespace halv
