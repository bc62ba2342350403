/*
 * Keeps one mapped view of an existing shared-memory block and turns its bytes into flags, maps
 * and requests. Public methods that touch the view take mutex_ and hand over to the _locked
 * helpers, which expect it to be held already; the mutex is not recursive, so a helper must not
 * call back into a locking method. Reads connect on demand, copy a region out through a bounds
 * check and decode the copy. Requests go the other way through write_request, storing values first
 * and the flag byte last. The time control region is found by way of the header words, and its
 * offset is cached until the next connect or close.
 */
#include "core/sdk_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <QStringList>

#include "app/logging.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/system.h"

namespace halv {

using namespace Qt::Literals::StringLiterals;

namespace L = nimbrel::layout;

namespace {

// Each region is copied whole into a buffer of its size before decoding, so a field added to one
// of the maps must end inside that many bytes.
constexpr std::size_t kEconomyReadSize = 80;
constexpr std::size_t kTimeControlSize = L::kHalvTimeControlSize;  // 104
constexpr std::size_t kBreakSkipSize = L::kBreakTimeSkipSize;      // 80
// Both ends are included. The warning in locate_locked spells the range out as text, so the two
// have to change together.
constexpr int kFirstCandidateWord = 36, kLastCandidateWord = 45;

// Space-separated pairs for the log: the bytes 0x01 0xab come out as "01 ab".
QString hex(const uint8_t* bytes, std::size_t n) {
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)).toHex(' '));
}

// UTF-8 up to the first NUL; bytes that do not decode are dropped.
QString decode_text(const uint8_t* bytes, std::size_t size) {
  // A text that fills its field without a terminator stops at size, so the scan cannot run into
  // the neighbouring field.
  std::size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n));
  // fromUtf8 puts U+FFFD in place of a malformed sequence, so removing that character is what
  // drops the bad bytes.
  text.remove(QChar::ReplacementCharacter);
  return text;
}

// Checks no bounds: the caller must pass a buffer in which offset + sizeof(T) still fits.
template <class T>
T field(const uint8_t* region, std::size_t offset) {
  return nimbrel::load<T>(region, offset);
}

}  // namespace

// The clock has to share its time base with the tick the plug-in writes, since
// frame_tick_moving_locked subtracts one from the other. A failed connect is not an error here;
// later reads try again.
SDKReader::SDKReader(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return static_cast<qint64>(platform::tick_ms()); };
  std::lock_guard<std::mutex> lock(mutex_);
  connect_locked();
}

SDKReader::~SDKReader() { close(); }

bool SDKReader::is_connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

// A connection alone is not enough for requests: the block may have been mapped for reading only,
// and then write_locked and write_flag_locked refuse.
bool SDKReader::is_writable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_ && view_writable_;
}

// Ends the mapping before closing the handle and drops the state that belonged to this view. The
// last frame tick goes too, so that the next block's tick is judged afresh and not compared with
// one from the old block. The cached time control offset is left to the callers: close resets it,
// and check_version_locked does so on connecting.
void SDKReader::unmap_locked() {
  if (view_) platform::SharedMemoryHandle::unmap(view_, L::kBlockSize);
  view_ = nullptr;
  view_writable_ = false;
  handle_.close();
  connected_ = false;
  last_frame_tick_.reset();
}

// Leaves one of three states: no view, a view whose header is still unstamped (connected_ false),
// or a view with connected_ true. The return value is true in the last one alone.
bool SDKReader::connect_locked() {
  // A view of a block that was not stamped yet is kept (it holds the block in existence):
  // only its header is looked at again.
  if (view_) return check_version_locked();
  unmap_locked();
  // Read and write access first; a block we may only read is still worth reading.
  bool opened = handle_.open_existing(L::kBlockName, true);
  if (!opened) opened = handle_.open_existing(L::kBlockName, false);
  if (!opened) {
    qCDebug(lc_sdk_reader).noquote()
        << QStringLiteral("[SDK-READER] ⚠️ SDK shared memory not found (Error %1)").arg(handle_.last_error());
    handle_.close();
    return false;
  }
  // Write access is settled by the mapping and not by which open succeeded: view_writable_ is true
  // just when this first map call returned a view.
  void* view = handle_.map(L::kBlockSize, true);
  bool writable = view != nullptr;
  if (!view) view = handle_.map(L::kBlockSize, false);
  if (!view) {
    const QString reason = handle_.last_error() == platform::kErrSizeMismatch
                               ? QStringLiteral("the block is %1 bytes, expected %2")
                                     .arg(handle_.size())
                                     .arg(L::kBlockSize)
                               : QStringLiteral("cannot map the block (error %1)").arg(handle_.last_error());
    qCCritical(lc_sdk_reader).noquote() << "[SDK-READER] ❌ Failed to connect to SDK: " + reason;
    handle_.close();
    return false;
  }
  view_ = static_cast<uint8_t*>(view);
  view_writable_ = writable;
  if (writable) {
    qCInfo(lc_sdk_reader).noquote() << "[SDK-READER] ✅ Connected with WRITE access";
  } else {
    qCWarning(lc_sdk_reader).noquote() << "[SDK-READER] ⚠️ Connected with READ-ONLY access";
  }
  return check_version_locked();
}

// Needs a mapped view. Any nonzero version counts as stamped; the number is logged but not
// compared with an expected one.
bool SDKReader::check_version_locked() {
  const uint32_t version = nimbrel::load<uint32_t>(view_, 0);
  if (version == 0) {
    qCWarning(lc_sdk_reader).noquote()
        << "[SDK-READER] ⚠️ Connected but LayoutInfo is empty (version=0) - DLL may not be initialized";
    // The view stays: the plug-in stamps this very block when it starts.
    connected_ = false;
    return false;
  }
  connected_ = true;
  // An offset found under an earlier header may not hold for this one, so locate_locked has to
  // search again after every connect.
  time_control_offset_.reset();
  qCInfo(lc_sdk_reader).noquote()
      << QStringLiteral("[SDK-READER] ✅ Connected to SDK shared memory (LayoutInfo version=%1)").arg(version);
  return true;
}

// Once connected_ is true the header is not looked at again. While it is false, each call costs
// either an open attempt or, with a view kept, one look at the version word.
bool SDKReader::ensure_connected_locked() { return connected_ || connect_locked(); }

// On failure out is left untouched, so callers must not use it then. error may be null when the
// reason is of no interest.
bool SDKReader::read_locked(std::size_t offset, void* out, std::size_t size, QString* error) const {
  if (!view_) {
    if (error) *error = QStringLiteral("not connected");
    return false;
  }
  // Comparing size with what is left after offset avoids a sum that could wrap around. With a
  // block of 65536 bytes, offset 65530 and size 10 fail because only 6 bytes remain, while size 6
  // passes.
  if (offset > L::kBlockSize || size > L::kBlockSize - offset) {
    if (error) *error = QStringLiteral("offset %1 + %2 bytes lies outside the block").arg(offset).arg(size);
    return false;
  }
  std::memcpy(out, view_ + offset, size);
  return true;
}

bool SDKReader::write_locked(std::size_t offset, const void* in, std::size_t size, QString* error) {
  if (!view_) {
    if (error) *error = QStringLiteral("not connected");
    return false;
  }
  if (!view_writable_) {
    if (error) *error = QStringLiteral("the block is mapped read-only");
    return false;
  }
  if (offset > L::kBlockSize || size > L::kBlockSize - offset) {
    if (error) *error = QStringLiteral("offset %1 + %2 bytes lies outside the block").arg(offset).arg(size);
    return false;
  }
  std::memcpy(view_ + offset, in, size);
  return true;
}

// A flag byte that makes the plug-in act: stored after the values it refers to.
bool SDKReader::write_flag_locked(std::size_t offset, uint8_t value, QString* error) {
  // The value read is not used; the call is here for its checks that a view exists and that offset
  // lies inside the block, both needed before the direct store below.
  uint8_t current = 0;
  if (!read_locked(offset, &current, 1, error)) return false;
  if (!view_writable_) {
    if (error) *error = QStringLiteral("the block is mapped read-only");
    return false;
  }
  // The release order keeps the values written earlier from becoming visible after the flag. A
  // plain copy would give no such order, and the plug-in could act on an old value.
  std::atomic_ref<uint8_t>(view_[offset]).store(value, std::memory_order_release);
  return true;
}

// Tells three cases apart: nothing when the byte could not be read, otherwise whether it is
// nonzero. A failed read also clears connected_, which makes the next call go through
// connect_locked again.
std::optional<bool> SDKReader::read_flag_locked(std::size_t offset, const char* name) {
  if (!ensure_connected_locked()) return std::nullopt;
  uint8_t byte = 0;
  QString error;
  if (!read_locked(offset, &byte, 1, &error)) {
    qCDebug(lc_sdk_reader).noquote() << QStringLiteral("[SDK-READER] Failed to read %1: %2").arg(name, error);
    connected_ = false;
    return std::nullopt;
  }
  return byte != 0;
}

std::optional<bool> SDKReader::read_game_paused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_flag_locked(L::kStatusGamePaused, "game_paused");
}

std::optional<bool> SDKReader::read_sdk_active() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_flag_locked(L::kStatusSdkActive, "sdk_active");
}

// An empty clock keeps the present one. The last tick is forgotten in either case, because
// frame_tick_moved_at_ was taken on the earlier clock and cannot be compared with times from
// another.
void SDKReader::set_clock(Clock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clock) clock_ = std::move(clock);
  last_frame_tick_.reset();
}

// Judges by change and not by the tick's size, and keeps its memory between calls in
// last_frame_tick_ and frame_tick_moved_at_. Calling it is therefore what records a movement.
bool SDKReader::frame_tick_moving_locked() {
  uint64_t tick = 0;
  if (!read_locked(L::kStatusLastUpdateTick, &tick, sizeof tick, nullptr)) return false;
  const qint64 now = clock_();
  if (!last_frame_tick_) {
    // Nothing seen of it yet: the tick names the moment of the last frame on our own clock.
    // One that is no such moment (ahead of now, or zero before the first frame) has to move first.
    const uint64_t at = static_cast<uint64_t>(std::max<qint64>(now, 0));
    // With now = 100000, a first tick of 97000 is 3000 ms old and counts as moved at 97000, so it
    // goes stale at 102000 unless it changes. A first tick of 90000 is too old and gets 95000,
    // which is stale at once. The test tick <= at comes before the unsigned subtraction, which
    // would otherwise wrap to a huge number.
    frame_tick_moved_at_ = tick != 0 && tick <= at && at - tick < static_cast<uint64_t>(kFrameTickStaleMs)
                               ? static_cast<qint64>(tick)
                               : now - kFrameTickStaleMs;
  } else if (*last_frame_tick_ != tick) {
    // Any difference counts, also a smaller tick, as after a restart of the system's or the game's
    // count.
    frame_tick_moved_at_ = now;
  }
  last_frame_tick_ = tick;
  // The limit itself is already stale: exactly 5000 ms without a change gives false.
  return now - frame_tick_moved_at_ < kFrameTickStaleMs;
}

// The whole check runs under one lock. The tick is sampled only after both flags read as set, so
// while either is clear the stored tick stays as it was.
bool SDKReader::is_game_there() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto active = read_flag_locked(L::kStatusSdkActive, "sdk_active");
  if (!active.value_or(false)) return false;
  const auto alive = read_flag_locked(L::kPluginAlive, "plugin_alive");
  if (!alive.value_or(false)) return false;
  return frame_tick_moving_locked();
}

// Takes no lock itself, because each of the two reads locks mutex_ on its own. The two values are
// thus separate readings and not one snapshot.
QVariantMap SDKReader::get_supplementary_data() {
  QVariantMap data;
  if (const auto paused = read_game_paused()) data.insert("game_paused", *paused);
  if (const auto active = read_sdk_active()) data.insert("sdk_active_from_sdk", *active);
  return data;
}

std::optional<QVariantMap> SDKReader::read_economy_data() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensure_connected_locked()) return std::nullopt;
  uint32_t offset = 0;
  QString error;
  // The header is an array of 32-bit words, so a word's index times 4 is its byte offset. The word
  // holds where the economy region begins.
  if (!read_locked(L::word::economy * 4, &offset, 4, &error)) {
    qCDebug(lc_sdk_reader).noquote() << "[SDK-READER] Failed to read economy data: " + error;
    return std::nullopt;
  }
  // Zero means the header names no region. The end of the region may touch the end of the block:
  // with 65536 bytes, offset 65456 passes (65456 + 80 = 65536) and 65457 does not.
  if (offset == 0 || offset + kEconomyReadSize > L::kBlockSize) {
    qCDebug(lc_sdk_reader).noquote() << QStringLiteral("[SDK-READER] Economy offset invalid: %1").arg(offset);
    return std::nullopt;
  }
  uint8_t region[kEconomyReadSize];
  if (!read_locked(offset, region, sizeof region, &error)) {
    qCDebug(lc_sdk_reader).noquote() << "[SDK-READER] Failed to read economy data: " + error;
    return std::nullopt;
  }
  // The layout constants are offsets in the block, so subtracting kEconomy makes them relative to
  // the region, which is read from wherever the header word points.
  QVariantMap economy;
  economy.insert(u"balance"_s, static_cast<qint64>(field<int64_t>(region, L::kEconomyBalance - L::kEconomy)));
  economy.insert(u"pending_fine_amount"_s,
                 static_cast<qint64>(field<int32_t>(region, L::kEconomyPendingFine - L::kEconomy)));
  economy.insert(u"fuel_costs_session"_s,
                 static_cast<qint64>(field<int64_t>(region, L::kEconomyFuelCostsSession - L::kEconomy)));
  economy.insert(u"toll_costs_session"_s,
                 static_cast<qint64>(field<int64_t>(region, L::kEconomyTollCostsSession - L::kEconomy)));
  economy.insert(u"fine_costs_session"_s,
                 static_cast<qint64>(field<int64_t>(region, L::kEconomyFineCostsSession - L::kEconomy)));
  return economy;
}

// An identifier that starts with a NUL comes back as an empty string, not as nothing. Latin-1
// gives one character for every byte, so decoding cannot fail.
std::optional<QString> SDKReader::read_session_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensure_connected_locked()) return std::nullopt;
  char id[L::kSessionIdSize];
  QString error;
  if (!read_locked(L::kSessionId, id, sizeof id, &error)) {
    qCDebug(lc_sdk_reader).noquote() << "[SDK-READER] Failed to read the session id: " + error;
    return std::nullopt;
  }
  std::size_t length = 0;
  while (length < sizeof id && id[length] != '\0') ++length;
  return QString::fromLatin1(id, static_cast<qsizetype>(length));
}

// Searches the header for the time control region and caches the result. A failed search is not
// cached, so each later call repeats it, log lines included, until a candidate is accepted.
std::optional<std::size_t> SDKReader::locate_locked() {
  if (time_control_offset_) return time_control_offset_;
  if (!connected_ || !view_) return std::nullopt;

  const struct {
    int index;
    const char* name;
  } named[] = {{L::word::job_tracking, "job_tracking"},
               {L::word::session_tracking, "session_tracking"},
               {L::word::halv_time_control, "halv_time_control"}};
  // This pass is for the log alone and has no influence on the choice below. The words are used as
  // offsets unchecked, which is fine only because read_locked refuses those outside the block.
  for (const auto& w : named) {
    const uint32_t value = nimbrel::load<uint32_t>(view_, static_cast<std::size_t>(w.index) * 4);
    QString line = QStringLiteral("[SDK-READER] LayoutInfo[%1] %2 = %3").arg(w.index).arg(w.name).arg(value);
    uint8_t bytes[24];
    if (read_locked(value, bytes, sizeof bytes, nullptr)) {
      line += " bytes: " + hex(bytes, sizeof bytes);
      QString printable;
      // Builds a text up to the first NUL and discards it whole if a byte is not printable ASCII.
      // At five characters or more it is logged, so that a word pointing at a string stands out.
      for (uint8_t b : bytes) {
        if (b == 0) break;
        if (b < 0x20 || b > 0x7e) {
          printable.clear();
          break;
        }
        printable += QChar(b);
      }
      if (printable.size() > 4) line += " text: " + printable;
    }
    qCInfo(lc_sdk_reader).noquote() << line;
  }
  qCInfo(lc_sdk_reader).noquote() << "[SDK-READER] ===== END LayoutInfo CHECK =====";

  struct Candidate {
    int index;
    uint32_t value;
  };
  QList<Candidate> candidates;
  for (int index = kFirstCandidateWord; index <= kLastCandidateWord; ++index) {
    const uint32_t v = nimbrel::load<uint32_t>(view_, static_cast<std::size_t>(index) * 4);
    // Words that cannot be offsets of the region are dropped here: 500 and below, or at the
    // block's end and beyond. Whether the full region fits is tested later, per candidate.
    if (v > 500 && v < L::kBlockSize) candidates.append({index, v});
  }
  if (candidates.isEmpty()) {
    qCWarning(lc_sdk_reader).noquote() << "[SDK-READER] No candidate offsets found in LayoutInfo (indices 36-45)";
    return std::nullopt;
  }
  QStringList listed;
  for (const Candidate& c : candidates) listed << QStringLiteral("[%1]=%2").arg(c.index).arg(c.value);
  qCInfo(lc_sdk_reader).noquote() << "[SDK-READER] Candidate offsets: " + listed.join(", ");
  // This runs before the sort, so the three dumped are the lowest indices and need not include the
  // canonical one.
  for (qsizetype i = 0; i < candidates.size() && i < 3; ++i) {
    uint8_t bytes[32];
    if (read_locked(candidates[i].value, bytes, sizeof bytes, nullptr))
      qCInfo(lc_sdk_reader).noquote()
          << QStringLiteral("[SDK-READER]   Index %1 @ %2: %3").arg(candidates[i].index).arg(candidates[i].value).arg(hex(bytes, 32));
  }

  // The canonical index 40 first, then the others in index order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Sorts on a yes-or-no key, and the stable sort keeps the rest in place: indices 36, 38, 40,
    // 42 become 40, 36, 38, 42.
    return (a.index == L::word::halv_time_control) > (b.index == L::word::halv_time_control);
  });
  for (const Candidate& c : candidates) {
    // The content checks below read from these 24 bytes, so every field they look at must end
    // inside them.
    uint8_t head[24];
    if (!read_locked(c.value, head, sizeof head, nullptr)) continue;
    // Whatever the header says, the whole region must lie inside the block: every later
    // status read and request write touches all of it.
    if (c.value + kTimeControlSize > L::kBlockSize) {
      qCWarning(lc_sdk_reader).noquote()
          << QStringLiteral("[SDK-READER] Index %1 (offset %2): the %3-byte region would pass the end of the block")
                 .arg(c.index)
                 .arg(c.value)
                 .arg(kTimeControlSize);
      continue;
    }
    // The canonical word needs no content checks, only a region that fits. As it is sorted to the
    // front, the other candidates are examined only when it was dropped above or its region does
    // not fit.
    if (c.index == L::word::halv_time_control) {
      qCInfo(lc_sdk_reader).noquote()
          << QStringLiteral(
                 "[SDK-READER] ✅ Accepting canonical offset at Index 40 (offset %1) despite validation (likely "
                 "uninitialized)")
                 .arg(c.value);
      time_control_offset_ = c.value;
      return time_control_offset_;
    }
    const auto fail = [&](const char* check) {
      qCWarning(lc_sdk_reader).noquote()
          << QStringLiteral("[SDK-READER] Index %1 (offset %2) rejected: %3").arg(c.index).arg(c.value).arg(check);
    };
    const float multiplier = field<float>(head, L::kHtcRelTimeMultiplier);
    // From here on a candidate has to look like the structure: its flag bytes hold 0 or 1 and its
    // numbers lie in a plausible range. The first failure rejects it and the search goes on with
    // the next.
    if (head[0] > 1 || head[1] > 1) {
      fail("enabled/cmd_sync_now are not 0 or 1");
      continue;
    }
    // Stated as "not inside the range" so that a NaN, for which every comparison is false, is
    // rejected as well. A multiplier of 0 passes only while the enabled byte is 0, as in a zeroed
    // region.
    if (!((multiplier >= 0.1f && multiplier <= 10.0f) || (multiplier == 0.0f && head[0] == 0))) {
      fail("time_multiplier out of range");
      continue;
    }
    if (field<uint32_t>(head, L::kHtcRelGameMinutes) > 10000000u) {
      fail("game_minutes out of range");
      continue;
    }
    if (head[L::kHtcRelOffsetFound] > 1 || head[L::kHtcRelActivelyControlling] > 1) {
      fail("offset_found/actively_controlling are not 0 or 1");
      continue;
    }
    qCInfo(lc_sdk_reader).noquote()
        << QStringLiteral("[SDK-READER] ✅ Found halv_time_control at Index %1 (offset %2)").arg(c.index).arg(c.value);
    time_control_offset_ = c.value;
    return time_control_offset_;
  }
  qCWarning(lc_sdk_reader).noquote()
      << QStringLiteral("[SDK-READER] No valid halv_time_control structure found in %1 candidates").arg(candidates.size());
  return std::nullopt;
}

std::optional<std::size_t> SDKReader::halv_time_control_offset() {
  std::lock_guard<std::mutex> lock(mutex_);
  return locate_locked();
}

// Gives nothing when there is no connection, no region or no readable copy; the single copy in r
// is then what all the fields are decoded from.
std::optional<QVariantMap> SDKReader::get_halv_time_status() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensure_connected_locked()) return std::nullopt;
  const auto region = locate_locked();
  if (!region) return std::nullopt;
  uint8_t r[kTimeControlSize];
  QString error;
  if (!read_locked(*region, r, sizeof r, &error)) {
    qCDebug(lc_sdk_reader).noquote() << "[SDK-READER] Failed to read halv time status: " + error;
    return std::nullopt;
  }
  QVariantMap s;
  s.insert("enabled", r[L::kHtcRelEnabled] != 0);
  s.insert("cmd_sync_now", r[L::kHtcRelCmdSyncNow] != 0);
  s.insert("time_multiplier", static_cast<double>(field<float>(r, L::kHtcRelTimeMultiplier)));
  s.insert("target_minutes", static_cast<qint64>(field<uint32_t>(r, L::kHtcRelTargetMinutes)));
  s.insert("game_minutes", static_cast<qint64>(field<uint32_t>(r, L::kHtcRelGameMinutes)));
  s.insert("virtual_minutes", static_cast<qint64>(field<uint32_t>(r, L::kHtcRelVirtualMinutes)));
  s.insert("offset_found", r[L::kHtcRelOffsetFound] != 0);
  s.insert("actively_controlling", r[L::kHtcRelActivelyControlling] != 0);
  s.insert("last_sync_timestamp", static_cast<qulonglong>(field<uint64_t>(r, L::kHtcRelLastSyncTimestamp)));
  s.insert("last_synced_minutes", static_cast<qint64>(field<uint32_t>(r, L::kHtcRelLastSyncedMinutes)));
  s.insert("accumulated_fraction", static_cast<double>(field<float>(r, L::kHtcRelAccumulatedFraction)));
  s.insert("last_error", decode_text(r + L::kHtcRelLastError, L::kHtcLastErrorSize));
  return s;
}

// Works on the map made by get_halv_time_status and depends on its key names. A missing key reads
// as false or empty, so an empty map gives false.
bool SDKReader::game_clock_unavailable(const QVariantMap& status) {
  return status.value("enabled").toBool() && !status.value("offset_found").toBool() &&
         !status.value("actively_controlling").toBool() && !status.value("last_error").toString().isEmpty();
}

std::optional<QVariantMap> SDKReader::get_break_skip_status() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensure_connected_locked()) return std::nullopt;
  const auto region = locate_locked();
  if (!region) return std::nullopt;
  uint8_t r[kBreakSkipSize];
  QString error;
  // The break skip region follows the time control region directly. locate_locked vouches for the
  // first 104 bytes only, so the bounds check here matters: a region at 65432 is accepted, yet its
  // skip part would begin at 65536 and the read fails.
  if (!read_locked(*region + kTimeControlSize, r, sizeof r, &error)) {
    qCDebug(lc_sdk_reader).noquote() << "[SDK-READER] Failed to read break skip status: " + error;
    return std::nullopt;
  }
  QVariantMap s;
  s.insert("cmd_skip_minutes", r[L::kSkipRelCmd] != 0);
  s.insert("minutes_to_add", static_cast<qint64>(field<uint32_t>(r, L::kSkipRelMinutesToAdd)));
  s.insert("skip_in_progress", r[L::kSkipRelInProgress] != 0);
  s.insert("skip_completed", r[L::kSkipRelCompleted] != 0);
  s.insert("result_game_minutes", static_cast<qint64>(field<uint32_t>(r, L::kSkipRelResultGameMinutes)));
  s.insert("last_error", decode_text(r + L::kSkipRelLastError, L::kSkipLastErrorSize));
  return s;
}

// Common frame of the requests: checks the connection, the region and, on demand, the room for the
// break skip region, then runs write with the region's offset. Whichever step fails supplies the
// error text for the one log line. The caller must hold mutex_, and write runs under it, so it
// must not call a locking method.
bool SDKReader::write_request(const char* what, bool reconnect, bool needs_skip_region,
                              const std::function<bool(std::size_t, QString*)>& write) {
  QString error;
  // With reconnect false a lost connection makes the request fail at once, without an attempt to
  // open the block.
  if (reconnect ? !ensure_connected_locked() : !connected_) {
    error = QStringLiteral("not connected");
  } else if (const auto region = locate_locked(); !region) {
    error = QStringLiteral("halv_time_control not found");
  } else if (needs_skip_region && *region + kTimeControlSize + kBreakSkipSize > L::kBlockSize) {
    error = QStringLiteral("break_time_skip would pass the end of the block");
  } else if (write(*region, &error)) {
    return true;
  }
  qCCritical(lc_sdk_reader).noquote() << QStringLiteral("[SDK-READER] Failed to %1: %2").arg(what, error);
  return false;
}

bool SDKReader::enable_halv_time_control(double multiplier) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Connects here because write_request is told not to. If connecting fails, the call below
  // reports it; if it works, locate_locked has cached the offset that write_request asks for
  // again.
  if (ensure_connected_locked() && !locate_locked()) {
    qCCritical(lc_sdk_reader).noquote() << "[SDK-READER] Halv time control offset not found";
    return false;
  }
  return write_request("enable halv time control", false, false, [&](std::size_t region, QString* error) {
    // Taken as given, but it must be a number an f32 can hold.
    if (!std::isfinite(multiplier) || std::fabs(multiplier) > std::numeric_limits<float>::max()) {
      *error = QStringLiteral("the multiplier is not a finite 32-bit number");
      return false;
    }
    // The range is tested before this conversion, since a double beyond the float range has no
    // defined result. The value is not clamped, unlike in set_halv_time_multiplier. Comparing
    // floats further down also matters: 0.1 as a double would differ from the stored 0.1f each
    // time.
    const float value = static_cast<float>(multiplier);
    uint8_t was_enabled = 0;
    float was_value = 0.0f;
    if (!read_locked(region + L::kHtcRelEnabled, &was_enabled, 1, error)) return false;
    if (!read_locked(region + L::kHtcRelTimeMultiplier, &was_value, sizeof was_value, error)) return false;
    // The multiplier goes in before the enabled flag, so that the plug-in does not start pacing
    // with the previous one.
    if (!write_locked(region + L::kHtcRelTimeMultiplier, &value, sizeof value, error)) return false;
    if (!write_flag_locked(region + L::kHtcRelEnabled, 1, error)) return false;
    // Requests repeat every second while the truck moves: the log hears of a change only.
    if (!was_enabled || was_value != value)
      qCInfo(lc_sdk_reader).noquote()
          << QStringLiteral("[SDK-READER] ⏱️ Halv Time Control enabled (multiplier %1)").arg(multiplier, 0, 'f', 2);
    return true;
  });
}

// Clears the enabled flag only; the multiplier stays in the block. It does not reconnect, so
// without a connection it logs a failure and returns false.
bool SDKReader::disable_halv_time_control() {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_request("disable halv time control", false, false, [&](std::size_t region, QString* error) {
    uint8_t was_enabled = 0;
    if (!read_locked(region + L::kHtcRelEnabled, &was_enabled, 1, error)) return false;
    if (!write_flag_locked(region + L::kHtcRelEnabled, 0, error)) return false;
    // Requests repeat every second while the truck stands: the log hears of a change only.
    if (was_enabled) qCInfo(lc_sdk_reader).noquote() << "[SDK-READER] ⏱️ Halv Time Control disabled";
    return true;
  });
}

bool SDKReader::set_halv_time_multiplier(double multiplier) {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_request("set time multiplier", false, false, [&](std::size_t region, QString* error) {
    if (!std::isfinite(multiplier)) {
      *error = QStringLiteral("the multiplier is not a finite number");
      return false;
    }
    // Out-of-range values are pulled to the nearest end: 25 becomes 10 and -3 becomes 0.1.
    // Infinities were refused above instead of clamped, and a NaN would have passed through clamp
    // unchanged.
    const double clamped = std::clamp(multiplier, 0.1, 10.0);
    const float value = static_cast<float>(clamped);
    if (!write_locked(region + L::kHtcRelTimeMultiplier, &value, sizeof value, error)) return false;
    qCInfo(lc_sdk_reader).noquote()
        << QStringLiteral("[SDK-READER] ⏱️ Halv time multiplier set to %1").arg(clamped, 0, 'f', 2);
    return true;
  });
}

bool SDKReader::sync_game_time(qint64 game_minutes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_request("sync game time", false, false, [&](std::size_t region, QString* error) {
    if (game_minutes < 0 || game_minutes > static_cast<qint64>(std::numeric_limits<uint32_t>::max())) {
      *error = QStringLiteral("%1 is outside 0 ... 4294967295").arg(game_minutes);
      return false;
    }
    // Without the range check this cast would wrap, and 4294967296 minutes would be sent as 0.
    const uint32_t value = static_cast<uint32_t>(game_minutes);
    if (!write_locked(region + L::kHtcRelTargetMinutes, &value, sizeof value, error)) return false;
    // The command flag follows its target minutes, as the plug-in may act as soon as it sees the
    // flag. True from this method means the request was stored, not that the clock was synced.
    if (!write_flag_locked(region + L::kHtcRelCmdSyncNow, 1, error)) return false;
    qCInfo(lc_sdk_reader).noquote()
        << QStringLiteral("[SDK-READER] 🔄 SYNC command sent to DLL: %1 min").arg(game_minutes);
    return true;
  });
}

// Passes true for needs_skip_region, so a time control region too close to the block's end is
// refused before anything is written. The outcome is read through get_break_skip_status.
bool SDKReader::skip_break_time(qint64 minutes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_request("skip break time", false, true, [&](std::size_t region, QString* error) {
    if (minutes < 0 || minutes > static_cast<qint64>(std::numeric_limits<uint32_t>::max())) {
      *error = QStringLiteral("%1 is outside 0 ... 4294967295").arg(minutes);
      return false;
    }
    const std::size_t skip = region + kTimeControlSize;
    const uint32_t value = static_cast<uint32_t>(minutes);
    if (!write_locked(skip + L::kSkipRelMinutesToAdd, &value, sizeof value, error)) return false;
    if (!write_flag_locked(skip + L::kSkipRelCmd, 1, error)) return false;
    qCInfo(lc_sdk_reader).noquote()
        << QStringLiteral("[SDK-READER] ⏩ Break Time Skip command sent: %1 minutes").arg(minutes);
    return true;
  });
}

// Repeated calls are harmless and log nothing once view and handle are gone. Closing is not final:
// the next read that connects on demand opens the block again.
void SDKReader::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!view_ && !handle_.valid()) {
    connected_ = false;
    return;
  }
  unmap_locked();
  time_control_offset_.reset();
  qCInfo(lc_sdk_reader).noquote() << "[SDK-READER] SDK connection closed";
}

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together. Its destructor closes the connection at program exit.
SDKReader& get_sdk_reader() {
  static SDKReader reader;
  return reader;
}

}  // namespace halv
