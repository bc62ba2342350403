#pragma once
// Machine identifiers and the per-user autostart entry, behind a plain interface.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Each source gives its value, or nothing with `error` saying why (missing, unreadable).
// Linux: no processor id is readable by a user, so that source always gives nothing.
std::optional<std::string> processor_id(std::string* error);
// /sys/class/dmi/id/board_serial where readable.
std::optional<std::string> board_serial(std::string* error);
// /sys/class/dmi/id/product_uuid where readable, else /etc/machine-id.
std::optional<std::string> machine_uuid(std::string* error);
// The 48-bit permanent hardware address of the first physical network adapter by name: one
// backed by a device (bridges, tunnels, veth, dummy and other virtual interfaces are not, and
// get new addresses when recreated), with the address its driver reports as permanent, else
// one the kernel marks permanent. The same on every start.
std::optional<uint64_t> adapter_address(std::string* error);
// The same over the interfaces of a /sys/class/net tree at `net_root`; `permanent` gives an
// interface's permanent address as its driver reports it, by name.
using PermanentAddress = std::function<std::optional<uint64_t>(const std::string& interface_name)>;
std::optional<uint64_t> adapter_address_in(const std::string& net_root, const PermanentAddress& permanent,
                                           std::string* error);
std::string host_name();
// The login name ($USERNAME, else $USER); nothing when neither is set.
std::optional<std::string> user_name();

// The per-user autostart entry called `name` (Linux: $XDG_CONFIG_HOME/autostart/{name}.desktop,
// ~/.config/autostart when unset).
std::string autostart_entry_path(const std::string& name);
// True when it exists; false with `error` empty when it does not, false with `error` set when
// that could not be told.
bool autostart_entry_exists(const std::string& name, std::string* error);
// Writes it to start `executable` (atomically: a partly written entry is never left).
bool write_autostart_entry(const std::string& name, const std::string& executable, std::string* error);
// Removes it; `existed` tells whether there was one.
bool remove_autostart_entry(const std::string& name, bool* existed, std::string* error);

}  // namespace platform
