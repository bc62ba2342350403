// The application state record: what each snapshot group sets, what stays, what fails.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "app/app_state.h"
#include "app/job_hash.h"

using namespace halv;

namespace {

// A snapshot in the plug-in's own form: every key, in its order, reals with four decimals.
const char* kPluginSnapshot =
    R"({"common":{"game_time":4321,"local_scale":19.0,"paused":false,"rest_stop":-1,"sdk_active":true,)"
    R"("game_version":"1.49"},"truck":{"speed":25.0000,"speed_kmh":90.0000,"rpm":1450.5000,"rpm_max":2500.0000,)"
    R"("gear":8,"displayed_gear":8,"odometer":123456.7500,"position":{"x":1.0000,"y":2.0000,"z":3.0000},)"
    R"("orientation":{"heading":0.5000,"pitch":0.0000,"roll":0.0000},"velocity":{"x":0.0000,"y":0.0000,"z":25.0000},)"
    R"("acceleration":{"x":0.0000,"y":0.0000,"z":0.0000},"engine":{"enabled":true,"brake":false,"wipers":false},)"
    R"("fuel":{"amount":400.0000,"capacity":800.0000,"range":1200.0000,"avg_consumption":0.3300,"warning":false},)"
    R"("adblue":{"warning":false},"brakes":{"parking":false,"retarder":0,"air_pressure":120.0000,)"
    R"("air_pressure_warning":false,"temperature":50.0000},"oil":{"pressure":40.0000,"pressure_warning":false,)"
    R"("temperature":90.0000},"water":{"temperature":85.0000,"temperature_warning":false},)"
    R"("battery":{"voltage_warning":false},"lights":{"parking":false,"low_beam":true,"high_beam":false,)"
    R"("beacon":false,"brake":false,"reverse":false,"hazard":false,"left_blinker":false,"right_blinker":false},)"
    R"("systems":{"cruise_control":0.0000,"cruise_control_active":false,"differential_lock":false,"lift_axle":false},)"
    R"("wear":{"engine":0.0100,"transmission":0.0200,"cabin":0.0300,"chassis":0.0400,"wheels":0.0500},)"
    R"("mass":{"truck":8000.0000,"total":28000.0000}},"navigation":{"distance":345.5000,"time":12600,)"
    R"("speed_limit":80.0000,"next_waypoint_dist":1.2000},"trailer":{"attached":true,"id":"trailer.scs_box",)"
    R"("name":"Box trailer","wear":{"body":0.0100,"chassis":0.0100,"wheels":0.0100}},)"
    R"("job":{"source_city":"Hamburg","source_company":"Stokes","destination_city":"Berlin",)"
    R"("destination_company":"Tradeaux","cargo":"Steel","income":9000,"cargo_mass":20000.0000,"is_cargo_loaded":true},)"
    R"("events":[{"type":2,"name":"Tollgate","timestamp":1000,"real_timestamp":1700000000,"pay":45},)"
    R"({"type":19,"name":"Trailer Connected","timestamp":1100,"real_timestamp":1700000001,)"
    R"("trailer_name":"Box trailer","trailer_id":"trailer.scs_box"}],)"
    R"("speed":90.0000,"rpm":1450.5000,"gear":8,"fuel":400.0000,"engine":true,"parking_brake":false,)"
    R"("game_minutes":4321,"tracking_active":false,"is_cargo_loaded":true,"offset_680":20000.0000})";

// A text that is not valid JSON adds a test failure through EXPECT but does not end the calling
// test, which then goes on with an empty map. Nested objects come out as QVariantMap and arrays as
// QVariantList, the form update_from_telemetry takes.
QVariantMap parse(const char* text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
  return doc.object().toVariantMap();
}

// The state behind get_state() belongs to the whole process, so it is reset before each test.
// Without that, what one test stored would satisfy or spoil the next one's checks for defaults,
// since groups absent from a snapshot keep their earlier values.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(); }
  AppState& state() { return get_state(); }
};

}  // namespace

// Feeds one complete snapshot and compares the record with constants copied from its text. List
// elements are read with value(i), which gives a default element when the list is too short, so a
// missing event shows as a failed row and not as a crash.
TEST_F(StateTest, PluginSnapshotFillsWhatItCarries) {
  QString error;
  // ASSERT, because a failed update leaves the groups before the failing one applied, and the rows
  // below would then report a mixture.
  ASSERT_TRUE(state().update_from_telemetry(parse(kPluginSnapshot), &error)) << error.toStdString();
  // One copy of the record serves all rows, so they describe the same moment.
  const AppStateRecord r = state().record();

  // A table of the groups the plug-in writes and the fields they set.
  struct Row {
    const char* field;
    // QVariant lets numbers, texts and flags share one table; the loop below compares them as
    // text.
    QVariant got, want;
  } rows[] = {
      {"vehicle.odometer (truck)", r.vehicle.odometer, 123456.75},
      {"trailer.attached", r.trailer.attached, true},
      {"trailer.id", r.trailer.id, "trailer.scs_box"},
      {"trailer.name", r.trailer.name, "Box trailer"},
      {"navigation.distance", r.navigation.distance, 345.5},
      {"navigation.time_seconds", r.navigation.time_seconds, 12600},
      {"navigation.speed_limit", r.navigation.speed_limit, 80.0},
      {"job.from_city", r.job.from_city, "Hamburg"},
      {"job.from_company", r.job.from_company, "Stokes"},
      {"job.to_city", r.job.to_city, "Berlin"},
      {"job.to_company", r.job.to_company, "Tradeaux"},
      {"job.cargo", r.job.cargo, "Steel"},
      {"job.income", r.job.income, 9000},
      {"job.cargo_mass", r.job.cargo_mass, 20000.0},
      {"job.is_cargo_loaded", r.job.is_cargo_loaded, true},
      {"events.size", static_cast<int>(r.events.size()), 2},
      {"events[0].type", r.events.value(0).type, 2},
      {"events[0].timestamp", r.events.value(0).timestamp, 1000},
      {"events[1].real_timestamp", r.events.value(1).real_timestamp, 1700000001},
      // No "vehicle" group: the plug-in's own keys of the same meaning.
      {"vehicle.speed (flat km/h speed)", r.vehicle.speed, 90.0},
      {"vehicle.rpm", r.vehicle.rpm, 1450.5},
      {"vehicle.gear", r.vehicle.gear, 8},
      {"vehicle.fuel", r.vehicle.fuel, 400.0},
      {"vehicle.fuel_capacity (truck.fuel.capacity)", r.vehicle.fuel_capacity, 800.0},
      {"vehicle.fuel_range (truck.fuel.range)", r.vehicle.fuel_range, 1200.0},
      {"vehicle.engine_on (engine)", r.vehicle.engine_on, true},
      {"vehicle.parking_brake (parking_brake)", r.vehicle.parking_brake, false},
      {"vehicle.cargo_mass (job.cargo_mass)", r.vehicle.cargo_mass, 20000.0},
      {"trailer.damage (wear.body)", r.trailer.damage, 0.01},
      {"job.cargo_load_indicator (top-level offset_680)", r.job.cargo_load_indicator, 20000.0},
      {"events[0].type_name (name)", r.events.value(0).type_name, "Tollgate"},
      // What the plug-in's snapshot does not carry at all stays at its default.
      {"vehicle.total_mass", r.vehicle.total_mass, 0.0},
      {"trailer.mass", r.trailer.mass, 0.0},
      {"navigation.city", r.navigation.city, ""},
      {"job.deadline", r.job.deadline, 0},
      {"job.time_remaining", r.job.time_remaining, 0},
      {"job.damage", r.job.damage, 0.0},
      {"events[0].message", r.events.value(0).message, ""},
      {"events_count", r.events_count, 0},
      {"job_tracking_state", r.job_tracking_state, 0},
  };
  // Comparing text makes the numeric type irrelevant: the real 90.0 and the integer 90 both read
  // "90". A flag reads "true" or "false", so it would not match a 1 or 0.
  for (const Row& row : rows) EXPECT_EQ(row.got.toString(), row.want.toString()) << row.field;
  // A successful update fills this optional; reset_state() empties it again, as the reset test
  // checks.
  EXPECT_TRUE(r.last_update.has_value());
  EXPECT_FALSE(r.connected);  // set by the client and the callbacks, not by the update
}

// Covers groups and key names the plug-in's snapshot above does not use, and which key decides
// when several carry the same value. Each case runs on a freshly reset state.
TEST_F(StateTest, GroupsOfOtherProducersAndTheirFallbacks) {
  struct Case {
    const char* name;
    // Where several keys serve one field, the first usable one decides. For from_city the order is
    // sourceCity, from, source_city, and empty or null texts are passed over: "", "Lyon", "Graz"
    // gives "Lyon", while "", null, "Graz" gives "Graz". For cargo_mass a 0 gives way to mass, so
    // 0 and 500 give 500, but 0 alone stays 0. A job's offset_680 of 0 likewise gives way to
    // offset_43824.
    const char* snapshot;
    // A function and not a value, because the table is built before any snapshot is applied; the
    // loop calls it on the record its own case produced.
    std::function<QVariant(const AppStateRecord&)> field;
    // Compared as text, so a case can check several fields at once by joining them with spaces.
    QVariant want;
  } cases[] = {
      {"vehicle group", R"({"vehicle":{"speed":22.5,"rpm":1200,"gear":-1,"fuel":10,"fuel_cap":800,"fuel_range":50,)"
                        R"("engine":true,"parking":true,"mass":500}})",
       [](const AppStateRecord& r) {
         // Each arg() fills the lowest marker left, so the values appear in the order written. The
         // flags are formatted as integers, hence the "1 1" near the end of the expected text. The
         // group's fuel_cap, parking and mass land in fuel_capacity, parking_brake and cargo_mass.
         return QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
             .arg(r.vehicle.speed).arg(r.vehicle.rpm).arg(r.vehicle.gear).arg(r.vehicle.fuel)
             .arg(r.vehicle.fuel_capacity).arg(r.vehicle.fuel_range).arg(r.vehicle.engine_on)
             .arg(r.vehicle.parking_brake).arg(r.vehicle.cargo_mass);
       },
       "22.5 1200 -1 10 800 50 1 1 500"},
      {"a vehicle group wins over the flat keys", R"({"vehicle":{"speed":22.5},"truck":{"odometer":5},"speed":90})",
       [](const AppStateRecord& r) { return r.vehicle.speed; }, 22.5},
      {"trailer damage wins over its wear", R"({"trailer":{"damage":0.5,"wear":{"body":0.1}}})",
       [](const AppStateRecord& r) { return r.trailer.damage; }, 0.5},
      {"offset_680 in job wins", R"({"job":{"offset_680":5},"offset_680":7})",
       [](const AppStateRecord& r) { return r.job.cargo_load_indicator; }, 5.0},
      {"cargo_mass 0 without mass", R"({"job":{"cargo_mass":0}})",
       [](const AppStateRecord& r) { return r.job.cargo_mass; }, 0.0},
      {"cargo_mass 0 falls to mass", R"({"job":{"cargo_mass":0,"mass":500}})",
       [](const AppStateRecord& r) { return r.job.cargo_mass; }, 500.0},
      {"sourceCity wins", R"({"job":{"sourceCity":"Kiel","from":"Lyon","source_city":"Graz"}})",
       [](const AppStateRecord& r) { return r.job.from_city; }, "Kiel"},
      {"empty sourceCity falls to from", R"({"job":{"sourceCity":"","from":"Lyon","source_city":"Graz"}})",
       [](const AppStateRecord& r) { return r.job.from_city; }, "Lyon"},
      {"then source_city", R"({"job":{"sourceCity":"","from":null,"source_city":"Graz"}})",
       [](const AppStateRecord& r) { return r.job.from_city; }, "Graz"},
      {"revenue for income", R"({"job":{"revenue":1200}})", [](const AppStateRecord& r) { return r.job.income; },
       1200},
      {"damage_percent first", R"({"job":{"damage_percent":0.5,"damage":0.2}})",
       [](const AppStateRecord& r) { return r.job.damage; }, 0.5},
      {"offset_680 in job", R"({"job":{"offset_680":0,"offset_43824":19000.5}})",
       [](const AppStateRecord& r) { return r.job.cargo_load_indicator; }, 19000.5},
      {"job tracking words", R"({"job_tracking":{"state":3,"prev_state":2,"state_changed_ts":99}})",
       [](const AppStateRecord& r) {
         // The nested job_tracking group is spread over three separate fields of the record: state
         // 3, prev_state 2 and state_changed_ts 99 give "3 2 99".
         return QString("%1 %2 %3").arg(r.job_tracking_state).arg(r.job_tracking_prev_state).arg(r.job_tracking_changed_ts);
       },
       "3 2 99"},
      {"event message and type_name", R"({"events":[{"type":5,"type_name":"Job Delivered","message":"ok"}],"events_count":7})",
       [](const AppStateRecord& r) {
         // events_count is taken from its own key and not from the length of the list: here the
         // list holds one event and the count is 7.
         return QString("%1 %2 %3 %4").arg(r.events.value(0).type).arg(r.events.value(0).type_name)
             .arg(r.events.value(0).message).arg(r.events_count);
       },
       "5 Job Delivered ok 7"},
      {"navigation city", R"({"navigation":{"city":"Łódź","country":"Polska"}})",
       [](const AppStateRecord& r) { return r.navigation.city + "/" + r.navigation.country; },
       QString::fromUtf8("Łódź/Polska")},
  };
  for (const Case& c : cases) {
    // Needed in every round: a group missing from this case's snapshot would otherwise keep the
    // previous case's values and could make a wrong result pass.
    reset_state();
    QString error;
    // ASSERT leaves the whole test, so cases after the first rejected snapshot are not run; a
    // wrong value further down only marks its own case.
    ASSERT_TRUE(state().update_from_telemetry(parse(c.snapshot), &error)) << c.name << ": " << error.toStdString();
    EXPECT_EQ(c.field(state().record()).toString(), c.want.toString()) << c.name;
  }
}

// Three updates run on one state with no reset between them, because the subject is what a later
// snapshot does to values from an earlier one: a missing group leaves them, a present group
// replaces them as a whole.
TEST_F(StateTest, AbsentGroupsKeepPresentGroupsOverwrite) {
  // The mass of 9000 is here so that the 0.0 expected after the second update can be told apart
  // from a field that was not set at all.
  ASSERT_TRUE(state().update_from_telemetry(parse(R"({"job":{"source_city":"Hamburg","destination_city":"Berlin"},)"
                                                  R"("trailer":{"attached":true,"mass":9000},)"
                                                  R"("events":[{"type":1},{"type":2}],"events_count":2})")));
  // No "job", no "events": both stay.
  ASSERT_TRUE(state().update_from_telemetry(parse(R"({"trailer":{"attached":true}})")));
  EXPECT_EQ(state().job().from_city, "Hamburg");
  EXPECT_EQ(state().events().size(), 2);
  // The count is kept together with the list: the second snapshot had neither key, so 2 stays.
  EXPECT_EQ(state().events_count(), 2);
  EXPECT_EQ(state().trailer().mass, 0.0);  // the group is present: a missing key takes its default
  // A job group with empty texts empties them; an empty events list empties the list.
  ASSERT_TRUE(state().update_from_telemetry(parse(R"({"job":{"source_city":"","destination_city":""},"events":[]})")));
  EXPECT_EQ(state().job().from_city, "");
  EXPECT_EQ(state().job().to_city, "");
  EXPECT_TRUE(state().events().isEmpty());
  // The third snapshot has an events list but no events_count, and the count drops from 2 to 0.
  // Once the list is present, a missing count takes its default, as other missing keys do.
  EXPECT_EQ(state().events_count(), 0);
}

// An update is not all or nothing. Groups are applied one after another, and the first one of the
// wrong type ends the update with false and an error text, without undoing what was applied before
// it. A null group counts as the wrong type, not as an absent one.
TEST_F(StateTest, GroupsOfTheWrongTypeFailAndKeepEarlierGroups) {
  struct Case {
    const char* name;
    const char* snapshot;
    // Only the quoted group name is checked, so the rest of the message can be reworded without
    // touching this table. A bad element inside the list is reported under 'events' too.
    const char* error_fragment;
  } cases[] = {
      {"job is a list", R"({"truck":{"odometer":77},"job":[1,2]})", "'job'"},
      {"trailer is a text", R"({"truck":{"odometer":77},"trailer":"x"})", "'trailer'"},
      {"navigation is null", R"({"truck":{"odometer":77},"navigation":null})", "'navigation'"},
      {"events is an object", R"({"truck":{"odometer":77},"events":{"type":1}})", "'events'"},
      {"an event is a number", R"({"truck":{"odometer":77},"events":[{"type":1},5]})", "'events'"},
  };
  for (const Case& c : cases) {
    reset_state();
    QString error;
    EXPECT_FALSE(state().update_from_telemetry(parse(c.snapshot), &error)) << c.name;
    EXPECT_TRUE(error.contains(c.error_fragment)) << c.name << ": " << error.toStdString();
    // The parsed map is sorted by key, where "truck" comes after "events", "job", "navigation" and
    // "trailer". That 77 is stored all the same shows that the update follows an order of its own,
    // with the truck before these groups; moving it behind them would break this check.
    EXPECT_EQ(state().vehicle().odometer, 77.0) << c.name << ": the group before the failing one stays applied";
    // In the last case the first event is well formed and the second is the number 5. The list
    // must still be empty, so events are taken over together or not at all.
    EXPECT_TRUE(state().events().isEmpty()) << c.name;
  }
}

// Every field checked at the end is first given a value that is not its default; otherwise a reset
// that did nothing would pass.
TEST_F(StateTest, ResetGivesEveryDefault) {
  // These two do not come from a snapshot, so they are set directly to have something for the
  // reset to clear.
  state().set_connected(true);
  state().set_profile_id("abc");
  ASSERT_TRUE(state().update_from_telemetry(parse(kPluginSnapshot)));
  reset_state();
  const AppStateRecord r = get_state().record();
  EXPECT_FALSE(r.connected);
  EXPECT_TRUE(r.profile_id.isEmpty());
  EXPECT_TRUE(r.job.from_city.isEmpty());
  EXPECT_TRUE(r.events.isEmpty());
  EXPECT_FALSE(r.last_update.has_value());
}

// Works on a Job of its own and leaves the shared state alone.
TEST(JobRecord, FingerprintActivityAndEnumerations) {
  Job job;
  job.from_city = "Hamburg";
  job.to_city = "Berlin";
  job.cargo = "steel";
  job.income = 900;
  // The parts are joined by '|' in the order from, to, cargo, income. Income is part of this text,
  // unlike in the job hash tested below.
  EXPECT_EQ(job.build_fingerprint(), "Hamburg|Berlin|steel|900");
  EXPECT_TRUE(job.has_data());
  // Together with the loop below this sorts the phases into running and not running: a job counts
  // as active from PENDING through IN_DELIVERY, and no longer once it is delivered or cancelled.
  for (JobPhase p : {JobPhase::PENDING, JobPhase::INITIALIZED, JobPhase::WAITING_FOR_TRAILER,
                     JobPhase::WAITING_FOR_LOADING, JobPhase::IN_DELIVERY}) {
    job.state = p;
    EXPECT_TRUE(job.is_active()) << job_phase_name(p).toStdString();
  }
  for (JobPhase p : {JobPhase::NONE, JobPhase::DELIVERED, JobPhase::CANCELLED}) {
    job.state = p;
    EXPECT_FALSE(job.is_active()) << job_phase_name(p).toStdString();
  }
  // Event types and phases compare directly with plain integers, with the number on either side of
  // ==. That lets the raw type number of a snapshot's event be matched without a cast, and it pins
  // the numbers: renumbering the enumeration would misread the events received.
  EXPECT_TRUE(EventType::JOB_DELIVERED == 5);
  EXPECT_TRUE(22 == EventType::TRAILER_DISCONNECTED);
  // The LL suffix makes this a long long, so wider integers are covered as well as int.
  EXPECT_TRUE(JobPhase::PENDING == 7LL);
  EXPECT_FALSE(EventType::JOB_STARTED == 20);
}

// Three empty parts hash like "||", which shows the text behind the hash: from, to and cargo with
// '|' between them and nothing after the cargo.
TEST(JobHash, IdentityLeavesIncomeOutAndHashesUtf8) {
  // sha256("||")
  EXPECT_EQ(build_job_hash_from_data("", "", ""), "565d240f5343e625ae579a4d45a770f1f02c6368b5ed4d06da4fbe6f47c28866");
  // This is the well-known SHA-256 digest of "abc", so the function hashes the text as given, with
  // no prefix, suffix or separator added.
  EXPECT_EQ(build_job_fingerprint_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Incomes of 900 and 1200 must give one hash, so a job keeps its identity when its income
  // changes. The hash is therefore not simply that of build_fingerprint(), which includes the
  // income.
  EXPECT_EQ(build_job_hash_from_data("Hamburg", "Berlin", "steel", 900),
            build_job_hash_from_data("Hamburg", "Berlin", "steel", 1200));
  // Upper and lower case count: the parts are not folded before hashing, so "Hamburg" and
  // "hamburg" are different jobs.
  EXPECT_NE(build_job_hash_from_data("Hamburg", "Berlin", "steel"), build_job_hash_from_data("hamburg", "Berlin", "steel"));
  // The digest is fixed as a constant because it depends on the bytes hashed; another text
  // encoding would change it for these letters, while plain ASCII names would hide the difference.
  EXPECT_EQ(build_job_hash_from_data("Łódź", "München", "Äpfel"),
            "2281d96c60a4b3cd16b628f6913ec1a0825adba9a1178e887bbff79d615eebd6");
  Job job;
  job.from_city = "Hamburg";
  job.to_city = "Berlin";
  job.cargo = "steel";
  job.income = 5;
  // The job has an income of 5 and the other call passes 0, so this checks that the overload
  // taking a Job leaves income out too.
  EXPECT_EQ(build_job_hash(job), build_job_hash_from_data("Hamburg", "Berlin", "steel", 0));
  // SHA-256 gives 32 bytes, written as two hexadecimal digits each, hence 64 characters; the next
  // check requires them in lower case.
  EXPECT_EQ(build_job_hash(job).size(), 64);
  EXPECT_EQ(build_job_hash(job), build_job_hash(job).toLower());
}
