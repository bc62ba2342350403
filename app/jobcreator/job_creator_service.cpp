/*
 * Finds routes between scanned cities, prices a job and decides when a quick save opens the
 * dispatcher. load_game_data fills the city, company and cargo lists, and the save editor measures
 * distances, so both must be in place before a search finds a route. A search keeps the pairs
 * within a distance range, then those of the preferred length; get_random_route draws one of them
 * and get_suggested_routes keeps the shortest few. Job creation validates first, fills in a
 * missing income next and asks for the write last. Random choices go through pick(), whose source
 * the constructor can replace for repeatable results.
 */
#include "app/jobcreator/job_creator_service.h"

#include <algorithm>
#include <cmath>

#include <QLoggingCategory>
#include <QRandomGenerator>

#include "app/notifications.h"
#include "app/settings_manager.h"

namespace halv {

namespace {

Q_LOGGING_CATEGORY(lc_service, "app.jobcreator.service")

QStringList as_texts(const QVariant& value) {
  // A missing value gives an empty list, since toList() then returns one: a scan without that key
  // loads as having no entries.
  QStringList out;
  for (const QVariant& v : value.toList()) out << v.toString();
  return out;
}

}  // namespace

QString describe_route(const RouteCandidate& r) {
  // The arguments are placed in one pass, so a name that itself holds "%1" is not filled in again.
  return QStringLiteral("%1 (%2) -> %3 (%4), %5 km, %6")
      .arg(r.source_city, r.source_company, r.dest_city, r.dest_company, format_number(r.distance), r.cargo);
}

JobCreatorService::JobCreatorService(RandomInt random) : random_(std::move(random)) {}

int JobCreatorService::pick(int low, int high) const {
  if (random_) return random_(low, high);
  // bounded() excludes its upper end, hence the + 1: pick(-10, 10) asks for bounded(-10, 11).
  // `high` must not be below `low`, which is why callers test a list for emptiness before picking
  // from 0 to size - 1.
  return QRandomGenerator::global()->bounded(low, high + 1);
}

void JobCreatorService::load_game_data(const QVariantMap& scan) {
  cities_data = scan.value("cities").toMap().keys();
  // The companies are inserted city by city, so those of an earlier scan must go first; the other
  // two lists are replaced whole.
  companies_data.clear();
  const QVariantMap companies = scan.value("city_companies").toMap();
  for (auto it = companies.begin(); it != companies.end(); ++it) companies_data.insert(it.key(), as_texts(it.value()));
  cargoes_data = as_texts(scan.value("cargoes"));
  qCInfo(lc_service).noquote() << QStringLiteral("Loaded: %1 cities, %2 cargoes").arg(cities_data.size()).arg(cargoes_data.size());
}

ValidationResult JobCreatorService::validate_job(const QVariantMap& job) const {
  return JobDataValidator::validate_job_data(job);
}

// The ferry price is added after the urgency multiplier, so urgency does not raise it, but the
// random spread of up to 10% either way covers both. 400 km at urgency 1 with a 50 ferry: 400 *
// 1.5 = 600, * 1.1 = 660, + 50 = 710; a spread of 5 gives 745.5, cut to 745. The result is at
// least 100, even for a distance of 0.
int JobCreatorService::calculate_income(const QVariantMap& job) const {
  const double base = job.value("distance", 0).toDouble() * 1.5;
  const QVariant urgency = job.value("urgency", 0);
  double multiplier = 1.0;
  // Compared as text, so that the number 1 and the text "1" get the same multiplier; other values
  // keep 1.0.
  if (urgency.toString() == "1") multiplier = 1.1;
  if (urgency.toString() == "2") multiplier = 1.2;
  double total = std::trunc(base * multiplier) + job.value("ferry_price", 0).toDouble();
  const int spread = pick(-10, 10);
  total = std::trunc(total * (1 + spread / 100.0));
  return std::max(100, static_cast<int>(total));
}

std::vector<RouteCandidate> JobCreatorService::get_routes_by_distance(double min_distance, double max_distance) const {
  std::vector<RouteCandidate> routes;
  if (!save_editor) {
    qCWarning(lc_service).noquote() << "No save editor set";
    return routes;
  }
  // Each ordered pair is measured, as A to B may differ from B to A: three cities with companies
  // cost six calls to the save editor.
  for (const QString& source : cities_data) {
    const QStringList from = companies_data.value(source);
    if (from.isEmpty()) continue;
    for (const QString& dest : cities_data) {
      if (dest == source) continue;
      const QStringList to = companies_data.value(dest);
      if (to.isEmpty()) continue;
      // The first company of each city stands for the whole city, which keeps it to one
      // measurement a pair. An unknown distance drops the pair; both ends of the range are
      // included.
      const auto distance = save_editor->calculate_job_distance(source, from.first(), dest, to.first());
      if (!distance || *distance < min_distance || *distance > max_distance) continue;
      const QString cargo = cargoes_data.isEmpty() ? QStringLiteral("Unknown") : cargoes_data.at(pick(0, cargoes_data.size() - 1));
      routes.push_back({source, dest, from.first(), to.first(), *distance, cargo});
    }
  }
  // Shortest first is what get_suggested_routes relies on when it cuts the list; routes of equal
  // length stay in city order.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const RouteCandidate& a, const RouteCandidate& b) { return a.distance < b.distance; });
  return routes;
}

std::vector<RouteCandidate> JobCreatorService::filter_routes_by_preference(const std::vector<RouteCandidate>& routes) const {
  const qint64 min = get_settings().get_int("dispatcher.preferredMinRouteLenght", 100);
  std::vector<RouteCandidate> kept;
  std::copy_if(routes.begin(), routes.end(), std::back_inserter(kept),
               [&](const RouteCandidate& r) { return r.distance >= min; });
  qCInfo(lc_service).noquote() << QStringLiteral("Filtered routes: %1/%2 (min: %3km)").arg(kept.size()).arg(routes.size()).arg(min);
  return kept;
}

std::optional<RouteCandidate> JobCreatorService::get_random_route(double min_distance) const {
  const auto routes = get_routes_by_distance(min_distance, 10000);
  if (routes.empty()) return std::nullopt;
  auto pool = filter_routes_by_preference(routes);
  // The preference only narrows the choice: when no route is long enough for it, any route from
  // the search will do.
  if (pool.empty()) pool = routes;
  RouteCandidate route = pool.at(pick(0, static_cast<int>(pool.size()) - 1));
  // The search used each city's first company and one random cargo; these are drawn anew so that
  // the other companies get a turn. The distance stays as the search measured it.
  const QStringList from = companies_data.value(route.source_city);
  if (!from.isEmpty()) route.source_company = from.at(pick(0, from.size() - 1));
  const QStringList to = companies_data.value(route.dest_city);
  if (!to.isEmpty()) route.dest_company = to.at(pick(0, to.size() - 1));
  if (!cargoes_data.isEmpty()) route.cargo = cargoes_data.at(pick(0, cargoes_data.size() - 1));
  return route;
}

JobCreationResult JobCreatorService::create_job_with_validation(QVariantMap& job) {
  JobCreationResult result;
  result.validation = validate_job(job);
  if (!result.validation.valid) {
    result.message = "Validation failed: " + result.validation.errors.join("; ");
    return result;
  }
  for (const QString& warning : result.validation.warnings) get_notifications().show_warning(warning);
  // A text that is no number also reads as 0 and is replaced. The computed income goes into the
  // caller's map and stays there even if the write then fails.
  if (!job.contains("income") || job.value("income").toDouble() == 0) job.insert("income", calculate_income(job));
  QString error;
  const auto id = _create_job_in_save(job, &error);
  if (!id) {
    qCWarning(lc_service).noquote() << "Failed to create job: " + error;
    result.message = "Failed to create job: " + error;
    return result;
  }
  result.success = true;
  result.job_id = id;
  result.message = "Job created successfully! Income: $" + job.value("income").toString();
  return result;
}

std::optional<int> JobCreatorService::_create_job_in_save(const QVariantMap&, QString* error) {
  if (!save_editor) {
    *error = QStringLiteral("No save editor available");
    return std::nullopt;
  }
  // Nothing here writes jobs into a save: reporting a job number would claim a job that the
  // game will never show.
  *error = QStringLiteral("No save writer available - the job was not written into the save");
  return std::nullopt;
}

AutoDispatcherService::AutoDispatcherService() {
  min_route_length = static_cast<int>(get_settings().get_int("dispatcher.preferredMinRouteLenght", 100));
  enabled = get_settings().get_bool("dispatcher.autoOpenOnQuickSave", false);
}

bool AutoDispatcherService::should_open_dispatcher(const QVariantMap& event) {
  if (!enabled) return false;
  if (event.value("type").toString() != "quick_save") return false;
  const QDateTime time = event.value("timestamp").toDateTime();
  // Only an accepted save moves the time on. With saves at 0, 4 and 6 seconds, the one at 4 is
  // refused and the one at 6 passes, being 6 seconds after the first; if refused saves counted,
  // saves 4 seconds apart would hold the dispatcher back for good.
  if (last_save_time && time < last_save_time->addSecs(5)) return false;
  last_save_time = time;
  return true;
}

std::vector<RouteCandidate> AutoDispatcherService::get_suggested_routes(const JobCreatorService& service, int count) const {
  // Two minimums apply, the one held here and the setting read by the filter, so the stricter
  // decides.
  auto routes = service.filter_routes_by_preference(service.get_routes_by_distance(min_route_length, 10000));
  // A negative count gives an empty list.
  if (static_cast<int>(routes.size()) > count) routes.resize(std::max(0, count));
  return routes;
}

JobCreatorService& get_job_creator_service() {
  static JobCreatorService instance;
  return instance;
}

AutoDispatcherService& get_auto_dispatcher_service() {
  // Built on the first call, which is the moment its settings are read.
  static AutoDispatcherService instance;
  return instance;
}

}  // namespace halv
