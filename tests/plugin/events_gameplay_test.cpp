// Gameplay events of the game turned into ring records: one table per event type, the job
// life-cycle events, and what the game may send wrongly.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "events_ring_reader.h"
#include "platform/system.h"
#include "test_support.h"

using namespace testing_support;
using namespace events_test;
using json = nlohmann::json;
namespace P = nimbrel::layout::payload;

namespace {

// An entry is name, index, type and value, with null for an attribute without an index. The
// line-break test changes entries 0, 2 and 4 by position, so cargo, source city and destination
// city must keep their places.
constexpr const char* kJobConfig = R"([
  ["cargo", null, "string", "Apples"], ["cargo.mass", null, "float", 18000.0],
  ["source.city", null, "string", "Praha"], ["source.company", null, "string", "Agrominta"],
  ["destination.city", null, "string", "Berlin"], ["destination.company", null, "string", "Tesco"],
  ["income", null, "u64", 12500], ["delivery.time", null, "u64", 52800], ["cargo.loaded", null, "bool", true]])";

// Starts the plug-in in a simulated game, opens the block it writes and empties the event ring.
// Tests then feed events through play and look at three outputs: the returned records, the job and
// trailer fields in the block, and the log.
struct Gameplay : ::testing::Test {
  std::unique_ptr<gamesim::GameSim> sim = make_sim();
  BlockView block;
  void SetUp() override {
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    ASSERT_TRUE(block.open());
    // The truck somewhere, so fines have a location.
    sim->set_channel("truck.world.placement", SCS_U32_NIL,
                     {{"x", 10234.56}, {"y", 52.31}, {"z", -43321.77}, {"heading", 0.0}, {"pitch", 0.0}, {"roll", 0.0}});
    // The frames let the plug-in take the placement in, and the drain discards what has been
    // queued so far, so the first play returns its own records alone.
    sim->frames(2);
    drain(block);
  }
  // The log is complete once the plug-in has shut down.
  std::string log_after_shutdown() {
    // Ends the plug-in, so this must come after the last event of a test. Tests that check block
    // fields do so before calling it.
    sim->shutdown();
    return read_file(plugin_log_path());
  }
  // Puts a job and an attached trailer into the block. The configurations come before the
  // connected channel and the frame, so names and cargo are known when the trailer is reported.
  // Records caused by this are drained, as they are not what the tests count.
  void take_job() {
    sim->configuration("trailer", json::array({{"name", nullptr, "string", "Profi Liner"},
                                                {"id", nullptr, "string", "scs_box.curtainside"}}));
    sim->configuration("job", json::parse(kJobConfig));
    sim->set_channel("trailer.connected", SCS_U32_NIL, true);
    sim->frames(1);
    drain(block);
  }
  // Plays one gameplay event and returns what it queued.
  std::vector<Record> play(const std::string& id, const json& attrs) {
    // No frame is run between the event and the read, so a record has to be queued during the call
    // itself.
    sim->gameplay(id, attrs);
    auto records = queued(block);
    // The records are read before the drain and returned after it; emptying the ring here keeps
    // them out of the next play.
    drain(block);
    return records;
  }
};

// A row for an event that yields exactly one record. Events that queue two, such as a delivery,
// have their own tests.
struct Case {
  const char* name;
  const char* id;
  const char* attrs;  // JSON list of attributes
  uint32_t type;
  const char* message;
  // Looks at the payload; type, message and times are checked by the loop for all rows alike.
  std::function<void(const Record&)> check;
};

// Checks the full width of a text field, not just the part up to the terminator, so bytes left
// over from an earlier record would show. The assertion stops at the first bad byte instead of
// reporting each one.
void expect_texts_zero_padded(const Record& r, std::size_t offset, const std::string& text) {
  EXPECT_EQ(r.text(offset), text);
  for (std::size_t i = offset + text.size(); i < offset + L::kRecordTextSize; ++i) ASSERT_EQ(r.bytes[i], 0) << i;
}

// The rows share one rule for attributes: name and type must both match, and a null text is
// skipped. So a fine.amount sent as u32 300 leaves the amount at 0, and "speeding" followed by a
// null offence stays speeding. Among valid duplicates the last one wins: crash with 10, then
// red_signal with 250, gives Red Signal (250).
const Case kCases[] = {
    {"fine speeding, no job", "player.fined",
     R"([["fine.offence", null, "string", "speeding"], ["fine.amount", null, "s64", 300]])", 1,
     "Fine: Speeding (300)",
     [](const Record& r) {
       // 6 is the position of "speeding" in the list of EveryOffenceTextHasItsIndex.
       EXPECT_EQ(r.get<uint32_t>(P::kFineOffence), 6u);
       EXPECT_EQ(r.get<int64_t>(P::kFineAmount), 300);
       // The placement from SetUp rounded to one decimal: 10234.56 becomes 10234.6, 52.31 becomes
       // 52.3 and -43321.77 becomes -43321.8.
       EXPECT_EQ(r.text(P::kFineLocation), "10234.6, 52.3, -43321.8");
     }},
    {"fine of an unknown offence", "player.fined",
     R"([["fine.offence", null, "string", "parking"], ["fine.amount", null, "s64", 50]])", 1, "Fine: Generic (50)",
     [](const Record& r) { EXPECT_EQ(r.get<uint32_t>(P::kFineOffence), 13u); }},
    {"fine without attributes", "player.fined", "[]", 1, "Fine: Generic (0)",
     [](const Record& r) {
       // 13 follows the twelve-numbered last known offence and serves for both unknown and missing
       // texts.
       EXPECT_EQ(r.get<uint32_t>(P::kFineOffence), 13u);
       EXPECT_EQ(r.get<int64_t>(P::kFineAmount), 0);
     }},
    {"fine attributes of the wrong type and a null text", "player.fined",
     R"([["fine.offence", null, "string", null], ["fine.amount", null, "u32", 300], ["fine.amount", null, "string", "9"]])",
     1, "Fine: Generic (0)", [](const Record& r) { EXPECT_EQ(r.get<int64_t>(P::kFineAmount), 0); }},
    {"fine: a null offence text counts as missing", "player.fined",
     R"([["fine.offence", null, "string", "speeding"], ["fine.offence", null, "string", null]])", 1,
     "Fine: Speeding (0)", [](const Record& r) { EXPECT_EQ(r.get<uint32_t>(P::kFineOffence), 6u); }},
    {"fine: the last matching attribute wins", "player.fined",
     R"([["fine.offence", null, "string", "crash"], ["fine.amount", null, "s64", 10],
         ["fine.offence", null, "string", "red_signal"], ["fine.amount", null, "s64", 250]])",
     1, "Fine: Red Signal (250)", [](const Record& r) { EXPECT_EQ(r.get<uint32_t>(P::kFineOffence), 5u); }},
    {"tollgate", "player.tollgate.paid", R"([["pay.amount", null, "s64", 42]])", 2, "Tollgate passed (€42)",
     [](const Record& r) {
       EXPECT_EQ(r.get<int64_t>(P::kTollAmount), 42);
       // The amount takes 8 bytes from its offset; the rest of the payload must be zero, so
       // nothing from another event type leaks in.
       EXPECT_TRUE(r.payload_zero_outside(P::kTollAmount, P::kTollAmount + 8));
     }},
    {"tollgate with a mistyped amount", "player.tollgate.paid", R"([["pay.amount", null, "float", 42.0]])", 2,
     "Tollgate passed (€0)", [](const Record& r) { EXPECT_EQ(r.get<int64_t>(P::kTollAmount), 0); }},
    {"ferry", "ferry.use",
     R"([["source.name", null, "string", "Calais"], ["target.name", null, "string", "Dover"],
         ["source.id", null, "string", "calais"], ["target.id", null, "string", "dover"], ["pay.amount", null, "s64", 380]])",
     3, "Ferry: Calais → Dover (€380)",
     [](const Record& r) {
       expect_texts_zero_padded(r, P::kTransportSourceName, "Calais");
       expect_texts_zero_padded(r, P::kTransportTargetName, "Dover");
       expect_texts_zero_padded(r, P::kTransportSourceId, "calais");
       expect_texts_zero_padded(r, P::kTransportTargetId, "dover");
       EXPECT_EQ(r.get<int64_t>(P::kTransportAmount), 380);
     }},
    {"ferry without attributes", "ferry.use", "[]", 3, "Ferry: Unknown → Unknown (€0)",
     [](const Record& r) {
       // The defaults differ: a missing name becomes "Unknown", while a missing id stays empty.
       EXPECT_EQ(r.text(P::kTransportSourceName), "Unknown");
       EXPECT_EQ(r.text(P::kTransportTargetName), "Unknown");
       EXPECT_EQ(r.text(P::kTransportSourceId), "");
       EXPECT_EQ(r.text(P::kTransportTargetId), "");
       EXPECT_EQ(r.get<int64_t>(P::kTransportAmount), 0);
     }},
    {"train", "train.use",
     R"([["source.name", null, "string", "Folkestone"], ["target.name", null, "string", "Calais"], ["pay.amount", null, "s64", 120]])",
     4, "Train: Folkestone → Calais (€120)",
     [](const Record& r) {
       EXPECT_EQ(r.text(P::kTransportSourceName), "Folkestone");
       EXPECT_EQ(r.get<int64_t>(P::kTransportAmount), 120);
     }},
    {"refuel", "refuel.pay", R"([["amount", null, "s64", 640], ["liters", null, "float", 412.5]])", 7,
     "Refueled: 412.5 L (€640)",
     [](const Record& r) {
       // The event brings no station name, so the payload gets this fixed text.
       expect_texts_zero_padded(r, P::kRefuelStation, "Gas Station");
       EXPECT_FLOAT_EQ(r.get<float>(P::kRefuelLiters), 412.5f);
       // The float fills four bytes; the four behind it must be zero and not leftovers.
       EXPECT_EQ(r.get<uint32_t>(P::kRefuelLiters + 4), 0u);
       EXPECT_EQ(r.get<int64_t>(P::kRefuelAmount), 640);
     }},
    {"refuel with mistyped values", "refuel.pay", R"([["amount", null, "u64", 640], ["liters", null, "double", 1.0]])",
     7, "Refueled: 0.0 L (€0)", [](const Record& r) { EXPECT_EQ(r.get<int64_t>(P::kRefuelAmount), 0); }},
    {"job started carries no payload", "job.started", "[]", 21, "Job started (Quick Job)",
     [](const Record& r) { EXPECT_TRUE(r.payload_zero_outside(0, 0)); }},
    {"job finished carries no payload", "job.finished", "[]", 23, "Job accepted (Freight Market)",
     [](const Record& r) { EXPECT_TRUE(r.payload_zero_outside(0, 0)); }},
};

}  // namespace

TEST_F(Gameplay, EachEventTypeQueuesOneRecordWithItsPayload) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both clocks are read before the event and again in the checks, so the record's times have to
    // lie between the two readings and no tolerance is needed.
    const uint64_t tick_before = platform::tick_ms();
    const int64_t unix_before = platform::unix_seconds();
    const auto records = play(c.id, json::parse(c.attrs));
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.type(), c.type);
    EXPECT_EQ(r.message(), c.message);
    // The four bytes at offset 4 are expected to stay zero in each record of the table.
    EXPECT_EQ(r.get<uint32_t>(4), 0u);
    EXPECT_GE(r.timestamp(), tick_before);
    EXPECT_LE(r.timestamp(), platform::tick_ms());
    // Gameplay records carry Unix seconds, not milliseconds.
    EXPECT_GE(static_cast<int64_t>(r.real_timestamp()), unix_before);
    EXPECT_LE(static_cast<int64_t>(r.real_timestamp()), platform::unix_seconds());
    c.check(r);
  }
}

TEST_F(Gameplay, ANullOffenceTextIsNotLogged) {
  // The amount is valid, so the fine is still handled and logged, as Generic; just the line that
  // would print the offence text is left out.
  play("player.fined", json::parse(R"([["fine.offence", null, "string", null], ["fine.amount", null, "s64", 5]])"));
  const std::string log = log_after_shutdown();
  EXPECT_EQ(log.find("[FINE] Offence type:"), std::string::npos) << log;
  EXPECT_NE(log.find("for Generic at"), std::string::npos);
}

TEST_F(Gameplay, FineNearTheJobsDestination) {
  // The active job is what changes the location text: the destination city goes in front of the
  // same coordinates that a fine without a job shows.
  take_job();
  const auto records =
      play("player.fined", json::parse(R"([["fine.offence", null, "string", "speeding_camera"], ["fine.amount", null, "s64", 120]])"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text(P::kFineLocation), "Near Berlin (10234.6, 52.3, -43321.8)");
  EXPECT_EQ(records[0].message(), "Fine: Speeding (Camera) (120)");
  const std::string log = log_after_shutdown();
  EXPECT_NE(log.find("[FINE] Offence type: speeding_camera -> Speeding (Camera)"), std::string::npos);
  EXPECT_NE(log.find("[FINE] event: €120 for Speeding (Camera) at Near Berlin (10234.6, 52.3, -43321.8)"),
            std::string::npos);
}

TEST_F(Gameplay, EveryOffenceTextHasItsIndex) {
  // The position in this list is the index expected in the payload, so the order matters. The
  // final entry differs from "speeding" by its capital letter alone and must be treated as
  // unknown.
  const char* texts[] = {"crash", "avoid_sleeping", "wrong_way", "speeding_camera", "no_lights", "red_signal",
                         "speeding", "avoid_weighing", "illegal_trailer", "avoid_inspection",
                         "illegal_border_crossing", "hard_shoulder_violation", "damaged_vehicle_usage", "Speeding"};
  for (uint32_t i = 0; i < std::size(texts); ++i) {
    const auto records = play("player.fined", json::array({{"fine.offence", nullptr, "string", texts[i]}}));
    ASSERT_EQ(records.size(), 1u);
    // The limit of 13 lets further unknown texts be appended to the list: entry 14 would also be
    // expected as 13.
    EXPECT_EQ(records[0].get<uint32_t>(P::kFineOffence), std::min<uint32_t>(i, 13)) << texts[i];
  }
}

TEST_F(Gameplay, JobDeliveredQueuesTheDeliveryThenTheTrailerAndEmptiesTheJob) {
  take_job();
  // Shows that the job fields were filled, so the empty values checked after the delivery mean
  // they were cleared.
  ASSERT_EQ(block.text(L::kJobCargo, 128), "Apples");
  const auto records = play("job.delivered", json::parse(R"([
      ["revenue", null, "s64", 12500], ["earned.xp", null, "s32", 540], ["cargo.damage", null, "float", 0.025],
      ["distance.km", null, "float", 351.5], ["delivery.time", null, "u32", 90],
      ["auto.park.used", null, "bool", true], ["auto.load.used", null, "bool", false]])"));
  // The delivery comes first and the trailer's record second. The order is part of the
  // expectation, since both stem from one game event.
  ASSERT_EQ(types_of(records), (std::vector<uint32_t>{5, 22}));
  const Record& d = records[0];
  EXPECT_EQ(d.get<int64_t>(P::kDeliveredRevenue), 12500);
  // Sent as a 32-bit value and stored as 64 bits, so the upper half has to be filled correctly
  // too.
  EXPECT_EQ(d.get<int64_t>(P::kDeliveredXp), 540);
  // The 90 from delivery.time appears twice in the payload: divided by 60 as 1.5 here, and
  // unchanged in kDeliveredTime.
  EXPECT_FLOAT_EQ(d.get<float>(P::kDeliveredTimeMinutes), 1.5f);
  EXPECT_FLOAT_EQ(d.get<float>(P::kDeliveredCargoDamage), 0.025f);
  EXPECT_FLOAT_EQ(d.get<float>(P::kDeliveredDistanceKm), 351.5f);
  EXPECT_EQ(d.get<uint32_t>(P::kDeliveredTime), 90u);
  EXPECT_EQ(d.get<uint8_t>(P::kDeliveredLate), 0);
  EXPECT_EQ(d.get<uint8_t>(P::kDeliveredAutoPark), 1);
  EXPECT_EQ(d.get<uint8_t>(P::kDeliveredAutoLoad), 0);
  // Assumes that the revenue is the first delivery field and the auto-load byte the last; bytes
  // before and behind that span must be zero.
  EXPECT_TRUE(d.payload_zero_outside(P::kDeliveredRevenue, P::kDeliveredAutoLoad + 1));
  EXPECT_EQ(d.message(), "Job delivered: €12500, +540 XP, 351.5 km");
  EXPECT_EQ(records[1].message(), "Trailer disconnected (job delivered)");
  EXPECT_TRUE(records[1].payload_zero_outside(0, 0));

  // The trailer's name and id are emptied together with the job's texts, because a delivery also
  // ends the connection to the trailer.
  for (std::size_t text : {L::kJobSourceCity, L::kJobSourceCompany, L::kJobDestinationCity, L::kJobDestinationCompany,
                           L::kJobCargo, L::kTrailerName, L::kTrailerId}) {
    EXPECT_EQ(block.text(text, 128), "") << text;
  }
  EXPECT_EQ(block.get<int64_t>(L::kJobIncome), 0);
  EXPECT_EQ(block.get<uint64_t>(L::kJobDeliveryTime), 0u);
  EXPECT_EQ(block.get<uint8_t>(L::kJobCargoLoaded), 0);
  EXPECT_EQ(block.get<uint8_t>(L::kTrailerAttached), 0);
  const std::string log = log_after_shutdown();
  // The log shows the damage as a percentage, 0.025 * 100 = 2.5, while the payload keeps the
  // fraction.
  EXPECT_NE(log.find("Job delivered: €12500, +540 XP, 351.5 km, damage: 2.5%, autopark: 1, autoload: 0"),
            std::string::npos);
  EXPECT_NE(log.find("[EventHandler] Cleared job and trailer data in shared memory (job.delivered event)"),
            std::string::npos);
  EXPECT_NE(log.find("Event added to queue: Unknown (count: 2)"), std::string::npos);
  EXPECT_NE(log.find("[TelemetryHandler] Resetting job event flags (called from EventHandler)"), std::string::npos);
}

TEST_F(Gameplay, JobCancelledQueuesThePenaltyThenTheTrailer) {
  take_job();
  const auto records = play("job.cancelled", json::parse(R"([["cancel.penalty", null, "s64", 2400]])"));
  // Same pattern as a delivery: the event's own record, then the trailer's, with a message that
  // names the cancellation.
  ASSERT_EQ(types_of(records), (std::vector<uint32_t>{6, 22}));
  EXPECT_EQ(records[0].get<int64_t>(P::kCancelledPenalty), 2400);
  EXPECT_EQ(records[0].message(), "Job cancelled (penalty: €2400)");
  EXPECT_EQ(records[1].message(), "Trailer disconnected (job cancelled)");
  // One field stands for the clearing here; the delivery test goes through the fields one by one.
  EXPECT_EQ(block.text(L::kJobDestinationCity, 128), "");
  EXPECT_NE(log_after_shutdown().find("[EventHandler] Cleared job and trailer data in shared memory (job.cancelled event)"),
            std::string::npos);
}

TEST_F(Gameplay, DeliveryWithoutAttributesTakesTheDefaults) {
  // Both attributes have the right name and the wrong type: revenue is read as s64 and the time as
  // u32. They are ignored, so the payload stays zero. No job was taken before, yet the trailer
  // record still follows.
  const auto records = play("job.delivered", json::parse(R"([["revenue", null, "u64", 5], ["delivery.time", null, "s64", 90]])"));
  ASSERT_EQ(types_of(records), (std::vector<uint32_t>{5, 22}));
  EXPECT_TRUE(records[0].payload_zero_outside(0, 0));
  EXPECT_EQ(records[0].message(), "Job delivered: €0, +0 XP, 0.0 km");
}

TEST_F(Gameplay, UnknownEventIsLoggedAndDropped) {
  const auto records = play("player.use.sleep", json::parse(R"([["x", null, "s64", 1]])"));
  EXPECT_TRUE(records.empty());
  // Read from the block itself, so the check does not depend on how play collects records.
  EXPECT_EQ(block.get<uint32_t>(L::kEventCount), 0u);
  const std::string log = log_after_shutdown();
  std::size_t n = 0;
  // Continues one character behind the last hit, so the loop counts each occurrence once and shows
  // that the event is not logged twice.
  for (std::size_t at = log.find("Gameplay Event ID: player.use.sleep"); at != std::string::npos;
       at = log.find("Gameplay Event ID: player.use.sleep", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u);
}

TEST_F(Gameplay, LongTextsAreCutOnACharacterBoundary) {
  std::string name;
  while (name.size() < 200) name += "Ærø–";  // multi-byte characters across the cut
  // The repeated piece is 8 bytes long (2 + 1 + 2 + 3), so name has 200. Fifteen pieces fill 120
  // bytes, and the next two-, one- and two-byte characters reach 125. The three-byte dash would
  // end at 128, beyond the 127 allowed, so a cut at 127 would split it.
  const auto records = play("ferry.use", json::array({{"source.name", nullptr, "string", name},
                                                      {"target.name", nullptr, "string", name}}));
  ASSERT_EQ(records.size(), 1u);
  const std::string source = records[0].text(P::kTransportSourceName);
  EXPECT_LE(source.size(), 127u);
  // What remains must be an unchanged beginning of the name, with nothing replaced or added at the
  // cut.
  EXPECT_EQ(name.compare(0, source.size(), source), 0);
  // utf8_fit returns the same length when the cut lies between two characters.
  EXPECT_EQ(nimbrel::utf8_fit(name, source.size()), source.size());
  const std::string message = records[0].message();
  // The message holds both names and so meets its own, larger limit of 255 bytes.
  EXPECT_LE(message.size(), 255u);
  EXPECT_EQ(nimbrel::utf8_fit(message + std::string(300, 'x'), message.size()), message.size());
}

// A game text that holds a line break (a mod's ferry name, a cargo, a city) cannot make a line
// of its own in the log: every game text is logged escaped.
TEST_F(Gameplay, GameTextsWithLineBreaksAreLoggedEscaped) {
  // Shaped like a line break followed by a log stamp. Written raw, it would start a line that
  // looks like the plug-in's own.
  const std::string forged = "\n[12:00:00] FAKE";
  sim->configuration("trailer", json::array({{"name", nullptr, "string", "Liner" + forged},
                                              {"id", nullptr, "string", "box\r" + forged}}));
  json job = json::parse(kJobConfig);
  // Index 3 of an entry is its value; entries 0, 2 and 4 are cargo, source city and destination
  // city.
  job[0][3] = "Apples" + forged;
  job[2][3] = "Praha" + forged;
  job[4][3] = "Berlin\x1b[2J" + forged;
  sim->configuration("job", job);
  // Connecting after the configurations makes the plug-in log the trailer line with both altered
  // texts.
  sim->set_channel("trailer.connected", SCS_U32_NIL, true);
  sim->frames(1);
  play("job.started", json::array());
  play("ferry.use", json::array({{"source.name", nullptr, "string", "../ferry" + forged},
                                 {"target.name", nullptr, "string", "Gedser"}, {"pay.amount", nullptr, "s64", 120}}));
  play("train.use", json::array({{"source.name", nullptr, "string", "Calais" + forged},
                                 {"target.name", nullptr, "string", "Folkestone"}}));
  play("player.fined", json::array({{"fine.offence", nullptr, "string", "speeding" + forged},
                                    {"fine.amount", nullptr, "s64", 300}}));
  // The event id is a text from the game as well, so it gets the same treatment although the event
  // is unknown.
  play("job" + forged, json::array());
  const std::string log = log_after_shutdown();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows log ends lines with CR LF
    ++lines;
    // A search backwards from position 0 can match at position 0 alone, so this tests the start of
    // the line.
    EXPECT_NE(line.rfind("[", 0), std::string::npos) << "every line starts with the plug-in's stamp: " << line;
    // The forged line would pass the bracket check above, so it needs this one of its own.
    EXPECT_EQ(line.rfind("[12:00:00] FAKE", 0), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // An empty or nearly empty log would pass the loop without proving anything.
  EXPECT_GT(lines, 10u);
  // The searched texts hold a backslash and a letter where the game text had a control character.
  // The euro sign and the 120 are separate literals because a hex escape takes in the digits that
  // follow it. The other three-byte sequence is the arrow.
  for (const char* escaped : {"Ferry event: ../ferry\\n[12:00:00] FAKE \xE2\x86\x92 Gedser, \xE2\x82\xAC" "120",
                              "Train crossing: Calais\\n[12:00:00] FAKE \xE2\x86\x92 Folkestone",
                              "[FINE] Offence type: speeding\\n[12:00:00] FAKE",
                              "Job config: Apples\\n[12:00:00] FAKE (Praha\\n[12:00:00] FAKE -> Berlin\\x1B[2J\\n",
                              "TRAILER CONNECTED! name=Liner\\n[12:00:00] FAKE, id=box\\r\\n[12:00:00] FAKE",
                              "source=Praha\\n[12:00:00] FAKE, dest=Berlin\\x1B[2J\\n[12:00:00] FAKE, cargo=Apples\\n",
                              "Gameplay Event ID: job\\n[12:00:00] FAKE"}) {
    EXPECT_NE(log.find(escaped), std::string::npos) << escaped;
  }
}

TEST_F(Gameplay, JobEventsDriveTheJobStateMachine) {
  take_job();
  // The steps depend on each other: each starts in the state the one before has left, going 0 to
  // 1, 1 to 2, then 2 to 3 and back to 0. They cannot be reordered or run alone.
  struct {
    const char* id;
    std::vector<std::string> lines;  // debugger output of the state machine, in order
  } const steps[] = {
      {"job.finished",
       {"[JobStateMachine] State transition: 0 → 1",
        "[JobStateMachine] Status updated: Skieruj sie po naczepe do: Agrominta, Praha (icon=TRAILER, tracking=0)"}},
      {"job.started",
       {"[JobStateMachine] Cargo loaded: 18000.0 kg", "[JobStateMachine] State transition: 1 → 2",
        "[JobStateMachine] Status updated: Naczepa podpieta! Szerokiej drogi! (icon=GO, tracking=1)"}},
      {"job.delivered",
       {"[JobStateMachine] OnJobDelivered", "[JobStateMachine] State transition: 2 → 3",
        "[JobStateMachine] Status updated: Zlecenie dostarczone! Gratulacje! (icon=DONE, tracking=0)",
        "[JobStateMachine] State transition: 3 → 0", "[JobStateMachine] Job data cleared"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    // Capturing starts just before the event and ends just after it, so the output belongs to this
    // step. A capture must be fetched before the next one starts.
    testing::internal::CaptureStderr();
    sim->gameplay(s.id, json::array());
    const std::string out = testing::internal::GetCapturedStderr();
    std::size_t at = 0;
    for (const auto& line : s.lines) {
      const std::size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << out;
      // The next search begins behind this match, which enforces the order while allowing other
      // output in between.
      at = found + line.size();
    }
    // The handler's own trace lines go to the log file; the debugger output is the state
    // machine's alone.
    EXPECT_EQ(out.find("[DEBUG]"), std::string::npos) << out;
  }
  // The log spans all three steps, so it is compared once after the loop and not step by step.
  const std::string log = log_after_shutdown();
  // The handler's trace, in order, in the log file.
  const char* const trace[] = {
      "[DEBUG] ProcessJobFinishedEvent: g_job_state_machine = ",
      "[DEBUG] ProcessJobFinishedEvent: JobStateMachine exists, getting shared memory data",
      "[DEBUG] ProcessJobFinishedEvent: shared_memory data = ",
      "[DEBUG] ProcessJobFinishedEvent: Calling OnJobInitialized with source=Praha, dest=Berlin, cargo=Apples\n",
      "[JobStateMachine] Job INITIALIZED (Freight Market)",
      "[DEBUG] ProcessJobStartedEvent: g_job_state_machine = ",
      "[DEBUG] ProcessJobStartedEvent: JobStateMachine exists, getting shared memory data",
      "[DEBUG] ProcessJobStartedEvent: shared_memory data = ",
      "[DEBUG] ProcessJobStartedEvent: Calling OnJobInitialized with source=Praha, dest=Berlin, cargo=Apples, mass=18000.0",
      "[DEBUG] ProcessJobStartedEvent: Calling OnCargoMassChanged with mass=18000.0",
      "[JobStateMachine] QUICK JOB detected → ACTIVE",
  };
  std::size_t at = 0;
  // The same forward search as above. Entries that end in "= " stop before the printed value. The
  // cities, the cargo and the mass of 18000.0 come from kJobConfig by way of take_job.
  for (const char* line : trace) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + std::strlen(line);
  }
  EXPECT_NE(log.find("Processing event: Job Finished"), std::string::npos);
  EXPECT_NE(log.find("Processing event: Job Started"), std::string::npos);
}

TEST_F(Gameplay, MalformedEventInfoIsIgnored) {
  // Calls the registered function directly, so null pointers reach the plug-in just as written
  // here. The lookup throws if the plug-in has not registered for gameplay events.
  const auto callback = sim->events().at(SCS_TELEMETRY_EVENT_gameplay);
  scs_telemetry_gameplay_event_t no_id{nullptr, nullptr};
  // Has a valid id and no attribute list. It is used twice: under the wrong event type it must do
  // nothing, under the right one it must work.
  scs_telemetry_gameplay_event_t no_attributes{"player.fined", nullptr};
  callback(SCS_TELEMETRY_EVENT_gameplay, nullptr, nullptr);
  callback(SCS_TELEMETRY_EVENT_gameplay, &no_id, nullptr);
  callback(SCS_TELEMETRY_EVENT_configuration, &no_attributes, nullptr);  // not a gameplay event
  // Checked before the valid call, so the zero covers the three ignored ones.
  EXPECT_EQ(block.get<uint32_t>(L::kEventCount), 0u);
  // A null list counts as an empty one, so the fine is still queued with its defaults. This also
  // shows that the call before was ignored for its event type and not for its data.
  callback(SCS_TELEMETRY_EVENT_gameplay, &no_attributes, nullptr);
  const auto records = queued(block);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message(), "Fine: Generic (0)");
}
