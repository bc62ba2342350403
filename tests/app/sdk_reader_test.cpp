// The block reader against blocks this test lays out itself: headers of every kind, blocks of
// the wrong size or version, requests and their clamps. Nothing outside the 65536 bytes may be
// touched, whatever the header's words say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "app_test_support.h"
#include "core/sdk_reader.h"
#include "test_support.h"

using namespace halv;
namespace L = nimbrel::layout;

namespace {

// A block as the plug-in lays it out, held by this test.
class FakeBlock {
 public:
  // Zeroes the whole block, then stamps the header words only if the block has room for them, so a
  // small block can be made as well. The checks are EXPECT because the fatal ASSERT macros cannot
  // be used in a constructor.
  explicit FakeBlock(std::size_t size = L::kBlockSize, bool stamp = true) : size_(size) {
    EXPECT_TRUE(handle_.create(L::kBlockName, size)) << handle_.last_error();
    data_ = static_cast<uint8_t*>(handle_.map(size, true));
    EXPECT_NE(data_, nullptr);
    if (data_) std::memset(data_, 0, size);
    if (stamp && size >= L::kLayoutInfoSize)
      for (int w = 0; w <= L::word::last_written; ++w) set_word(w, L::kLayoutInfoValues[w]);
  }
  ~FakeBlock() {
    platform::SharedMemoryHandle::unmap(data_, size_);
    handle_.close();
  }
  // The index counts 32-bit words, not bytes: word 40 lies at byte 160.
  void set_word(int index, uint32_t value) { nimbrel::store<uint32_t>(data_, static_cast<std::size_t>(index) * 4, value); }
  // Unlike set_word, get and set take byte offsets, and T decides how many bytes are read or
  // written, so it must match the field's width.
  template <class T>
  T get(std::size_t offset) const { return nimbrel::load<T>(data_, offset); }
  template <class T>
  void set(std::size_t offset, T value) { nimbrel::store<T>(data_, offset, value); }
  uint8_t* data() { return data_; }

 private:
  std::size_t size_;
  platform::SharedMemoryHandle handle_;
  uint8_t* data_ = nullptr;
};

}  // namespace

TEST(SdkReader, WithoutABlockEverythingFailsQuietly) {
  app_testing::LogCapture log;
  SDKReader reader;
  EXPECT_FALSE(reader.is_connected());
  EXPECT_TRUE(log.contains("[SDK-READER] ⚠️ SDK shared memory not found (Error 2)")) << log.dump();
  EXPECT_FALSE(reader.read_game_paused().has_value());
  EXPECT_TRUE(reader.get_supplementary_data().isEmpty());
  EXPECT_FALSE(reader.read_economy_data().has_value());
  EXPECT_FALSE(reader.get_halv_time_status().has_value());
  // The constructor has already logged a failed connection; with that cleared, a "not found" line
  // further down can only come from the writers.
  log.clear();
  // The no-reconnect writers give false without any connection attempt.
  EXPECT_FALSE(reader.disable_halv_time_control());
  EXPECT_FALSE(reader.set_halv_time_multiplier(1.0));
  EXPECT_FALSE(reader.sync_game_time(600));
  EXPECT_FALSE(reader.skip_break_time(45));
  EXPECT_FALSE(log.contains("not found (Error"));
  EXPECT_TRUE(log.contains("[SDK-READER] Failed to disable halv time control: not connected"));
}

TEST(SdkReader, ReadsFlagsAndEconomyOfAStampedBlock) {
  FakeBlock block;
  block.set<uint8_t>(L::kStatusSdkActive, 1);
  block.set<uint8_t>(L::kStatusGamePaused, 1);
  block.set<int64_t>(L::kEconomyBalance, -12345678901LL);
  block.set<int32_t>(L::kEconomyPendingFine, 300);
  block.set<int64_t>(L::kEconomyFuelCostsSession, 11);
  block.set<int64_t>(L::kEconomyFineCostsSession, 22);
  block.set<int64_t>(L::kEconomyTollCostsSession, 33);
  app_testing::LogCapture log;
  SDKReader reader;
  ASSERT_TRUE(reader.is_connected());
  EXPECT_TRUE(reader.is_writable());
  EXPECT_TRUE(log.contains("[SDK-READER] ✅ Connected to SDK shared memory (LayoutInfo version=1)"));
  EXPECT_EQ(reader.read_game_paused(), std::optional<bool>(true));
  EXPECT_EQ(reader.read_sdk_active(), std::optional<bool>(true));
  EXPECT_EQ(reader.get_supplementary_data(), QVariantMap({{"game_paused", true}, {"sdk_active_from_sdk", true}}));
  const auto economy = reader.read_economy_data();
  ASSERT_TRUE(economy.has_value());
  EXPECT_EQ(*economy, QVariantMap({{"balance", qint64(-12345678901LL)},
                                   {"pending_fine_amount", qint64(300)},
                                   {"fuel_costs_session", qint64(11)},
                                   {"fine_costs_session", qint64(22)},
                                   {"toll_costs_session", qint64(33)}}));
  // The economy region is 80 bytes long. 65457 + 80 = 65537 is one byte too many, and 0xFFFFFFFF +
  // 80 would wrap to 79 in 32 bits and look like a fit. The reader stays connected while the word
  // changes, so the offset has to be looked up at each read and not kept from the connection.
  for (uint32_t bad : {0u, 65500u, 65457u, 0xFFFFFFFFu}) {
    block.set_word(L::word::economy, bad);
    log.clear();
    EXPECT_FALSE(reader.read_economy_data().has_value()) << bad;
    EXPECT_TRUE(log.contains(QString("[SDK-READER] Economy offset invalid: %1").arg(bad))) << bad;
  }
  block.set_word(L::word::economy, 65456);  // the last 80 bytes of the block: still inside
  EXPECT_TRUE(reader.read_economy_data().has_value());
}

TEST(SdkReader, BlocksOfTheWrongVersionOrSizeAreNeverAccepted) {
  {
    FakeBlock unstamped(L::kBlockSize, /*stamp=*/false);
    app_testing::LogCapture log;
    SDKReader reader;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(reader.read_game_paused().has_value());
    EXPECT_FALSE(reader.is_connected());
    // One line comes from the constructor and one from each of the three reads, since a read
    // without a connection tries again; is_connected() only reports and adds none.
    EXPECT_EQ(log.count("[SDK-READER] ⚠️ Connected but LayoutInfo is empty (version=0) - DLL may not be initialized"), 4);
  }
  {
    FakeBlock small(1000);
    app_testing::LogCapture log;
    SDKReader reader;
    EXPECT_FALSE(reader.is_connected());
    EXPECT_FALSE(reader.get_halv_time_status().has_value());
    EXPECT_TRUE(log.contains("[SDK-READER] ❌ Failed to connect to SDK: the block is 1000 bytes, expected 65536"))
        << log.dump();
  }
}

TEST(SdkReader, AnUnstampedBlockStaysMappedAndConnectsOnceStamped) {
  auto creator = std::make_unique<FakeBlock>(L::kBlockSize, /*stamp=*/false);
  SDKReader reader;
  EXPECT_FALSE(reader.is_connected());
  creator.reset();
  ASSERT_TRUE(testing_support::block_exists()) << "the reader's view keeps the block in existence";
  {
    platform::SharedMemoryHandle plugin;
    ASSERT_TRUE(plugin.open_existing(L::kBlockName, true));
    auto* data = static_cast<uint8_t*>(plugin.map(L::kBlockSize, true));
    ASSERT_NE(data, nullptr);
    // Word 0 is the layout version. Setting it to 1 is enough for the reader to accept the block;
    // the other header words stay 0.
    nimbrel::store<uint32_t>(data, 0, 1);
    platform::SharedMemoryHandle::unmap(data, L::kBlockSize);
  }
  // The read has to come first: it makes the reader check the version again, while is_connected()
  // only tells the result.
  EXPECT_TRUE(reader.read_game_paused().has_value());
  EXPECT_TRUE(reader.is_connected());
}

// The game is there while both live flags are set and the frame tick moves; the reader's clock
// is the system's tick count that the plug-in stamps at every frame.
TEST(SdkReader, TheGameIsThereWhileItsFlagsAreSetAndItsFrameTickMoves) {
  constexpr qint64 kStale = SDKReader::kFrameTickStaleMs;
  struct Step {
    qint64 advance_ms;  // our clock moves on by this much before the look
    std::optional<uint64_t> tick;  // the plug-in's frame tick from now on (nothing: it stands)
    bool there;
  };
  struct Case {
    const char* name;
    uint8_t sdk_active, plugin_alive;
    // An age and not a tick: 16 puts 1,000,000 - 16 = 999,984 into the block.
    uint64_t first_tick;  // the block's tick when the reader first looks, as an age before now
    // Steps run in order on one reader and one clock. In the crashed case two looks come at kStale
    // - 100 and kStale + 100 after the first, one on each side of the limit. In the shut-down
    // cases the tick moves, yet a single clear flag is enough for a no.
    std::vector<Step> steps;
  } cases[] = {
      {"running: the tick moves every look", 1, 1, 16,
       {{0, {}, true}, {1000, 1'000'016, true}, {4000, 1'004'016, true}, {4000, 1'008'016, true}}},
      {"crashed: the flags stay, the tick stands",
       1, 1, 16, {{0, {}, true}, {kStale - 100, {}, true}, {200, {}, false}, {60'000, {}, false}}},
      {"a crash seen first long after it", 1, 1, 60'000, {{0, {}, false}, {1000, {}, false}}},
      {"crashed, then the game back: the tick moves again",
       1, 1, 60'000, {{0, {}, false}, {500, 1'000'500, true}, {kStale + 1, {}, false}}},
      {"shut down: sdk_active clear", 0, 1, 16, {{0, {}, false}, {100, 1'000'100, false}}},
      {"shut down: plugin_alive clear", 1, 0, 16, {{0, {}, false}, {100, 1'000'100, false}}},
  };
  for (const Case& c : cases) {
    FakeBlock block;
    block.set<uint8_t>(L::kStatusSdkActive, c.sdk_active);
    block.set<uint8_t>(L::kPluginAlive, c.plugin_alive);
    qint64 now = 1'000'000;
    block.set<uint64_t>(L::kStatusLastUpdateTick, static_cast<uint64_t>(now) - c.first_tick);
    // The clock is a lambda that captures now by reference, so the reader sees each later change
    // of now and the test needs no real waiting.
    SDKReader reader([&now] { return now; });
    int i = 0;
    for (const Step& s : c.steps) {
      // Time moves first and the new tick is stored after it, so a step's tick is never ahead of
      // the clock at its look.
      now += s.advance_ms;
      if (s.tick) block.set<uint64_t>(L::kStatusLastUpdateTick, *s.tick);
      EXPECT_EQ(reader.is_game_there(), s.there) << c.name << ", look " << i;
      ++i;
    }
  }
  // Ticks that name no moment of our clock (none stamped yet, one ahead of it) count once they move.
  for (uint64_t first : {uint64_t{0}, uint64_t{9'000'000}}) {
    FakeBlock block;
    block.set<uint8_t>(L::kStatusSdkActive, 1);
    block.set<uint8_t>(L::kPluginAlive, 1);
    block.set<uint64_t>(L::kStatusLastUpdateTick, first);
    qint64 now = 1'000'000;
    SDKReader reader([&now] { return now; });
    EXPECT_FALSE(reader.is_game_there()) << first;
    now += 100;
    // The new tick is 100 or 9,000,100 while the clock reads 1,000,100, so neither is near it; the
    // change since the first look is what counts.
    block.set<uint64_t>(L::kStatusLastUpdateTick, first + 100);
    EXPECT_TRUE(reader.is_game_there()) << first;
  }
  SDKReader without_block;
  EXPECT_FALSE(without_block.is_game_there());
}

TEST(SdkReader, LocatesTimeControlInsideTheBlockOnly) {
  // Header words 36 to 45 and what lies at them; the region must fit the block whole.
  struct Region {
    std::size_t offset;
    // The loop below writes these at fixed places in the region: enabled and sync at bytes 0 and
    // 1, the multiplier at 4, the minutes at 12, found and controlling at 20 and 21.
    uint8_t enabled, sync;
    float multiplier;
    uint32_t game_minutes;
    uint8_t found, controlling;
  };
  // The region takes 104 bytes, so 65432 is the last offset that fits (65432 + 104 = 65536). Word
  // 40 is accepted even with junk in its region, as at 3000. Another word counts only if the
  // content is plausible too: flags of 0 or 1, a multiplier in range, 0.0 only while disabled,
  // minutes not too large. In the mixed case word 40 fails at 65500, word 37 fails on an enabled
  // flag of 9, and word 42 gives 3000.
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> words;  // the words 36..45 that are not 0
    std::vector<Region> regions;
    std::optional<std::size_t> want;
  } cases[] = {
      {"canonical word 40", {{40, 37544}}, {}, 37544},
      {"word 40 is taken unchecked", {{40, 3000}}, {{3000, 7, 9, 99.0f, 4000000000u, 5, 5}}, 3000},
      {"word 40 near the end: the region would pass it", {{40, 65500}}, {}, std::nullopt},
      {"word 40 past the end", {{40, 70000}}, {}, std::nullopt},
      {"word 40 small", {{40, 400}}, {}, std::nullopt},
      {"last 104 bytes", {{40, 65432}}, {}, 65432},
      {"another word with a valid region", {{38, 2000}}, {{2000, 0, 0, 1.0f, 5000, 1, 0}}, 2000},
      {"another word, stopped clock", {{39, 2000}}, {{2000, 0, 0, 0.0f, 5000, 0, 0}}, 2000},
      {"another word, junk flags", {{39, 2000}}, {{2000, 2, 0, 1.0f, 5000, 0, 0}}, std::nullopt},
      {"another word, multiplier 25", {{39, 2000}}, {{2000, 0, 0, 25.0f, 5000, 0, 0}}, std::nullopt},
      {"another word, enabled at 0.0", {{39, 2000}}, {{2000, 1, 0, 0.0f, 5000, 0, 0}}, std::nullopt},
      {"another word, minutes too large", {{39, 2000}}, {{2000, 0, 0, 1.0f, 10000001, 0, 0}}, std::nullopt},
      {"another word, 24 bytes past the end", {{41, 65530}}, {}, std::nullopt},
      {"word 40 first, then index order",
       {{37, 2000}, {40, 65500}, {42, 3000}},
       {{2000, 9, 0, 1.0f, 0, 0, 0}, {3000, 0, 0, 2.0f, 10, 1, 1}},
       3000},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeBlock block;
    // The constructor stamps these words as well; left as they are, the stamped word 40 would win
    // over the words under test.
    for (int w = 36; w <= 45; ++w) block.set_word(w, 0);
    for (const auto& [index, value] : c.words) block.set_word(index, value);
    for (const Region& r : c.regions) {
      block.set<uint8_t>(r.offset, r.enabled);
      block.set<uint8_t>(r.offset + 1, r.sync);
      block.set<float>(r.offset + 4, r.multiplier);
      block.set<uint32_t>(r.offset + 12, r.game_minutes);
      block.set<uint8_t>(r.offset + 20, r.found);
      block.set<uint8_t>(r.offset + 21, r.controlling);
    }
    // Taken before the reader exists, so a write during connecting would show up too.
    const std::vector<uint8_t> before(block.data(), block.data() + L::kBlockSize);
    SDKReader reader;
    ASSERT_TRUE(reader.is_connected()) << c.name;
    EXPECT_EQ(reader.halv_time_control_offset(), c.want) << c.name;
    // Every operation stays inside the block (a read past it would fault here).
    EXPECT_EQ(reader.get_halv_time_status().has_value(), c.want.has_value()) << c.name;
    reader.get_break_skip_status();
    // The result is not checked, as it depends on whether the break-skip region fits after the
    // time-control region, which has its own test below. The call matters for where it reads and
    // writes.
    reader.skip_break_time(5);
    if (!c.want) {
      EXPECT_FALSE(reader.enable_halv_time_control(1.0)) << c.name;
      EXPECT_FALSE(reader.sync_game_time(10)) << c.name;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), block.data())) << c.name << ": nothing written";
    }
  }
}

TEST(SdkReader, BreakSkipNeedsItsRegionInsideTheBlock) {
  FakeBlock block;
  block.set_word(L::word::halv_time_control, 65432);  // time control fits, the 80 bytes after it do not
  SDKReader reader;
  EXPECT_TRUE(reader.get_halv_time_status().has_value());
  EXPECT_FALSE(reader.get_break_skip_status().has_value());
  EXPECT_FALSE(reader.skip_break_time(45));
  EXPECT_TRUE(reader.sync_game_time(10));
  // The sync minutes lie 8 bytes into the region at the moved offset, so the request followed the
  // header word and did not go to the canonical place.
  EXPECT_EQ(block.get<uint32_t>(65432 + 8), 10u);
}

TEST(SdkReader, RequestsAreWrittenAsTheyShouldBe) {
  FakeBlock block;
  app_testing::LogCapture log;
  SDKReader reader;
  const std::size_t r = L::kHalvTimeControl;
  // The cases share one block and run in order, and a refused call must leave the multiplier of
  // the case before it: NaN keeps the 0.1 of the clamp, infinity and 1e300 keep the 0.0 of the
  // stopped clock. Moving a row changes what the next ones must expect. 1e300 is finite as a
  // double, but a float ends near 3.4e38.
  struct Case {
    const char* name;
    std::function<bool()> call;
    bool ok;
    float multiplier;  // NaN: not checked
  } cases[] = {
      {"multiplier 25 is clamped", [&] { return reader.set_halv_time_multiplier(25.0); }, true, 10.0f},
      {"multiplier 0 is clamped", [&] { return reader.set_halv_time_multiplier(0.0); }, true, 0.1f},
      {"multiplier NaN is refused", [&] { return reader.set_halv_time_multiplier(std::nan("")); }, false, 0.1f},
      {"enable with 0 stops the clock", [&] { return reader.enable_halv_time_control(0.0); }, true, 0.0f},
      {"enable with infinity is refused",
       [&] { return reader.enable_halv_time_control(std::numeric_limits<double>::infinity()); }, false, 0.0f},
      {"enable beyond what an f32 holds is refused", [&] { return reader.enable_halv_time_control(1e300); }, false,
       0.0f},
      {"enable by default", [&] { return reader.enable_halv_time_control(); }, true, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.ok) << c.name;
    EXPECT_FLOAT_EQ(block.get<float>(r + 4), c.multiplier) << c.name;
  }
  EXPECT_EQ(block.get<uint8_t>(r), 1);
  EXPECT_TRUE(log.contains("[SDK-READER] ⏱️ Halv time multiplier set to 10.00"));
  EXPECT_TRUE(reader.disable_halv_time_control());
  EXPECT_EQ(block.get<uint8_t>(r), 0);
  EXPECT_TRUE(log.contains("[SDK-READER] ⏱️ Halv Time Control disabled"));

  EXPECT_TRUE(reader.sync_game_time(600));
  EXPECT_EQ(block.get<uint32_t>(r + 8), 600u);
  EXPECT_EQ(block.get<uint8_t>(r + 1), 1);
  EXPECT_TRUE(log.contains("[SDK-READER] 🔄 SYNC command sent to DLL: 600 min"));
  // The test plays the plug-in and clears the request, so that a refused call that still raised
  // the flag would be noticed.
  block.set<uint8_t>(r + 1, 0);
  // The two values just outside an unsigned 32-bit field. Cut to 32 bits, 4294967296 would become
  // 0 and -1 would become 4294967295; the stored 600 has to stay.
  for (qint64 bad : {qint64(-1), qint64(4294967296LL)}) {
    log.clear();
    EXPECT_FALSE(reader.sync_game_time(bad));
    EXPECT_EQ(block.get<uint32_t>(r + 8), 600u);
    EXPECT_EQ(block.get<uint8_t>(r + 1), 0);
    EXPECT_TRUE(log.contains("[SDK-READER] Failed to sync game time: ")) << log.dump();
  }
  EXPECT_TRUE(reader.sync_game_time(4294967295LL));

  EXPECT_TRUE(reader.skip_break_time(45));
  EXPECT_EQ(block.get<uint32_t>(L::kSkipMinutesToAdd), 45u);
  EXPECT_EQ(block.get<uint8_t>(L::kSkipCmd), 1);

  // The status fields as the plug-in writes them.
  block.set<uint32_t>(L::kHtcGameMinutes, 5000);
  block.set<uint32_t>(L::kHtcVirtualMinutes, 5001);
  block.set<uint8_t>(L::kHtcOffsetFound, 1);
  block.set<uint64_t>(L::kHtcLastSyncTimestamp, 123456789012ULL);
  block.set<float>(L::kHtcAccumulatedFraction, 0.25f);
  // The 13 bytes reach past the zero byte into "junk". The text must end at the zero, lose the
  // byte 0xFF, which is invalid in UTF-8, and keep the control character 1. The literal is split
  // before d because d is a hex digit and would be taken into the escape before it.
  std::memcpy(block.data() + L::kHtcLastError, "b\xc5\x82\xff\x01\xc4\x85" "d\0junk", 13);  // "błąd" with junk
  const auto status = reader.get_halv_time_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size(), 12);
  EXPECT_EQ(status->value("game_minutes").toLongLong(), 5000);
  EXPECT_EQ(status->value("virtual_minutes").toLongLong(), 5001);
  EXPECT_EQ(status->value("offset_found").toBool(), true);
  EXPECT_EQ(status->value("actively_controlling").toBool(), false);
  EXPECT_EQ(status->value("last_sync_timestamp").toULongLong(), 123456789012ULL);
  EXPECT_DOUBLE_EQ(status->value("accumulated_fraction").toDouble(), 0.25);
  EXPECT_EQ(status->value("last_error").toString(), QString::fromUtf8("bł\x01ąd"));
  const auto skip = reader.get_break_skip_status();
  ASSERT_TRUE(skip.has_value());
  EXPECT_EQ(skip->value("minutes_to_add").toLongLong(), 45);
  EXPECT_EQ(skip->value("cmd_skip_minutes").toBool(), true);
}

TEST(SdkReader, CloseThenReconnectLooksTheRegionUpAnew) {
  FakeBlock block;
  app_testing::LogCapture log;
  SDKReader reader;
  ASSERT_TRUE(reader.get_halv_time_status().has_value());
  ASSERT_TRUE(reader.get_halv_time_status().has_value());
  // Two status calls but one layout check: the region's offset is kept for as long as the
  // connection lasts.
  EXPECT_EQ(log.count("[SDK-READER] ===== END LayoutInfo CHECK ====="), 1);
  reader.close();
  EXPECT_TRUE(log.contains("[SDK-READER] SDK connection closed"));
  EXPECT_FALSE(reader.is_connected());
  // The block is still there, so the false comes from the closed connection: this writer does not
  // open a new one, while the status read below does.
  EXPECT_FALSE(reader.disable_halv_time_control());  // no reconnect
  EXPECT_TRUE(reader.get_halv_time_status().has_value());  // reconnects
  EXPECT_EQ(log.count("[SDK-READER] ===== END LayoutInfo CHECK ====="), 2);
  EXPECT_TRUE(reader.disable_halv_time_control());
}
