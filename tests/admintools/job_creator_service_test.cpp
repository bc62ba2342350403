// The job creator's income formula, its checks of saves and jobs on small fixture saves, the
// refusal to report a job that was never written, routes and the quick-save rule.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/jobcreator/job_creator_service.h"
#include "app/jobcreator/validators.h"
#include "app_test_support.h"

using namespace halv;

namespace {

// Feeds tables of small inputs to the job creator's rules and compares whole results. A job passes
// validation first, then gets its income, then would go to a writer; the tests stop it along the
// way and check what is left in the record. Chance and the save are taken out: FixedSpread
// replaces the random draw handed to the service's constructor, and FakeEditor looks distances up
// in a map. The save checks work on real files in a temporary folder, and the dispatcher's time
// comes from the events themselves, so no test has to wait.
struct FixedSpread {
  int value;
  // The result stays within the limits the service asks for; the 1350 and 1650 rows show that its
  // range reaches at least from -10 to 10.
  int operator()(int low, int high) const { return std::clamp(value, low, high); }
};

TEST(Income, FormulaTable) {
  struct Case {
    double distance;
    int urgency;
    double ferry_price;
    int spread;
    int income;
  };
  // Income is distance × 1.5, raised by 10 % per urgency step, plus the ferry price, then changed
  // by the spread in percent, cut to a whole number and not below 100. Row three: 1000 × 1.5 × 1.2
  // = 1800, + 250 = 2050, × 0.97 = 1988.5, so 1988. The 60 km rows give 99 at most and are lifted
  // to 100; urgency 7 is outside 0 to 2 and counts as no urgency.
  const Case cases[] = {
      {500, 1, 0, 0, 825},     {500, 1, 0, 5, 866},    {1000, 2, 250, -3, 1988}, {60, 0, 0, 10, 100},
      {60, 0, 0, -10, 100},    {0, 0, 0, 0, 100},      {1000, 0, 0, 0, 1500},    {1000, 7, 0, 0, 1500},
      {333.3, 2, 0, 0, 599},   {1000, 0, 0, -10, 1350}, {1000, 0, 0, 10, 1650},
  };
  for (const Case& c : cases) {
    JobCreatorService service(FixedSpread{c.spread});
    const QVariantMap job{{"distance", c.distance}, {"urgency", c.urgency}, {"ferry_price", c.ferry_price}};
    EXPECT_EQ(service.calculate_income(job), c.income) << c.distance << " " << c.urgency << " " << c.spread;
  }
}

TEST(JobValidator, RulesInOrder) {
  struct Case {
    QVariantMap job;
    QStringList errors;
    QStringList warnings;
  };
  const QVariantMap ok{{"source_city", "Berlin"}, {"dest_city", "Praha"}, {"cargo", "Apples"}, {"distance", 350},
                       {"urgency", 1}};
  // insert() replaces a key that is already there, so a row states only what differs from the
  // valid job; ok itself is copied and stays as it was.
  auto with = [&](const QVariantMap& changes) {
    QVariantMap job = ok;
    for (auto it = changes.begin(); it != changes.end(); ++it) job.insert(it.key(), it.value());
    return job;
  };
  // Absent cities still reach the comparison as equal blanks, so a job without both gets the
  // same-city error as well, and an absent distance counts as 0. The distance limits are
  // exclusive: 50 and 5000 pass in silence, 5000.5 warns. A ferry time that is no finite number
  // gives its own error and no warning about the time and price pair.
  const Case cases[] = {
      {ok, {}, {}},
      {QVariantMap{{"cargo", "x"}, {"distance", 100}},
       {"Missing required field: source_city", "Missing required field: dest_city",
        "Source and destination cities cannot be the same"},
       {}},
      {QVariantMap{},
       {"Missing required field: source_city", "Missing required field: dest_city", "Missing required field: cargo",
        "Source and destination cities cannot be the same"},
       {"Distance is 0km - job may not appear in game (1km+ recommended)"}},
      {with({{"dest_city", "Berlin"}}), {"Source and destination cities cannot be the same"}, {}},
      {with({{"distance", -1}}), {"Distance cannot be negative"}, {}},
      {with({{"distance", 0.5}}), {}, {"Very short distance: 0.5km"}},
      {with({{"distance", 50}}), {}, {}},
      {with({{"distance", 5000}}), {}, {}},
      {with({{"distance", 5000.5}}), {}, {"Very long distance: 5000.5km"}},
      {with({{"urgency", "high"}}), {"Invalid urgency level: high (must be 0, 1, or 2)"}, {}},
      {with({{"urgency", 3}}), {"Invalid urgency level: 3 (must be 0, 1, or 2)"}, {}},
      {with({{"ferry_time", 2}}), {}, {"Ferry time set but no ferry price"}},
      {with({{"ferry_price", 90}}), {}, {"Ferry price set but no ferry time"}},
      {with({{"ferry_price", 90}, {"ferry_time", 2}}), {}, {}},
      // Numbers that are no finite number are errors, never judged against a limit.
      {with({{"distance", qQNaN()}}), {"Distance is not a finite number: nan"}, {}},
      {with({{"distance", "abc"}}), {"Distance is not a finite number: abc"}, {}},
      {with({{"distance", qInf()}}), {"Distance is not a finite number: inf"}, {}},
      {with({{"distance", " 120 "}}), {}, {}},
      {with({{"ferry_time", qQNaN()}, {"ferry_price", 90}}), {"Ferry time is not a finite number: nan"}, {}},
      {with({{"ferry_price", "x"}}), {"Ferry price is not a finite number: x"}, {}},
      {with({{"urgency", qQNaN()}}), {"Invalid urgency level: nan (must be 0, 1, or 2)"}, {}},
      // A text of blanks is missing; a city is the same whatever its letters' case.
      {with({{"source_city", "   "}, {"cargo", "\t"}}),
       {"Missing required field: source_city", "Missing required field: cargo"},
       {}},
      {with({{"dest_city", "berlin"}}), {"Source and destination cities cannot be the same"}, {}},
      {with({{"source_city", "Łódź"}, {"dest_city", "ŁÓDŹ "}}), {"Source and destination cities cannot be the same"}, {}},
  };
  for (const Case& c : cases) {
    const ValidationResult r = JobDataValidator::validate_job_data(c.job);
    // Both lists are compared with their order, so moving a rule in the validator breaks rows that
    // hit more than one.
    EXPECT_EQ(r.errors, c.errors) << r.errors.join(" | ").toStdString();
    EXPECT_EQ(r.warnings, c.warnings) << r.warnings.join(" | ").toStdString();
    EXPECT_EQ(r.valid, c.errors.isEmpty());
  }
}

TEST(SaveValidator, SaveDataTable) {
  const QVariantMap player{{"assigned_truck", "truck.1"}};
  struct Case {
    QVariantMap data;
    QStringList errors;
    QStringList warnings;
  };
  // The upper limits are exclusive: 100 t, an income of 1000000 and 10000 km pass, while 150.5 t,
  // 1000001 and 10000.5 km warn. The two cargo mismatches differ in weight: cargo without a
  // destination is an error, a destination without cargo only a warning.
  const Case cases[] = {
      {{}, {"Missing required key: player", "Missing required key: economy"}, {}},
      {{{"player", "x"}, {"economy", 1}}, {"Player data must be a dictionary"}, {}},
      {{{"player", QVariantMap{}}, {"economy", 1}}, {}, {"Player missing field: assigned_truck"}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", 0.0}, {"destination_city", "Graz"}},
       {},
       {"Has destination but no cargo"}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", 150.5}, {"destination_city", "Graz"}},
       {},
       {"Very high cargo mass: 150.5t"}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", 100.0}, {"income", 1000000}, {"distance", 10000},
        {"destination_city", "Graz"}},
       {},
       {}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", -2.0}, {"income", -5}, {"distance", -1.0}},
       {"Negative cargo mass: -2.0", "Negative income: -5", "Negative distance: -1.0"},
       {}},
      {{{"player", player}, {"economy", 1}, {"income", 1000001}, {"distance", 10000.5}},
       {},
       {"Very high income: $1000001", "Very long distance: 10000.5km"}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", 20}},
       {"Has cargo but no destination city"},
       {}},
      {{{"player", player}, {"economy", 1}, {"trailer_connected", true}, {"trailer_placement", ""}},
       {},
       {"Trailer connected but no placement data"}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", qQNaN()}, {"income", qInf()}, {"distance", "far"}},
       {"Cargo mass is not a finite number: nan", "Income is not a finite number: inf",
        "Distance is not a finite number: far"},
       {}},
      {{{"player", player}, {"economy", 1}, {"cargo_mass_t", 20}, {"destination_city", "  "}},
       {"Has cargo but no destination city"},
       {}},
  };
  // One validator serves all rows, so an error kept from an earlier run would show up in the next
  // one.
  SaveGameValidator validator;
  ValidationResult first = validator.validate_save(cases[0].data);
  for (const Case& c : cases) {
    const ValidationResult r = validator.validate_save(c.data);
    EXPECT_EQ(r.errors, c.errors) << r.errors.join(" | ").toStdString();
    EXPECT_EQ(r.warnings, c.warnings) << r.warnings.join(" | ").toStdString();
    EXPECT_EQ(r.valid, c.errors.isEmpty());
  }
  EXPECT_EQ(first.errors.size(), 2) << "a later run leaves an earlier result alone";
}

class SaveFiles : public ::testing::Test {
 protected:
  // Returns the path, so a table row can create its file in place. The QFile closes when it goes
  // out of scope, which flushes the bytes before the caller reads them.
  QString write(const char* name, const QByteArray& content) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }
  // A plain-text save of exactly `size` bytes.
  static QByteArray plain_save(int size) {
    QByteArray text = "SiiNunit\n{\nplayer : _nameless.1 {\n assigned_truck: _nameless.2\n}\n";
    const QByteArray tail = "}\n";
    // Spaces between the player unit and the closing brace make up the length. size has to cover
    // at least head and tail; a smaller one gives no padding and a text longer than asked.
    text += QByteArray(size - text.size() - tail.size(), ' ');
    return text + tail;
  }
  QTemporaryDir dir_;
};

TEST_F(SaveFiles, WhichSavesMayBeWritten) {
  QByteArray binary = "ScsC" + QByteArray(4000, '\x01');
  // Cut off inside a word and without its closing brace, yet still over 2400 bytes: a check of the
  // length alone would let it pass, so the end of the text has to count as well.
  QByteArray truncated = plain_save(3000);
  truncated.chop(600);
  truncated += "economy : _nameless.3 {\n bank: _nam";
  const QString read_only = write("readonly.sii", plain_save(2000));
  // Root may write despite the permission bits, so the row for this file expects OK when the
  // effective user is root.
  QFile::setPermissions(read_only, QFile::ReadOwner);
  struct Case {
    QString path;
    bool ok;
    QString reason;
  };
  // 1000 bytes is enough, 999 is not. The binary and foreign files are well above that, so their
  // form is what refuses them.
  const Case cases[] = {
      {dir_.filePath("missing.sii"), false, "Save file does not exist"},
      {write("exact.sii", plain_save(1000)), true, "OK"},
      {write("small.sii", plain_save(999)), false, "Save file too small (possibly corrupted)"},
      {write("binary.sii", binary), false, "Save file is not a plain-text save (binary, encrypted or unknown form)"},
      {write("foreign.sii", QByteArray(2000, 'x')), false,
       "Save file is not a plain-text save (binary, encrypted or unknown form)"},
      {write("truncated.sii", truncated), false, "Save file too small (possibly corrupted)"},
      {read_only, ::geteuid() == 0, ::geteuid() == 0 ? "OK" : "Save file is read-only or locked"},
  };
  for (const Case& c : cases) {
    const QByteArray before = QFile::exists(c.path) ? [&] {
      QFile f(c.path);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }() : QByteArray();
    const auto [ok, reason] = SaveGameValidator::can_write_save(c.path);
    EXPECT_EQ(ok, c.ok) << c.path.toStdString();
    EXPECT_EQ(reason, c.reason) << c.path.toStdString();
    if (QFile::exists(c.path)) {
      QFile f(c.path);
      f.open(QIODevice::ReadOnly);
      EXPECT_EQ(f.readAll(), before) << "the check never changes the file";
    }
  }
}

TEST_F(SaveFiles, BackupKeepsContentsTimeAndName) {
  app_testing::ensure_app();
  const QString save = write("game.sii", plain_save(1500));
  // Three days back, so that a copy with a fresh time stamp cannot pass by chance.
  const QDateTime old = QDateTime::currentDateTime().addDays(-3);
  {
    QFile f(save);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(old, QFileDevice::FileModificationTime);
  }
  app_testing::LogCapture log;
  const QString backup = SaveGameValidator::backup_save(save);
  ASSERT_FALSE(backup.isEmpty());
  EXPECT_TRUE(QFileInfo(backup).fileName().contains(QRegularExpression("^game_backup_\\d{8}_\\d{6}\\.sii$")))
      << backup.toStdString();
  QFile a(save), b(backup);
  a.open(QIODevice::ReadOnly);
  b.open(QIODevice::ReadOnly);
  EXPECT_EQ(a.readAll(), b.readAll());
  EXPECT_EQ(QFileInfo(backup).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
  EXPECT_TRUE(log.contains("Created backup: " + backup));

  QString error;
  EXPECT_TRUE(SaveGameValidator::backup_save(dir_.filePath("none.sii"), &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

class FakeEditor : public SaveEditor {
 public:
  std::optional<double> calculate_job_distance(const QString& a, const QString&, const QString& b,
                                               const QString&) override {
    // Counted before the lookup, so pairs without a length count too.
    ++calls;
    const QString key = a + ">" + b;
    // value() on an absent key would give 0.0, a route of no length; nullopt says there is no
    // route.
    if (!lengths.contains(key)) return std::nullopt;
    return lengths.value(key);
  }
  QMap<QString, double> lengths;
  int calls = 0;
};

// Four cities, but Nowhere has no company to start from or deliver to, which leaves 3 × 2 = 6
// ordered pairs to measure.
QVariantMap scan() {
  return {{"cities", QVariantMap{{"Berlin", 1}, {"Praha", 1}, {"Wien", 1}, {"Nowhere", 1}}},
          {"city_companies", QVariantMap{{"Berlin", QStringList{"tradeaux", "posped"}},
                                         {"Praha", QStringList{"stokes"}},
                                         {"Wien", QStringList{"kaarfor"}},
                                         {"Nowhere", QStringList{}}}},
          {"cargoes", QStringList{"apples"}}};
}

TEST(JobCreation, NothingWrittenIsNeverReportedAsCreated) {
  app_testing::ensure_app();
  JobCreatorService service(FixedSpread{0});
  QVariantMap job{{"source_city", "Berlin"}, {"dest_city", "Praha"}, {"cargo", "apples"}, {"distance", 20}};
  JobCreationResult r = service.create_job_with_validation(job);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Failed to create job: No save editor available");
  EXPECT_FALSE(r.job_id.has_value());

  FakeEditor editor;
  service.set_save_editor(&editor);
  r = service.create_job_with_validation(job);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.job_id.has_value());
  EXPECT_EQ(r.message, "Failed to create job: No save writer available - the job was not written into the save");
  EXPECT_EQ(r.validation.warnings, QStringList{"Very short distance: 20km"});
  // 20 × 1.5 = 30, lifted to the minimum of 100. The service writes into the caller's map, so the
  // value is there even though the job failed.
  EXPECT_EQ(job.value("income").toInt(), 100) << "the income is computed into the record";

  QVariantMap bad{{"source_city", "Berlin"}, {"dest_city", "Berlin"}, {"cargo", "apples"}, {"distance", 300}};
  r = service.create_job_with_validation(bad);
  EXPECT_EQ(r.message, "Validation failed: Source and destination cities cannot be the same");
  EXPECT_FALSE(bad.contains("income")) << "an invalid job is refused before its income is computed";
}

TEST(JobCreation, RoutesAreMeasuredSortedAndFiltered) {
  app_testing::ensure_app();
  JobCreatorService service(FixedSpread{0});
  EXPECT_TRUE(service.get_routes_by_distance().empty()) << "no save editor";
  FakeEditor editor;
  // Five of the six pairs; Wien>Berlin has no length and drops out. The upper limit of 10000 then
  // removes Praha>Wien, which leaves 80, 350, 350 and 680.
  editor.lengths = {{"Berlin>Praha", 350}, {"Praha>Berlin", 350}, {"Berlin>Wien", 680}, {"Wien>Praha", 80},
                    {"Praha>Wien", 12000}};
  service.set_save_editor(&editor);
  service.load_game_data(scan());
  const auto routes = service.get_routes_by_distance(0, 10000);
  ASSERT_EQ(routes.size(), 4u);
  EXPECT_EQ(editor.calls, 6) << "every ordered pair of cities with companies";
  EXPECT_EQ(routes[0].distance, 80);
  EXPECT_EQ(routes[1].distance, 350);
  EXPECT_EQ(routes[1].source_city, "Berlin") << "equal lengths keep the order they were found in";
  EXPECT_EQ(routes[3].distance, 680);
  // Companies keep the scan's order here; sorted by name, posped would come first.
  EXPECT_EQ(routes[3].source_company, "tradeaux") << "the first company measures the route";
  EXPECT_EQ(service.filter_routes_by_preference(routes).size(), 3u);

  // All routes shorter than preferred: one of them still comes back.
  editor.lengths = {{"Wien>Praha", 80}};
  const auto route = service.get_random_route(0);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->source_city, "Wien");
  EXPECT_EQ(route->cargo, "apples");
}

TEST(AutoDispatcher, QuickSavesAtLeastFiveSecondsApart) {
  app_testing::ensure_app();
  AutoDispatcherService service;
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  auto event = [&](int s, const char* type = "quick_save") {
    return QVariantMap{{"type", type}, {"timestamp", t0.addSecs(s)}};
  };
  // An event refused while the service is off does not start the interval: the same second is
  // accepted once it is on.
  EXPECT_FALSE(service.should_open_dispatcher(event(0))) << "off by default";
  service.enabled = true;
  EXPECT_TRUE(service.should_open_dispatcher(event(0)));
  EXPECT_FALSE(service.should_open_dispatcher(event(3)));
  // Counted from the accepted save at 0, not the refused one at 3: 6 − 0 is enough, 6 − 3 would
  // not be.
  EXPECT_TRUE(service.should_open_dispatcher(event(6)));
  // 14 s after the last accepted one, so the type alone refuses it.
  EXPECT_FALSE(service.should_open_dispatcher(event(20, "autosave")));
}

}  // namespace
