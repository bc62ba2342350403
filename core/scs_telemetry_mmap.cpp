/*
 * Turns a named shared memory block written by another program into a nested map of truck, job and
 * fine values. connect takes the first block that opens, maps, is large enough and has a non-zero
 * first word; read_block then copies the first kPollSpan bytes once, and build_map decodes that
 * copy at fixed offsets, so the values of one map belong to the same read. While no block is
 * connected, poll retries and hands out the last map. Some bytes of the last poll are kept, so the
 * job check and the two amount scans do their work only when those bytes move.
 */
#include "core/scs_telemetry_mmap.h"

#include <cmath>
#include <cstring>

#include <QLoggingCategory>
#include <QVariantList>

#include "platform/foreign_shared_memory.h"
#include "platform/game_memory.h"
#include "platform/system.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_scs_mmap, "core.scs_telemetry_mmap")

namespace {

constexpr int kNotFoundError = 2;  // the code the other block readers report for a missing name

bool in_amount_range(float v) { return v >= 0.0f && v <= 10000.0f; }

}  // namespace

const QStringList& SCSTelemetryMMAP::block_names() {
  static const QStringList names = {
      QStringLiteral("Local\\NimbrelTelemetry"), QStringLiteral("Local\\NimbrelHalvestaSDK"),
      QStringLiteral("Local\\SCSTelemetry"),     QStringLiteral("Local\\SCSTelemetryETS2"),
      QStringLiteral("Local\\SCSTelemetryATS"),
  };
  return names;
}

// A scale of zero, below zero, infinite or NaN becomes 1.0; NaN is caught because it is not
// greater than 0.
SCSTelemetryMMAP::SCSTelemetryMMAP(double speed_scale, Clock clock)
    : speed_scale_(speed_scale > 0.0 && std::isfinite(speed_scale) ? speed_scale : 1.0), clock_(std::move(clock)) {
  // The clock must be set before connect, which asks it when no block is found; calling an empty
  // std::function throws.
  if (!clock_) clock_ = [] { return static_cast<qint64>(platform::tick_ms()); };
  connect();
}

SCSTelemetryMMAP::~SCSTelemetryMMAP() { close(); }

// view_ points into the block's mapping, so both go together. A null view_ is also what makes the
// next read_block connect again.
void SCSTelemetryMMAP::close() {
  if (block_) block_->close();
  block_.reset();
  view_ = nullptr;
  connected_name_.clear();
}

// Runs at construction and again at each poll while view_ is null. The members are set only after
// a candidate has passed every test; a rejected one is destroyed as its unique_ptr goes out of
// scope.
bool SCSTelemetryMMAP::connect() {
  for (const QString& name : block_names()) {
    auto block = std::make_unique<platform::ForeignSharedMemory>();
    if (!block->open(name.toStdString())) {
      qCDebug(lc_scs_mmap).noquote()
          << QStringLiteral("[SCS_MMAP] Try '%1': NOT FOUND (Error %2)").arg(name).arg(kNotFoundError);
      continue;
    }
    const uint8_t* view = block->map();
    if (!view) {
      qCDebug(lc_scs_mmap).noquote() << QStringLiteral("[SCS_MMAP] Try '%1': cannot map the block").arg(name);
      continue;
    }
    // A smaller object cannot hold the layout: reading it would fault past its end.
    if (block->mapped_size() < kViewSize) {
      qCWarning(lc_scs_mmap).noquote() << QStringLiteral("[SCS_MMAP] Try '%1': block is %2 bytes, expected %3")
                                              .arg(name)
                                              .arg(block->mapped_size())
                                              .arg(kViewSize);
      continue;
    }
    uint32_t version = 0;
    // A block whose first word is zero is passed over even though it is mapped, and gets another
    // chance at the next poll.
    if (!platform::read_memory(reinterpret_cast<uintptr_t>(view), &version, sizeof version) || version == 0) continue;
    block_ = std::move(block);
    view_ = view;
    connected_name_ = name;
    qCInfo(lc_scs_mmap).noquote()
        << QStringLiteral("[SCS_MMAP] ✅ Connected and verified: %1 (version/val=%2)").arg(name).arg(version);
    return true;
  }
  const qint64 now = clock_();
  if (!last_no_block_warning_ms_ || now - *last_no_block_warning_ms_ >= kNoBlockWarningIntervalMs) {
    last_no_block_warning_ms_ = now;
    qCWarning(lc_scs_mmap).noquote() << "[SCS_MMAP] Could not connect to any SCS SDK memory mapped file";
  }
  return false;
}

QByteArray SCSTelemetryMMAP::read_bytes(qint64 offset, qint64 size) const {
  if (size <= 0) {
    if (view_)
      qCWarning(lc_scs_mmap).noquote()
          << QStringLiteral("[SCS_MMAP] Invalid memory access: offset=%1, size=%2").arg(offset).arg(size);
    return {};
  }
  QByteArray out(static_cast<qsizetype>(size), '\0');
  read_into(offset, out.data(), size);
  return out;
}

// Fills all size bytes of out in every case: with the block's bytes, or with zeros without a
// block, outside the view or after a failed read. This matters because poll_bytes_ is reused and
// would otherwise show the poll before. size must not be negative, as it is cast to size_t.
void SCSTelemetryMMAP::read_into(qint64 offset, char* out, qint64 size) const {
  if (!view_) {
    std::memset(out, 0, static_cast<std::size_t>(size));
    return;
  }
  if (offset < 0 || offset + size > static_cast<qint64>(kViewSize)) {
    qCWarning(lc_scs_mmap).noquote()
        << QStringLiteral("[SCS_MMAP] Invalid memory access: offset=%1, size=%2").arg(offset).arg(size);
    std::memset(out, 0, static_cast<std::size_t>(size));
    return;
  }
  // The owner may shrink the object under us: a guarded read turns that into an error.
  if (!platform::read_memory(reinterpret_cast<uintptr_t>(view_) + static_cast<uintptr_t>(offset), out,
                             static_cast<std::size_t>(size))) {
    qCWarning(lc_scs_mmap).noquote() << QStringLiteral("[SCS_MMAP] Memory read error: offset %1 is no longer readable")
                                            .arg(offset);
    std::memset(out, 0, static_cast<std::size_t>(size));
  }
}

// Field reads come from the bytes of the current poll, taken in one guarded read.
float SCSTelemetryMMAP::f32(qint64 offset) const {
  float v = 0;
  // memcpy avoids an unaligned or wrongly typed access. There is no range check: offset + 4 must
  // lie within poll_bytes_, so a field beyond kPollSpan needs that span raised first.
  std::memcpy(&v, poll_bytes_.constData() + offset, 4);
  return v;
}

double SCSTelemetryMMAP::f64(qint64 offset) const {
  double v = 0;
  std::memcpy(&v, poll_bytes_.constData() + offset, 8);
  return v;
}

uint32_t SCSTelemetryMMAP::u32(qint64 offset) const {
  uint32_t v = 0;
  std::memcpy(&v, poll_bytes_.constData() + offset, 4);
  return v;
}

int32_t SCSTelemetryMMAP::i32(qint64 offset) const {
  int32_t v = 0;
  std::memcpy(&v, poll_bytes_.constData() + offset, 4);
  return v;
}

QString SCSTelemetryMMAP::text(qint64 offset, qint64 size) const {
  const char* start = poll_bytes_.constData() + offset;
  // A field may fill its whole size without a zero byte, so qstrnlen stops at size. Bytes that are
  // not valid UTF-8, such as a character cut at the field's end, decode to replacement characters,
  // which are then dropped.
  QString decoded = QString::fromUtf8(start, static_cast<qsizetype>(qstrnlen(start, static_cast<std::size_t>(size))));
  decoded.remove(QChar::ReplacementCharacter);
  return decoded.trimmed();
}

QVariantMap SCSTelemetryMMAP::poll() {
  if (!read_block()) return last_map_;
  return map_of_block();
}

// Needs a read_block that returned true first, since build_map reads poll_bytes_ unchecked.
QVariantMap SCSTelemetryMMAP::map_of_block() {
  last_map_ = build_map();
  return last_map_;
}

bool SCSTelemetryMMAP::read_block() {
  if (!view_ && !connect()) return false;
  ++poll_count_;
  // Every field of the layout lies in the first kPollSpan bytes: one read (one system call)
  // per poll instead of one per field.
  // The buffer is kept from poll to poll: no allocation per poll.
  poll_bytes_.resize(kPollSpan);
  read_into(0, poll_bytes_.data(), kPollSpan);
  const QByteArrayView head(poll_bytes_.constData(), 8);
  if (poll_count_ % 100 == 1) {
    qCDebug(lc_scs_mmap).noquote() << QStringLiteral("[SCS_MMAP] Poll %1: byte0=%2 byte4=%3 f32@700=%4")
                                          .arg(poll_count_)
                                          .arg(head[0] != 0 ? "true" : "false")
                                          .arg(head[4] != 0 ? "true" : "false")
                                          .arg(static_cast<double>(f32(700)));
  }
  // Job texts: the signature follows the first source-city reading. Decoded only when their
  // bytes moved since the last poll: they stand still for a whole job.
  const char* source = poll_bytes_.constData() + 1144;
  const char* destination = poll_bytes_.constData() + 1400;
  // previous_job_bytes_ holds the source city's 128 bytes, then the destination's, so the
  // destination is compared at 128. The size test keeps memcmp inside the buffer.
  if (has_previous_signature_ && previous_job_bytes_.size() == 256 &&
      std::memcmp(source, previous_job_bytes_.constData(), 128) == 0 &&
      std::memcmp(destination, previous_job_bytes_.constData() + 128, 128) == 0)
    return true;
  previous_job_bytes_ = QByteArray(source, 128) + QByteArray(destination, 128);
  const QString signature = text(1144, 128) + "|" + text(1400, 128);
  // Bytes after the terminating zero can move while the text stays the same, so the texts are
  // compared before a change is logged. The first signature is only stored, as nothing precedes
  // it.
  if (has_previous_signature_ && signature != previous_job_signature_)
    qCInfo(lc_scs_mmap).noquote() << "[SCS_MMAP] 🔄 Job changed: " + previous_job_signature_ + " → " + signature;
  previous_job_signature_ = signature;
  has_previous_signature_ = true;
  return true;
}

QVariantMap SCSTelemetryMMAP::build_map() {
  ++maps_built_;
  const QByteArrayView head(poll_bytes_.constData(), 8);
  bool sdk_active = false, paused = false;
  if (u32(0) == 0) {
    sdk_active = head[0] != 0;
    paused = head[4] != 0;
  } else {
    // With a non-zero first word, bytes 4 and 5 decide: 1 and 1 is active, 0 and 1 is inactive and
    // paused, 1 and 0 is neither active nor paused.
    const auto running = static_cast<uint8_t>(head[4]), connected = static_cast<uint8_t>(head[5]);
    sdk_active = running == 1 && connected == 1;
    paused = running == 0;
  }

  const float speed = f32(8), speed_limit = f32(12), cruise = f32(16);
  // A reading of -25 with a scale of 1 gives 90 km/h: 3.6 converts from metres per second, fabs
  // drops the sign, and the result is capped at 500. The scale applies here alone, not to the
  // limit or the cruise speed.
  const double speed_kmh = std::min(500.0, std::fabs(static_cast<double>(speed) * 3.6 * speed_scale_));
  const double speed_limit_kmh = static_cast<double>(speed_limit) * 3.6;
  const float rpm = f32(680);
  const bool engine_on = rpm > 0.0f;
  const uint32_t game_time = u32(700);

  QVariantMap truck;
  // The empty texts, the plain false values and the 0.0 masses in this map are constants, not
  // readings; they keep the keys present for whoever reads the map.
  truck["id"] = QString();
  truck["make"] = QString();
  truck["model"] = QString();
  truck["speed_kmh"] = speed_kmh;
  truck["engine_on"] = engine_on;
  truck["park_brake_on"] = false;
  truck["fuel_level"] = static_cast<double>(f32(668));
  truck["fuel_capacity"] = static_cast<double>(f32(672));
  truck["fuel_avg_consumption"] = static_cast<double>(f32(676));
  truck["rpm"] = static_cast<double>(rpm);
  truck["rpm_max"] = static_cast<double>(f32(684));
  truck["gear"] = i32(688);
  truck["mass_kg"] = 0.0;
  truck["total_mass_kg"] = 0.0;
  truck["cruise_control"] = cruise > 0.0f;
  truck["cruise_control_speed"] = static_cast<double>(cruise) * 3.6;
  truck["adblue_amount"] = 0.0;
  truck["adblue_capacity"] = 0.0;
  truck["speed_limit"] = speed_limit_kmh;
  truck["lights_beam_low"] = false;
  truck["position_x"] = f64(24);
  truck["position_y"] = f64(32);
  truck["position_z"] = f64(40);

  // The city shown is the later reading, with the second fallback when both cities are empty.
  const QString destination = text(1400, 128);
  QString source = text(3004, 64);
  if (source.isEmpty() && destination.isEmpty()) {
    source = text(2300, 64);
    // The flag is set before the scan, so later polls without a city skip it. The scan logs
    // candidates and leaves source and the map unchanged.
    if (source.isEmpty() && !source_scan_done_) {
      source_scan_done_ = true;
      int found = 0;
      // The last step, at 3964, reads up to byte 4028, so poll_bytes_ must reach that far.
      for (qint64 offset = 2300; offset < 4000 && found < 10; offset += 64) {
        const QString candidate = text(offset, 64);
        bool has_letter = false;
        for (const QChar c : candidate) has_letter = has_letter || c.isLetter();
        if (candidate.size() > 2 && has_letter) {
          ++found;
          qCDebug(lc_scs_mmap).noquote() << QStringLiteral("[SCS_MMAP] Text at %1: %2").arg(offset).arg(candidate);
        }
      }
    }
  }

  QVariantMap job;
  job["sourceCity"] = source;
  job["destinationCity"] = destination;
  job["sourceCompany"] = text(1272, 128);
  job["destinationCompany"] = text(1528, 128);
  job["cargo"] = text(1656, 128);
  job["cargoMass"] = 0.0;

  // The two amount scans give lists of many small maps; they are built again only when the
  // bytes they scan have changed since the last poll.
  const QByteArrayView fine_bytes(poll_bytes_.constData() + 2000, 2504 - 2000);
  // An empty fines_scanned_ differs from the 504-byte view, so the first poll scans in any case.
  // The list lives in a member because an unchanged poll hands out the earlier result.
  if (fine_bytes != QByteArrayView(fines_scanned_)) {
    fines_scanned_ = fine_bytes.toByteArray();
    recent_fines_.clear();
    for (qint64 offset = 2000; offset <= 2496; offset += 4) {
      const float amount = f32(offset), next = f32(offset + 4), after = f32(offset + 8);
      // The value needs a neighbour in range as well: 100, -5, 50 is taken through its second
      // neighbour, while 100, -5, 20000 is not. Offsets advance by 4, so the next value gets its
      // own test and may give another entry.
      if (in_amount_range(amount) && (in_amount_range(next) || in_amount_range(after))) {
        recent_fines_.append(QVariantMap{{"amount", static_cast<double>(amount)},
                                         {"offset", offset},
                                         {"context1", static_cast<double>(next)},
                                         {"context2", static_cast<double>(after)}});
      }
    }
  }
  static const QList<QPair<float, QString>> kViolationAmounts = {
      {100.0f, QStringLiteral("Jazda pod prąd")},
      {150.0f, QStringLiteral("Brak świateł / Unikanie odpoczynku")},
      {350.0f, QStringLiteral("Przejechanie na czerwonym świetle")},
      {400.0f, QStringLiteral("Stłuczka")},
  };
  // The last value, at 2996, ends at byte 3000, so this view covers all that the loop reads.
  // Widening the loop means widening the view, or a change would go unnoticed.
  const QByteArrayView violation_bytes(poll_bytes_.constData() + 2500, 3000 - 2500);
  if (violation_bytes != QByteArrayView(violations_scanned_)) {
    violations_scanned_ = violation_bytes.toByteArray();
    violations_.clear();
    for (qint64 offset = 2500; offset <= 2996; offset += 4) {
      const float amount = f32(offset);
      // Equality is exact: 150.0 gives an entry, 150.5 gives none. The table's amounts are whole
      // numbers that float holds exactly.
      for (const auto& [value, type] : kViolationAmounts)
        if (amount == value)
          violations_.append(QVariantMap{{"type", type}, {"amount", static_cast<double>(amount)}, {"offset", offset}});
    }
  }

  QVariantMap wear;
  for (const char* key : {"engine", "transmission", "cabin", "chassis", "wheels", "trailer_body", "trailer_chassis",
                          "trailer_wheels"})
    wear[key] = 0.0;
  wear["cargo_damage"] = static_cast<double>(f32(1804));

  QVariantMap map;
  map["sdk_active"] = sdk_active;
  map["paused"] = paused;
  map["speed_kmh"] = speed_kmh;
  map["engine_on"] = engine_on;
  map["parking_brake"] = false;
  map["game_minutes"] = static_cast<qint64>(game_time);
  map["truck"] = truck;
  map["trailer"] = QVariantMap{{"attached", false}, {"name", QString()}};
  map["weather"] = QVariantMap{{"wipers", false}, {"is_raining", false}};
  // The distance is divided by 1000, so 12500 becomes 12.5; the time goes through unscaled.
  map["navigation"] = QVariantMap{{"estimatedDistance", static_cast<double>(f32(64)) / 1000.0},
                                  {"estimatedTime", static_cast<double>(f32(68))},
                                  {"speedLimit", speed_limit_kmh}};
  map["job"] = job;
  map["game"] = QVariantMap{{"time", static_cast<qint64>(game_time)}, {"paused", paused}};
  map["wear"] = wear;
  map["fines"] = QVariantMap{{"total_fines", 0},
                             {"recent_fines", recent_fines_},
                             {"violations_detected", violations_},
                             {"fines_history", QVariantList()}};
  map["fatigue"] = QVariantMap{{"rest_stop_time", 0}};
  return map;
}

}  // namespace halv
