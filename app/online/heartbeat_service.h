#pragma once
// Tells the backend every 30 s that the application is online and what the driver is doing.
// The timer and the gathering run on the GUI thread; each beat's request runs on a short-lived
// thread of its own, so the GUI thread never waits for the network.
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include "app/app_state.h"
#include "storage/wordpress_client.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_heartbeat)

// What a beat reads of the job tracker.
struct HeartbeatJobSource {
  std::function<std::optional<Job>()> get_current_job;
  std::function<double()> get_current_speed_kmh;
  std::function<QString()> get_status_message;
  std::function<std::optional<double>()> get_driven_distance_km;
};

// The getters of a job tracker (any class that has them), which must outlive the service.
template <class Tracker>
HeartbeatJobSource heartbeat_source(const Tracker& tracker) {
  return {[&tracker] { return tracker.get_current_job(); }, [&tracker] { return tracker.get_current_speed_kmh(); },
          [&tracker] { return tracker.get_status_message(); }, [&tracker] { return tracker.get_driven_distance_km(); }};
}

class HeartbeatService : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 30000;
  static constexpr int kTimeoutMs = 5000;
  using Clock = std::function<QDateTime()>;

  HeartbeatService(std::shared_ptr<WordPressClient> wordpress_client,
                   std::optional<HeartbeatJobSource> job_tracker = std::nullopt, Clock clock = {},
                   QObject* parent = nullptr);
  ~HeartbeatService() override;

  // The body of a beat; empty when the heartbeat is disabled.
  QVariantMap build_beat(bool online = true) const;
  void send_beat(bool online = true);
  void stop();
  bool is_enabled() const { return !heartbeat_url_.isEmpty(); }
  QTimer* heartbeat_timer() const { return heartbeat_timer_; }
  QString heartbeat_url() const { return heartbeat_url_; }
  // Beats whose request has not ended yet (of every instance).
  static int beats_in_flight();

 private:
  QDateTime now() const;

  std::shared_ptr<WordPressClient> wordpress_client_;
  std::optional<HeartbeatJobSource> job_tracker_;
  Clock clock_;
  QTimer* heartbeat_timer_ = nullptr;
  QString heartbeat_url_;
  qint64 user_id_ = 0;
  QString token_;
};

std::shared_ptr<HeartbeatService> init_heartbeat_service(std::shared_ptr<WordPressClient> wordpress_client,
                                                         std::optional<HeartbeatJobSource> job_tracker = std::nullopt);
std::shared_ptr<HeartbeatService> get_heartbeat_service();
void stop_heartbeat_service();

}  // namespace halv
