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
  SDKReader();  // one connect step
  ~SDKReader();
  SDKReader(const SDKReader&) = delete;
  SDKReader& operator=(const SDKReader&) = delete;

  bool is_connected() const;
  bool is_writable() const;

  std::optional<bool> read_game_paused();
  std::optional<bool> read_sdk_active();
  // Both of the plug-in's liveness flags set: a plug-in that shut down clears them, while the
  // block itself may outlive it. Nothing when the block cannot be read.
  std::optional<bool> read_plugin_live();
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
  bool write_request(const char* what, bool reconnect, bool needs_skip_region,
                     const std::function<bool(std::size_t region, QString* error)>& write);

  mutable std::mutex mutex_;
  platform::SharedMemoryHandle handle_;
  uint8_t* view_ = nullptr;
  bool view_writable_ = false;
  bool connected_ = false;
  std::optional<std::size_t> time_control_offset_;
};

// The shared instance, created (and connected once) on the first call.
SDKReader& get_sdk_reader();

}  // namespace halv
