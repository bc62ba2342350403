#include "platform/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  if (auto v = read_value("/sys/class/dmi/id/product_uuid", &first)) return v;
  std::string second;
  if (auto v = read_value("/etc/machine-id", &second)) return v;
  if (error) *error = first + "; " + second;
  return std::nullopt;
}

std::optional<uint64_t> adapter_address(std::string* error) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/net", ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n == "lo") continue;
    const std::string path = "/sys/class/net/" + n + "/address";
    auto text = read_value(path.c_str(), nullptr);
    if (!text || text->size() != 17) continue;
    uint64_t value = 0;
    bool ok = true;
    for (int i = 0; i < 6 && ok; ++i) {
      const std::string byte = text->substr(i * 3, 2);
      char* end = nullptr;
      const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
      ok = end && *end == '\0' && (i == 5 || (*text)[i * 3 + 2] == ':');
      value = (value << 8) | (b & 0xff);
    }
    if (ok && value != 0) return value;
  }
  if (error) *error = names.empty() ? "no network adapters" : "no adapter with a hardware address";
  return std::nullopt;
}

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::optional<std::string> user_name() {
  for (const char* n : {"USERNAME", "USER"})
    if (std::string v = env(n); !v.empty()) return v;
  return std::nullopt;
}

std::string autostart_entry_path(const std::string& name) {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) base = home_dir() + "/.config";
  return base + "/autostart/" + name + ".desktop";
}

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
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << exec_quote(executable) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) {
      if (error) *error = tmp.string() + ": write failed";
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    if (error) *error = target.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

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
