#pragma once
// Turns one plug-in snapshot (with its break state) into the OverlayTelemetry dictionary that
// every overlay widget reads by dotted path ("truck.speed_kmh"). The snapshot's own keys stay;
// the keys the widgets expect are added under their names and units, and the job and distance
// keys come from the job tracker, which knows whether a job is active.
#include <functional>
#include <optional>

#include <QString>
#include <QVariantMap>

namespace halv {

// What the mapping needs of the job tracker; the tracker offers these under the same names.
class OverlayJobSource {
 public:
  virtual ~OverlayJobSource() = default;
  virtual bool has_active_job() const = 0;
  virtual double get_distance_to_dest_km() const = 0;
  virtual std::optional<double> get_driven_distance_km() const = 0;
  virtual QString get_eta_real() const = 0;
  virtual QString get_time_remaining_str() const = 0;
  virtual std::optional<double> get_trip_consumption() const = 0;
};

class OverlayTelemetryMapper {
 public:
  // The supplementary flags of the shared-memory block ("game_paused", "sdk_active_from_sdk");
  // empty when there is no reader. Either source may be null.
  using SupplementaryRead = std::function<QVariantMap()>;

  OverlayTelemetryMapper(const OverlayJobSource* tracker, SupplementaryRead supplementary)
      : tracker_(tracker), supplementary_(std::move(supplementary)) {}

  QVariantMap map_for_overlay(const QVariantMap& snapshot);

 private:
  void map_job(const QVariantMap& snapshot, QVariantMap& out, bool active);
  void map_tracker(const QVariantMap& snapshot, QVariantMap& out, bool active);
  void map_supplementary(QVariantMap& out);

  const OverlayJobSource* tracker_;
  SupplementaryRead supplementary_;
  // Log flags (first call, first job offsets) and the last seen pause flag.
  bool keys_logged_ = false;
  bool offset_688_logged_ = false;
  bool offset_680_logged_ = false;
  std::optional<bool> last_game_paused_;
};

}  // namespace halv
