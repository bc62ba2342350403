#pragma once
// The application's one direct client of the plug-in's shared-memory block: the active and
// paused flags, the economy values, and the requests and status of the plug-in's virtual game
// clock (halv_time_control) and break skip (break_time_skip). It never creates the block; it
// opens one that exists. Shared by the WebSocket thread and the GUI thread under one lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <QString>
#include <QVariantMap>

#include "platform/shared_memory.h"

namespace halv {

class SDKReader {
 public:
  using Clock = std::function<qint64()>;  // monotonic milliseconds, the system's tick count
  // How long the plug-in's frame tick may stand still before the game counts as gone: a game
  // that crashed or was killed leaves its block with both live flags set.
  static constexpr qint64 kFrameTickStaleMs = 5000;

  explicit SDKReader(Clock clock = {});  // one connect step
  ~SDKReader();
  SDKReader(const SDKReader&) = delete;
  SDKReader& operator=(const SDKReader&) = delete;

  bool is_connected() const;
  bool is_writable() const;

  std::optional<bool> read_game_paused();
  std::optional<bool> read_sdk_active();
  // Whether the game is there, the one answer for every part of the program that asks: both
  // of the plug-in's live flags set (a plug-in that shut down clears them, while the block may
  // outlive it) and its frame tick moving (a game that crashed leaves the flags set; its tick
  // stands). A tick seen for the first time counts from the moment it names, as it is the
  // system's tick count at the plug-in's last frame. False when the block cannot be read.
  bool is_game_there();
  void set_clock(Clock clock);
  // "game_paused" and "sdk_active_from_sdk", each only when its read gave a value.
  QVariantMap get_supplementary_data();
  // EconomyData: "balance", "pending_fine_amount", "fuel_costs_session", "toll_costs_session",
  // "fine_costs_session".
  std::optional<QVariantMap> read_economy_data();
  // The plug-in's session identifier: new at every start of the game, also when the block
  // (with the last run's job texts) is reused. Nothing when the block cannot be read.
  std::optional<QString> read_session_id();
  // TimeControlStatus: the twelve fields of halv_time_control by name.
  std::optional<QVariantMap> get_halv_time_status();
  // A status in which the plug-in was asked to pace the game clock and reports that it cannot
  // locate it (the game build it was made for is not this one): no pacing will ever follow.
  static bool game_clock_unavailable(const QVariantMap& status);
  bool enable_halv_time_control(double multiplier = 0.5);
  bool disable_halv_time_control();
  bool set_halv_time_multiplier(double multiplier);
  bool sync_game_time(qint64 game_minutes);
  std::optional<QVariantMap> get_break_skip_status();
  bool skip_break_time(qint64 minutes);
  void close();

  // The located offset of halv_time_control (locating it when needed; no reconnect).
  std::optional<std::size_t> halv_time_control_offset();

 private:
  bool connect_locked();
  bool check_version_locked();  // header of the mapped view: connected when stamped
  bool ensure_connected_locked();
  void unmap_locked();
  std::optional<std::size_t> locate_locked();
  // Every access of the view goes through these: nothing outside the 65536 bytes is touched,
  // whatever the block's header says.
  bool read_locked(std::size_t offset, void* out, std::size_t size, QString* error) const;
  bool write_locked(std::size_t offset, const void* in, std::size_t size, QString* error);
  bool write_flag_locked(std::size_t offset, uint8_t value, QString* error);
  std::optional<bool> read_flag_locked(std::size_t offset, const char* name);
  bool frame_tick_moving_locked();
  bool write_request(const char* what, bool reconnect, bool needs_skip_region,
                     const std::function<bool(std::size_t region, QString* error)>& write);

  mutable std::mutex mutex_;
  platform::SharedMemoryHandle handle_;
  uint8_t* view_ = nullptr;
  bool view_writable_ = false;
  bool connected_ = false;
  std::optional<std::size_t> time_control_offset_;
  Clock clock_;
  std::optional<uint64_t> last_frame_tick_;  // as last seen, and when it was seen to change
  qint64 frame_tick_moved_at_ = 0;
};

// The shared instance, created (and connected once) on the first call.
SDKReader& get_sdk_reader();

}  // namespace halv
