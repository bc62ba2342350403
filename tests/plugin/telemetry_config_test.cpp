// Truck, trailer and job configuration events: the block fields they fill, the events they
// queue, and what the game may send wrongly.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;
using json = nlohmann::json;

namespace {

// Counts overlapping hits too, because the search resumes one character after the previous hit:
// "aa" is found twice in "aaa".
int count_occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Walks the text character by character: the lead byte gives the length, and the bytes after it
// must have the continuation form 10xxxxxx. A text cut in the middle of a character fails, which
// is what the length test below relies on.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 110 means 2 bytes, 1110 means 3, 11110 means
    // 4. For example 0xC3 >> 5 is 6, so "é" takes 2 bytes. A continuation byte in lead position,
    // such as 0xA9, matches no pattern and yields 0.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A length of 0 must be refused here, or the loop would not advance. The second condition
    // catches a character that the end of the text cuts off, and keeps the reads of s[i + k]
    // inside the string.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A copy of one ring record. The texts are the first five 128-byte fields of the payload, whatever
// the event type uses them for; slot is the record's offset in the block, so that a test can read
// the numeric payload fields itself.
struct QueuedEvent {
  uint32_t type;
  std::string message;
  std::string text[5];
  std::size_t slot;
};

// Records still queued in the ring, oldest first, of the types these tests look at.
std::vector<QueuedEvent> queued(const BlockView& b, std::initializer_list<uint32_t> types = {16, 19, 20, 22}) {
  // Reading does not consume: the read index stays where it is, so a later call in the same test
  // returns the earlier events again plus the new ones. That is why the expected sizes in the
  // tests below grow.
  std::vector<QueuedEvent> out;
  const uint32_t read = b.get<uint32_t>(L::kEventReadIndex);
  const uint32_t count = b.get<uint32_t>(L::kEventCount);
  // The second bound keeps the loop to one round of the ring, even if the count in the block were
  // larger than the number of slots.
  for (uint32_t i = 0; i < count && i < L::kEventSlotCount; ++i) {
    // The modulo wraps from the last slot to the first, so the records stay in queue order when
    // the oldest one lies near the end of the ring.
    const std::size_t slot = L::event_slot((read + i) % L::kEventSlotCount);
    const uint32_t type = b.get<uint32_t>(slot + L::kRecordType);
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    QueuedEvent e{type, b.text(slot + L::kRecordMessage, L::kRecordMessageSize), {}, slot};
    // The payload texts lie one after another, 128 bytes apart, so text number 2 starts 256 bytes
    // into the payload.
    for (int t = 0; t < 5; ++t) e.text[t] = b.text(slot + L::kRecordPayload + 128 * t, 128);
    out.push_back(e);
  }
  return out;
}

// Starts the plug-in and then opens a view of its block. The checks are EXPECT and not ASSERT
// because a fatal gtest assertion returns from the function, which a constructor does not allow;
// after a failed init the test body therefore still runs.
struct Sim {
  std::unique_ptr<gamesim::GameSim> sim;
  BlockView block;
  Sim() {
    sim = make_sim();
    EXPECT_EQ(sim->init(), SCS_RESULT_ok);
    EXPECT_TRUE(block.open());
  }
  std::string text(std::size_t offset) const { return block.text(offset, 128); }
  // The whole log: the plug-in is shut down first so every line is on disk.
  std::string log() {
    // After this the simulator no longer runs, so the tests fetch the log last, when their frames,
    // configurations and block checks are done.
    sim->shutdown();
    return read_file(plugin_log_path());
  }
};

json truck(const std::string& brand, json more = json::array()) {
  // An attribute is a row of four: name, a null, type and value. nlohmann turns a braced list into
  // an object only if every element is a pair that starts with a string, so rows of four keep the
  // list an array.
  json attrs = {{"brand", nullptr, "string", brand}, {"name", nullptr, "string", "S"},
                {"id", nullptr, "string", "vehicle.scania.s_2016"}};
  // Extras go to the end. As the plug-in takes the first attribute of a name, an extra can add a
  // name but not replace one of the base rows.
  for (auto& a : more) attrs.push_back(a);
  return attrs;
}

// A complete, correctly typed job. The types matter as much as the values: the same income sent as
// u32 is ignored, as the test on wrongly typed attributes shows.
json job(const std::string& cargo, const std::string& destination, json more = json::array()) {
  json attrs = {{"cargo", nullptr, "string", cargo},
                {"source.city", nullptr, "string", "Praha"},
                {"source.company", nullptr, "string", "Agrominta"},
                {"destination.city", nullptr, "string", destination},
                {"destination.company", nullptr, "string", "Tesco"},
                {"cargo.mass", nullptr, "float", 18000.0},
                {"income", nullptr, "u64", 12500},
                {"delivery.time", nullptr, "u64", 52800},
                {"cargo.loaded", nullptr, "bool", true}};
  for (auto& a : more) attrs.push_back(a);
  return attrs;
}

}  // namespace

TEST(TelemetryConfig, ScenarioFillsTruckTrailerAndJobFields) {
  Sim s;
  std::string error;
  // A scenario that fails to play ends the test here with its own error text, instead of a long
  // list of field mismatches.
  ASSERT_TRUE(s.sim->play_file(scenario_path("telemetry_config.jsonl"), &error)) << error;
  EXPECT_EQ(s.text(L::kTruckBrand), "Scania");
  EXPECT_EQ(s.text(L::kTruckName), "S");
  EXPECT_EQ(s.text(L::kTruckId), "vehicle.scania.s_2016");
  EXPECT_EQ(s.block.get<float>(L::kVehicleFuelCapacity), 1200.0f);
  EXPECT_EQ(s.text(L::kTrailerName), "Profi Liner");
  EXPECT_EQ(s.text(L::kTrailerId), "scs_box.curtainside");
  EXPECT_EQ(s.text(L::kJobCargo), "Apples");
  EXPECT_EQ(s.text(L::kJobSourceCity), "Praha");
  EXPECT_EQ(s.text(L::kJobSourceCompany), "Agrominta");
  EXPECT_EQ(s.text(L::kJobDestinationCity), "Berlin");
  EXPECT_EQ(s.text(L::kJobDestinationCompany), "Tesco");
  EXPECT_EQ(s.block.get<int64_t>(L::kJobIncome), 12500);
  // The block keeps the delivery time in 32 bits, while the event payload holds it in 64, so the
  // two have to be read with different types.
  EXPECT_EQ(s.block.get<uint32_t>(L::kJobDeliveryTime), 52800u);
  EXPECT_EQ(s.block.get<float>(L::kVehicleCargoMass), 18000.0f);  // exported from the store

  const auto events = queued(s.block);
  // Fatal because the lines below index the list. The order is that of the configurations: truck
  // (20), trailer (19), job (16).
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, 20u);
  EXPECT_EQ(events[0].message, "Truck changed");
  EXPECT_EQ(events[0].text[0], "Scania");
  EXPECT_EQ(events[0].text[1], "S");
  EXPECT_EQ(events[0].text[2], "vehicle.scania.s_2016");
  EXPECT_EQ(events[1].type, 19u);
  EXPECT_EQ(events[1].message, "Trailer connected (config)");
  EXPECT_EQ(events[1].text[0], "Profi Liner");
  EXPECT_EQ(events[1].text[1], "scs_box.curtainside");
  EXPECT_EQ(events[2].type, 16u);
  EXPECT_EQ(events[2].message, "Job initialized from config");

  // Taken after the block and the queue have been checked, because fetching the log shuts the
  // plug-in down.
  const std::string log = s.log();
  // The lines are searched for one by one, so neither their order nor a repeated line is checked
  // here.
  for (const char* line : {"Configuration: truck", "Configuration: trailer", "Configuration: job",
                           "[TelemetryHandler] 🔍 CONFIG fuel_capacity from game: 1200.00 L",
                           "[TelemetryHandler] ✅ Stored fuel_capacity: channels=1200.00, shared_memory=1200.00",
                           "[TelemetryHandler] Truck config loaded: brand=Scania, name=S, id=vehicle.scania.s_2016",
                           "[TelemetryHandler] 🚛 TRAILER CONNECTED! name=Profi Liner, id=scs_box.curtainside",
                           "[TelemetryHandler] Trailer config loaded: name=Profi Liner, id=scs_box.curtainside, attached=1",
                           "[TelemetryHandler] Job config: Apples (Praha -> Berlin), mass=18000 kg, income=12500",
                           "[TelemetryHandler] 📦 NEW JOB detected in config! Emitting JOB_INITIALIZED",
                           "[TelemetryHandler] ✅ JOB_INITIALIZED event sent from OnConfiguration!"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(TelemetryConfig, TruckWithoutCapacityKeepsThePreviousOneAndAnnouncesEveryTime) {
  Sim s;
  // Three truck configurations give three events, although the second and third are identical.
  // Trucks are not compared with the previous one, unlike jobs.
  s.sim->configuration("truck", truck("Scania", {{"fuel.capacity", nullptr, "float", 800.0}}));
  s.sim->configuration("truck", truck("X"));
  s.sim->configuration("truck", truck("X"));
  s.sim->frames(1);
  EXPECT_EQ(s.text(L::kTruckBrand), "X");
  // Neither "X" configuration carried a capacity, so the 800 litres of the first truck must
  // survive both.
  EXPECT_EQ(s.block.get<float>(L::kVehicleFuelCapacity), 800.0f);
  const auto events = queued(s.block, {20});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].text[0], "X");
  EXPECT_EQ(events[2].message, "Truck changed");

  // Without a brand nothing is announced; empty texts leave the fields as they were.
  s.sim->configuration("truck", {{"name", nullptr, "string", ""}, {"fuel.capacity", nullptr, "double", 650.5}});
  s.sim->frames(1);
  // The configuration above had a name and a capacity but no brand, and the brand decides whether
  // a truck is announced.
  EXPECT_EQ(queued(s.block, {20}).size(), 3u);
  EXPECT_EQ(s.text(L::kTruckName), "S");
  EXPECT_EQ(s.block.get<float>(L::kVehicleFuelCapacity), 650.5f);  // a double is narrowed
  // Two warnings for four configurations: the two "X" trucks came without a capacity, while the
  // first brought 800 and the last 650.5.
  EXPECT_EQ(count_occurrences(s.log(), "[TelemetryHandler] ⚠️ fuel_capacity is zero or missing (0.00) - game may "
                                       "not provide this attribute"),
            2);
}

TEST(TelemetryConfig, TrailerStateIsAnnouncedOnceAcrossConfigurationAndChannel) {
  Sim s;
  // The game reports a coupled trailer by channel and configuration in the same frame.
  s.sim->set_channel("trailer.connected", SCS_U32_NIL, true);
  // The channel alone must not announce the trailer in this frame. If it did, the first event
  // below would read "Trailer connected" and not "Trailer connected (config)".
  s.sim->frames(1);
  s.sim->configuration("trailer", {{"name", nullptr, "string", "T"}, {"id", nullptr, "string", "t.id"}});
  // Channel and configuration now agree, so three more frames must not add a second connected
  // event.
  s.sim->frames(3);
  auto events = queued(s.block, {19, 22});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Trailer connected (config)");

  s.sim->configuration("trailer", json::array());  // the game's "no trailer"
  events = queued(s.block, {19, 22});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].type, 22u);
  EXPECT_EQ(events[1].message, "Trailer disconnected (config)");
  // The disconnect event goes out with empty texts, while the trailer name in the block keeps its
  // last value.
  EXPECT_EQ(events[1].text[0], "");
  EXPECT_EQ(events[1].text[1], "");
  EXPECT_EQ(s.text(L::kTrailerName), "T");

  // The channel still says connected: the export announces it again, from the store.
  s.sim->frames(1);
  events = queued(s.block, {19, 22});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].type, 19u);
  EXPECT_EQ(events[2].message, "Trailer connected");
  EXPECT_EQ(events[2].text[0], "T");
  EXPECT_EQ(events[2].text[1], "t.id");
  s.sim->frames(3);
  // Still three: the export announces a change of state once, not in every frame in which the
  // channel says connected.
  EXPECT_EQ(queued(s.block, {19, 22}).size(), 3u);

  // Now the channel itself reports the change, and the event carries the message without
  // "(config)". Two frames are run to show that it is queued once.
  s.sim->set_channel("trailer.connected", SCS_U32_NIL, false);
  s.sim->frames(2);
  events = queued(s.block, {19, 22});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].type, 22u);
  EXPECT_EQ(events[3].message, "Trailer disconnected");
  EXPECT_EQ(s.block.get<uint8_t>(L::kTrailerAttached), 0u);

  // Texts another writer clears in the block come back from the store on the next frame.
  nimbrel::store_text(s.block.data(), L::kTrailerName, 128, "");
  nimbrel::store_text(s.block.data(), L::kTrailerId, 128, "");
  s.sim->frames(1);
  EXPECT_EQ(s.text(L::kTrailerName), "T");
  EXPECT_EQ(s.text(L::kTrailerId), "t.id");
  EXPECT_NE(s.log().find("[TelemetryHandler] 🔌 TRAILER DISCONNECTED! (was: T)"), std::string::npos);
}

TEST(TelemetryConfig, JobIsAnnouncedOncePerNewJobWithItsPayload) {
  Sim s;
  // The distance is not among the job attributes but comes from this channel. It is set and a
  // frame is run before the job arrives, so that the event can carry 351000.
  s.sim->set_channel("truck.navigation.distance", SCS_U32_NIL, 351000.0);
  s.sim->frames(1);
  s.sim->configuration("job", job("Apples", "Berlin"));
  // The same job a second time. The game may repeat a configuration, and one event is expected for
  // both calls.
  s.sim->configuration("job", job("Apples", "Berlin"));
  EXPECT_EQ(s.block.get<uint8_t>(L::kJobCargoLoaded), 1u);  // later frames leave it to the cargo bridge
  s.sim->frames(1);
  auto events = queued(s.block, {16});
  ASSERT_EQ(events.size(), 1u);
  const std::size_t slot = events[0].slot;
  // The payload order is source city, destination city, cargo, source company, destination
  // company, which differs from the order of the attributes.
  EXPECT_EQ(events[0].text[0], "Praha");
  EXPECT_EQ(events[0].text[1], "Berlin");
  EXPECT_EQ(events[0].text[2], "Apples");
  EXPECT_EQ(events[0].text[3], "Agrominta");
  EXPECT_EQ(events[0].text[4], "Tesco");
  EXPECT_EQ(s.block.get<int64_t>(slot + L::payload::kJobIncome), 12500);
  EXPECT_EQ(s.block.get<float>(slot + L::payload::kJobDistance), 351000.0f);
  EXPECT_EQ(s.block.get<float>(slot + L::payload::kJobCargoMass), 18000.0f);
  EXPECT_EQ(s.block.get<uint64_t>(slot + L::payload::kJobDeliveryTime), 52800u);
  EXPECT_NE(s.block.get<uint64_t>(slot + L::kRecordTimestamp), 0u);
  // The bound also proves the unit: a time in seconds would be a thousand times smaller and fail.
  EXPECT_GT(s.block.get<uint64_t>(slot + L::kRecordRealTimestamp), 1600000000000ull);  // Unix ms

  // Another destination is another job.
  s.sim->configuration("job", job("Apples", "Hamburg"));
  EXPECT_EQ(queued(s.block, {16}).size(), 2u);

  // A negative income is logged and announced but stored nowhere; a missing "cargo.loaded"
  // clears the byte.
  s.block.set<uint8_t>(L::kJobCargoLoaded, 1);
  s.sim->configuration("job", {{"cargo", nullptr, "string", "Steel"},
                               {"destination.city", nullptr, "string", "Wien"},
                               {"income", nullptr, "s64", -300}});
  events = queued(s.block, {16});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(s.block.get<int64_t>(events[2].slot + L::payload::kJobIncome), -300);
  EXPECT_EQ(s.block.get<int64_t>(L::kJobIncome), 12500);
  EXPECT_EQ(s.block.get<uint8_t>(L::kJobCargoLoaded), 0u);
  EXPECT_EQ(s.text(L::kJobCargo), "Steel");
  EXPECT_EQ(s.text(L::kJobSourceCity), "Praha");  // absent: kept

  // An empty cargo updates what is present and announces nothing.
  s.sim->configuration("job", {{"cargo", nullptr, "string", ""},
                               {"destination.city", nullptr, "string", "Graz"},
                               {"cargo.mass", nullptr, "double", 900.0}});
  // The cargo mass reaches the block through the per-frame export, so the 900 can be checked only
  // after a frame.
  s.sim->frames(1);
  EXPECT_EQ(queued(s.block, {16}).size(), 3u);
  EXPECT_EQ(s.text(L::kJobDestinationCity), "Graz");
  EXPECT_EQ(s.block.get<float>(L::kVehicleCargoMass), 900.0f);
  // The log line shows what this configuration itself contained: no source city and a mass of 0,
  // although the block still held Praha and 18000 from the job before.
  EXPECT_NE(s.log().find("[TelemetryHandler] Job config: Steel ( -> Wien), mass=0 kg, income=-300"),
            std::string::npos);
}

TEST(TelemetryConfig, WronglyTypedAttributesCountAsAbsent) {
  Sim s;
  // Fills the fields with known good values first, so that the bad attributes below have something
  // to overwrite if they were accepted.
  s.sim->configuration("job", job("Apples", "Berlin"));
  s.sim->configuration("truck", truck("Scania", {{"fuel.capacity", nullptr, "float", 800.0}}));
  s.sim->frames(1);
  // Same names, other types (the first attribute of a name is the one taken).
  s.block.set<uint8_t>(L::kJobCargoLoaded, 1);
  // Income appears twice: the first entry has the wrong type and the second the right one. The
  // lookup stops at the first, so 777 is not used and 12500 stays in the block.
  s.sim->configuration("job", {{"cargo", nullptr, "u32", 5},
                               {"destination.city", nullptr, "string", nullptr},
                               {"income", nullptr, "u32", 999},
                               {"income", nullptr, "u64", 777},
                               {"delivery.time", nullptr, "u32", 100},
                               {"cargo.mass", nullptr, "float", "nan"},
                               {"cargo.loaded", nullptr, "u32", 1}});
  // An unusable brand counts as no brand, so this must not queue a truck event either; the
  // infinite capacity must leave 800 in place.
  s.sim->configuration("truck", {{"brand", nullptr, "bool", true},
                                 {"name", nullptr, "string", nullptr},
                                 {"fuel.capacity", nullptr, "double", "inf"}});
  // With neither a usable name nor an id this amounts to "no trailer". As none was connected
  // before, there is no change to announce.
  s.sim->configuration("trailer", {{"name", nullptr, "fvector", {1, 2, 3}}});
  // Checked before the next frame, because from then on the byte belongs to the cargo bridge.
  EXPECT_EQ(s.block.get<uint8_t>(L::kJobCargoLoaded), 0u);  // absent: false, written every time
  s.sim->frames(1);
  EXPECT_EQ(s.text(L::kJobCargo), "Apples");
  EXPECT_EQ(s.text(L::kJobDestinationCity), "Berlin");
  EXPECT_EQ(s.block.get<int64_t>(L::kJobIncome), 12500);
  EXPECT_EQ(s.block.get<uint32_t>(L::kJobDeliveryTime), 52800u);
  EXPECT_EQ(s.block.get<float>(L::kVehicleCargoMass), 18000.0f);
  EXPECT_EQ(s.text(L::kTruckBrand), "Scania");
  EXPECT_EQ(s.text(L::kTruckName), "S");
  EXPECT_EQ(s.block.get<float>(L::kVehicleFuelCapacity), 800.0f);
  EXPECT_EQ(queued(s.block, {16}).size(), 1u);
  EXPECT_EQ(queued(s.block, {20}).size(), 1u);
  EXPECT_EQ(queued(s.block, {19, 22}).size(), 0u);  // no trailer before, none now
}

TEST(TelemetryConfig, MissingInfoListOrUnknownIdChangesNothing) {
  Sim s;
  // Fetches the callback that the plug-in registered and calls it directly, so that null pointers
  // can be passed where the JSON helper would build a complete structure.
  const auto it = s.sim->events().find(SCS_TELEMETRY_EVENT_configuration);
  ASSERT_NE(it, s.sim->events().end());
  const auto callback = it->second;
  // A byte copy of the whole block. No frame runs between the two copies, so a difference could
  // not be blamed on the per-frame export.
  std::vector<uint8_t> before(s.block.data(), s.block.data() + L::kBlockSize);
  scs_telemetry_configuration_t no_list{"truck", nullptr};
  scs_telemetry_configuration_t no_id{nullptr, nullptr};
  callback(SCS_TELEMETRY_EVENT_configuration, &no_list, nullptr);
  callback(SCS_TELEMETRY_EVENT_configuration, &no_id, nullptr);
  callback(SCS_TELEMETRY_EVENT_configuration, nullptr, nullptr);
  // These two ids carry attribute names that trailer and truck use, so a handler that looked at
  // the names but not at the id would change the block.
  s.sim->configuration("substances", {{"name", nullptr, "string", "dirt"}});
  s.sim->configuration("controls", {{"brand", nullptr, "string", "X"}});
  std::vector<uint8_t> after(s.block.data(), s.block.data() + L::kBlockSize);
  EXPECT_EQ(before, after);
  const std::string log = s.log();
  // The id is logged even when the list is missing, but the truck handling behind it must not
  // report a loaded truck.
  EXPECT_NE(log.find("Configuration: truck"), std::string::npos);
  EXPECT_NE(log.find("Configuration: substances"), std::string::npos);
  EXPECT_EQ(log.find("Truck config loaded"), std::string::npos);
}

// Over-long texts are cut to 127 bytes, never inside a character: a split character would
// make the JSON built from the field invalid.
TEST(TelemetryConfig, LongTextsAreCutOnCharacterBoundaries) {
  // stored is the number of bytes expected to survive. With 126 letters before "é" the character
  // would need bytes 127 and 128, but 127 is the limit, so all of it goes and 126 remain. With 123
  // letters a 4-byte character ends at 127 and stays.
  const struct {
    std::string text;
    std::size_t stored;
  } cases[] = {
      {std::string(200, 'a'), 127},
      {std::string(126, 'a') + "é" + "zz", 126},           // 2-byte character across the cut
      {std::string(125, 'a') + "€" + "zz", 125},           // 3-byte character
      {std::string(124, 'a') + "\xF0\x9F\x9A\x9B" + "z", 124},  // 4-byte character
      {std::string(123, 'a') + "\xF0\x9F\x9A\x9B" + "z", 127},  // ends exactly at the limit
      {std::string(120, 'a') + "Ölé", 125},                // fits whole
  };
  for (const auto& c : cases) {
    // A fresh plug-in for each text, so that the queue holds one job event and no earlier job
    // takes part in the comparison.
    Sim s;
    s.sim->configuration("trailer", {{"name", nullptr, "string", c.text}, {"id", nullptr, "string", c.text}});
    s.sim->configuration("job", job(c.text, "Berlin", {{"source.city", nullptr, "string", c.text}}));
    s.sim->configuration("truck", {{"brand", nullptr, "string", c.text}});
    s.sim->set_channel("trailer.connected", SCS_U32_NIL, true);
    // The frames let the export write the fields as well, so the cut is checked after both the
    // configuration handler and the store have had their turn.
    s.sim->frames(2);
    const std::string expected = c.text.substr(0, c.stored);
    for (std::size_t offset : {L::kTrailerName, L::kTrailerId, L::kJobCargo, L::kTruckBrand}) {
      const std::string got = s.text(offset);
      EXPECT_EQ(got, expected) << "offset " << offset << ", input " << c.text.size() << " bytes";
      EXPECT_TRUE(valid_utf8(got)) << offset;
    }
    for (const auto& e : queued(s.block)) {
      // 127 bytes leave the last byte of a 128-byte field free for the terminator.
      EXPECT_EQ(e.text[0].size() <= 127, true);
      for (const auto& t : e.text) EXPECT_TRUE(valid_utf8(t)) << "event " << e.type;
    }
    const auto jobs = queued(s.block, {16});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].text[2], expected);  // cargo
    // The log lines repeat the same texts, so they must not split a character either.
    EXPECT_TRUE(valid_utf8(s.log()));
  }
}
