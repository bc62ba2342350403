#pragma once
// Puts the in-game overlay into the application: created hidden early in the start-up, its
// widgets restored and its wiring to the main window made once the window is complete.
#include "app/overlay_setup/overlay_telemetry.h"

namespace halv {

class JobTracker;
class ModernMainWindow;
namespace overlay {
class OverlayManager;
}
using overlay::OverlayManager;

// Null when the overlay is not available or cannot be created.
OverlayManager* initialize_overlay(ModernMainWindow* window, bool available);
void load_overlay_widgets(OverlayManager* overlay, ModernMainWindow* window);
void connect_overlay_signals(ModernMainWindow* window, OverlayManager* overlay);
// The overlay's factory table: the composite panels, alerts and assistant.
void register_overlay_widget_types();

// The job tracker as the overlay mapping reads it.
class OverlayTrackerAdapter : public OverlayJobSource {
 public:
  explicit OverlayTrackerAdapter(const JobTracker& tracker) : t_(tracker) {}
  bool has_active_job() const override;
  double get_distance_to_dest_km() const override;
  std::optional<double> get_driven_distance_km() const override;
  QString get_eta_real() const override;
  QString get_time_remaining_str() const override;
  std::optional<double> get_trip_consumption() const override;

 private:
  const JobTracker& t_;
};

}  // namespace halv
