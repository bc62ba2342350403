/*
 * Collects identifiers of the machine and its user from sysfs, /etc, the network driver and the
 * environment, and manages a desktop autostart entry. Failures come back as an empty optional or
 * false, with the reason in the error string if the caller passed one. adapter_address() gives
 * adapter_address_in() the real sysfs folder and the driver query, so the choice of adapter itself
 * depends on neither. The autostart functions agree on one file through autostart_entry_path().
 */
#include "platform/machine.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Reads the whole file and trims it. A file with nothing but whitespace is a failure, so a
// returned value is never empty.
std::optional<std::string> read_value(const char* path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = std::string(path) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string v = trim(ss.str());
  if (v.empty()) {
    if (error) *error = std::string(path) + ": empty";
    return std::nullopt;
  }
  return v;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::optional<std::string> processor_id(std::string* error) {
  if (error) *error = "no readable processor id on this system";
  return std::nullopt;
}

std::optional<std::string> board_serial(std::string* error) { return read_value("/sys/class/dmi/id/board_serial", error); }

std::optional<std::string> machine_uuid(std::string* error) {
  std::string first;
  // The kernel normally lets only root read product_uuid, so an ordinary user gets the machine-id.
  // Both reasons are kept, and reported together if neither file helps.
  if (auto v = read_value("/sys/class/dmi/id/product_uuid", &first)) return v;
  std::string second;
  if (auto v = read_value("/etc/machine-id", &second)) return v;
  if (error) *error = first + "; " + second;
  return std::nullopt;
}

namespace {

// "aa:bb:cc:dd:ee:ff" as a number; nothing for any other text.
std::optional<uint64_t> parse_address(const std::string& text) {
  // Six two-digit bytes and five colons make 17 characters. Byte i starts at i * 3, with its colon
  // two further on.
  if (text.size() != 17) return std::nullopt;
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string byte = text.substr(i * 3, 2);
    char* end = nullptr;
    const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
    if (!end || *end != '\0' || (i < 5 && text[i * 3 + 2] != ':')) return std::nullopt;
    // The first byte ends up highest: "02:00:00:00:00:01" gives 0x020000000001.
    value = (value << 8) | (b & 0xff);
  }
  return value;
}

// The permanent address the interface's driver reports (ethtool's), which a changed or random
// address leaves alone.
std::optional<uint64_t> driver_permanent_address(const std::string& name) {
  // The name needs room for its terminating zero in ifr_name, which the zeroed ifreq supplies
  // since memcpy copies only the characters.
  if (name.empty() || name.size() >= IFNAMSIZ) return std::nullopt;
  // The socket is only a handle for the ioctl; nothing is sent through it.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  constexpr std::size_t kRoom = 32;
  // The kernel writes the address directly behind the header, so both must lie in one buffer,
  // aligned for the header.
  alignas(ethtool_perm_addr) unsigned char request[sizeof(ethtool_perm_addr) + kRoom] = {};
  auto* head = reinterpret_cast<ethtool_perm_addr*>(request);
  head->cmd = ETHTOOL_GPERMADDR;
  head->size = kRoom;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  ifr.ifr_data = reinterpret_cast<char*>(request);
  const bool ok = ::ioctl(fd, SIOCETHTOOL, &ifr) == 0;
  ::close(fd);
  // The size field works both ways: we pass the room available and the driver puts back the real
  // length. Only six-byte addresses fit the result.
  if (!ok || head->size != 6) return std::nullopt;
  uint64_t value = 0;
  for (std::size_t i = 0; i < 6; ++i) value = (value << 8) | request[offsetof(ethtool_perm_addr, data) + i];
  // All zeros means the driver knows no permanent address.
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

// Returns the first usable address in name order. For each device-backed interface the driver's
// answer comes first, then the sysfs address; an interface that yields neither is passed over. An
// unreadable net_root gives an empty list and ends as "no physical network adapter".
std::optional<uint64_t> adapter_address_in(const std::string& net_root, const PermanentAddress& permanent,
                                           std::string* error) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(net_root, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting keeps the choice the same from run to run while the
  // interfaces stay the same.
  std::sort(names.begin(), names.end());
  bool any_physical = false;
  for (const std::string& n : names) {
    const std::string dir = net_root + "/" + n;
    // Only an interface backed by a device keeps its address: a bridge, tunnel, veth or dummy
    // has none, and docker0 or br-... get random addresses whenever they are made again.
    if (n == "lo" || !fs::exists(dir + "/device", ec)) continue;
    any_physical = true;
    if (permanent) {
      if (const auto value = permanent(n); value && *value != 0) return value;
    }
    // Without the driver's answer, the current address only when the kernel says it is the
    // permanent one (not random, stolen or set by someone).
    const std::string assign_type = dir + "/addr_assign_type";
    // A missing or unreadable file becomes "" here and rules the interface out as well.
    if (read_value(assign_type.c_str(), nullptr).value_or("") != "0") continue;
    const std::string address = dir + "/address";
    const auto text = read_value(address.c_str(), nullptr);
    if (const auto value = text ? parse_address(*text) : std::nullopt; value && *value != 0) return value;
  }
  if (error) *error = any_physical ? "no physical network adapter with a permanent address" : "no physical network adapter";
  return std::nullopt;
}

std::optional<uint64_t> adapter_address(std::string* error) {
  return adapter_address_in("/sys/class/net", &driver_permanent_address, error);
}

std::string host_name() {
  char buf[256] = {};
  // The last byte stays zero, so the name is terminated even if gethostname cuts it off.
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::optional<std::string> user_name() {
  // A variable that is set but empty is passed over like an unset one.
  for (const char* n : {"USERNAME", "USER"})
    if (std::string v = env(n); !v.empty()) return v;
  return std::nullopt;
}

std::string autostart_entry_path(const std::string& name) {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) base = home_dir() + "/.config";
  return base + "/autostart/" + name + ".desktop";
}

// False has two meanings, told apart by error: it is cleared when the entry is simply absent and
// filled when the check failed.
bool autostart_entry_exists(const std::string& name, std::string* error) {
  std::error_code ec;
  const bool exists = fs::exists(autostart_entry_path(name), ec);
  if (ec) {
    if (error) *error = ec.message();
    return false;
  }
  if (error) error->clear();
  return exists;
}

namespace {
// One Exec argument, quoted as the desktop entry format asks (the reserved characters inside
// quotes take a backslash, which the string level doubles; a literal % is written %%).
std::string exec_quote(const std::string& path) {
  // For example, /opt/50%/a$b becomes "/opt/50%%/a\\$b", and a single backslash becomes four.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}
}  // namespace

bool write_autostart_entry(const std::string& name, const std::string& executable, std::string* error) {
  // A control character (a newline above all) would end the Exec line and let the rest of the
  // path become keys of the entry.
  if (executable.empty() ||
      std::any_of(executable.begin(), executable.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    if (error) *error = "executable path is empty or holds control characters";
    return false;
  }
  const fs::path target = autostart_entry_path(name);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    if (error) *error = target.parent_path().string() + ": " + ec.message();
    return false;
  }
  // Written beside the target, so the rename stays on one filesystem and replaces the old entry in
  // one step; a reader never finds half an entry.
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << exec_quote(executable) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // Closed before the check, because buffered text may fail only when flushed. A file that did
    // not open is caught here too.
    out.close();
    if (!out) {
      if (error) *error = tmp.string() + ": write failed";
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // The message is taken before the cleanup below reuses ec.
    if (error) *error = target.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Removing an entry that is not there succeeds, with *existed set to false. On failure *existed is
// left untouched.
bool remove_autostart_entry(const std::string& name, bool* existed, std::string* error) {
  std::error_code ec;
  const bool removed = fs::remove(autostart_entry_path(name), ec);
  if (ec) {
    if (error) *error = ec.message();
    return false;
  }
  if (existed) *existed = removed;
  return true;
}

}  // namespace platform
