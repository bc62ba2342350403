#pragma once
// The machine identifier: 64 lower-case hex digits, the SHA-256 of the machine's identifying
// values joined by "|" (processor id, board serial, adapter address text, machine UUID, each
// only when found; host name and user name when none is). The backend login sends it and the
// job database binds itself to it.
#include <functional>
#include <optional>

#include <QString>

namespace halv {

// Where the components come from; the default reads the platform's sources.
struct HardwareSources {
  std::function<std::optional<QString>(QString* error)> processor_id;
  std::function<std::optional<QString>(QString* error)> board_serial;
  std::function<std::optional<quint64>(QString* error)> adapter_address;
  std::function<std::optional<QString>(QString* error)> machine_uuid;
  std::function<QString()> host_name;
  std::function<std::optional<QString>()> user_name;
};
HardwareSources platform_hardware_sources();

// Six bytes of the address taken at shifts 10, 8, 6, 4, 2 and 0 bits, each two hex digits,
// joined by ":". The shifts step by 2 bits, not 8: stored bindings and the backend's records
// hold identifiers made from exactly this text.
QString adapter_address_text(quint64 address);

QString compute_hardware_id(const HardwareSources& sources);
// Computed afresh from the platform's sources.
QString get_hardware_id();
// Computed once per process (guarded by a lock), then returned unchanged.
QString get_cached_hardware_id();

}  // namespace halv
