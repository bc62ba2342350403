#pragma once
// A read-only poller of a telemetry block with a fixed layout of its own (not the plug-in's
// SdkSharedMemory layout, though that block is among the names tried). It opens the first
// named block that exists, holds at least 65536 bytes and has a nonzero first word, and turns
// a fixed set of its offsets into a telemetry map on every poll. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace platform {
class ForeignSharedMemory;
}

namespace halv {

class SCSTelemetryMMAP {
 public:
  static constexpr std::size_t kViewSize = 65536;
  static constexpr qint64 kNoBlockWarningIntervalMs = 60000;
  // The part of the view a poll reads: the layout's last field, the diagnostic text scan up
  // to byte 4000, ends below it.
  static constexpr qint64 kPollSpan = 4096;
  using Clock = std::function<qint64()>;  // monotonic milliseconds

  // A speed scale of 0 or less becomes 1.0. One connect attempt.
  explicit SCSTelemetryMMAP(double speed_scale = 1.0, Clock clock = {});
  ~SCSTelemetryMMAP();
  SCSTelemetryMMAP(const SCSTelemetryMMAP&) = delete;
  SCSTelemetryMMAP& operator=(const SCSTelemetryMMAP&) = delete;

  // The block names tried, in order.
  static const QStringList& block_names();

  // One read of the block; without a block, a copy of the last map (empty before any success).
  QVariantMap poll();
  // The two halves of a poll, for a caller that wants the map only when it is read: one read of
  // the block into the kept bytes (false without a block), and the map of the kept bytes.
  bool read_block();
  QVariantMap map_of_block();
  quint64 maps_built() const { return maps_built_; }
  QVariantMap read_raw() { return poll(); }
  QVariantMap get() { return poll(); }
  QVariantMap fetch() { return poll(); }
  void close();

  bool is_connected() const { return view_ != nullptr; }
  const QString& connected_name() const { return connected_name_; }
  double speed_scale() const { return speed_scale_; }

  // Bounded read of the view: zeros of the requested size for no view or a range outside it.
  QByteArray read_bytes(qint64 offset, qint64 size) const;

 private:
  bool connect();
  QVariantMap build_map();
  // The bounded read behind read_bytes: zeros where it cannot read.
  void read_into(qint64 offset, char* out, qint64 size) const;
  float f32(qint64 offset) const;
  double f64(qint64 offset) const;
  uint32_t u32(qint64 offset) const;
  int32_t i32(qint64 offset) const;
  QString text(qint64 offset, qint64 size) const;

  double speed_scale_;
  Clock clock_;
  std::unique_ptr<platform::ForeignSharedMemory> block_;
  const uint8_t* view_ = nullptr;
  QString connected_name_;
  QVariantMap last_map_;
  QByteArray poll_bytes_;  // the first kPollSpan bytes as read by the current poll
  // The amount scans and the bytes they were made from (empty before the first poll).
  QByteArray fines_scanned_, violations_scanned_;
  QVariantList recent_fines_, violations_;
  quint64 poll_count_ = 0;
  quint64 maps_built_ = 0;
  QString previous_job_signature_;
  QByteArray previous_job_bytes_;  // the 2 x 128 bytes previous_job_signature_ was decoded from
  bool has_previous_signature_ = false;
  std::optional<qint64> last_no_block_warning_ms_;
  bool source_scan_done_ = false;
};

}  // namespace halv
