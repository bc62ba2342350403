/*
 * Builds one text out of the identifying values a machine reports and hashes it.
 * compute_hardware_id asks its sources in a fixed order and falls back to host and user names when
 * none answers. The sources are passed in, so the calculation also runs on values other than the
 * platform's, and get_cached_hardware_id keeps the first result for later callers.
 */
#include "app/hardware_id.h"

#include <mutex>

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QStringList>

#include "platform/machine.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_hwid, "app.hardware_id")

namespace {

QString sha256_hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Fits a platform function that works in std::string to the QString form of HardwareSources. The
// error text is passed on only when there is no value, and a null error pointer is accepted.
std::function<std::optional<QString>(QString*)> text_source(std::optional<std::string> (*f)(std::string*)) {
  return [f](QString* error) -> std::optional<QString> {
    std::string e;
    auto v = f(&e);
    if (!v) {
      if (error) *error = QString::fromStdString(e);
      return std::nullopt;
    }
    return QString::fromStdString(*v);
  };
}

}  // namespace

HardwareSources platform_hardware_sources() {
  HardwareSources s;
  s.processor_id = text_source(&platform::processor_id);
  s.board_serial = text_source(&platform::board_serial);
  s.machine_uuid = text_source(&platform::machine_uuid);
  s.adapter_address = [](QString* error) -> std::optional<quint64> {
    std::string e;
    auto v = platform::adapter_address(&e);
    if (!v && error) *error = QString::fromStdString(e);
    return v;
  };
  s.host_name = [] { return QString::fromStdString(platform::host_name()); };
  s.user_name = []() -> std::optional<QString> {
    auto v = platform::user_name();
    return v ? std::optional<QString>(QString::fromStdString(*v)) : std::nullopt;
  };
  return s;
}

QString adapter_address_text(quint64 address) {
  QStringList parts;
  // For address 0x123 the shifts give 00, 01, 04, 12, 48 and 23, so the text is
  // "00:01:04:12:48:23"; neighbouring pairs share bits.
  for (int shift : {10, 8, 6, 4, 2, 0})
    parts << QStringLiteral("%1").arg((address >> shift) & 0xff, 2, 16, QLatin1Char('0'));
  return parts.join(':');
}

QString compute_hardware_id(const HardwareSources& s) {
  QStringList components;
  auto take = [&](const std::function<std::optional<QString>(QString*)>& source, const char* what) {
    if (!source) return;
    QString error;
    auto v = source(&error);
    if (v && !v->trimmed().isEmpty())
      components << v->trimmed();
    else
      qCDebug(lc_hwid).noquote() << QStringLiteral("[HWID] Could not get %1: %2").arg(what, error);
  };
  // The order of these calls is part of the id. An absent or blank value leaves no gap: with only
  // board serial B and machine UUID U the hashed text is "B|U".
  take(s.processor_id, "CPU ID");
  take(s.board_serial, "motherboard serial");
  if (s.adapter_address) {
    QString error;
    if (auto mac = s.adapter_address(&error))
      components << adapter_address_text(*mac);
    else
      qCDebug(lc_hwid).noquote() << "[HWID] Could not get MAC address:" << error;
  }
  take(s.machine_uuid, "machine UUID");
  const QString host = s.host_name ? s.host_name() : QString();
  if (components.isEmpty()) {
    qCWarning(lc_hwid) << "[HWID] No hardware components found, using fallback";
    components << host;
    const auto user = s.user_name ? s.user_name() : std::nullopt;
    components << (user ? *user : QStringLiteral("unknown"));
  }
  const QString id = sha256_hex(components.join('|'));
  qCInfo(lc_hwid).noquote() << QStringLiteral("[HWID] Generated hardware ID: %1... (from %2 components)")
                                   .arg(id.left(8))
                                   .arg(components.size());
  return id;
}

QString get_hardware_id() { return compute_hardware_id(platform_hardware_sources()); }

QString get_cached_hardware_id() {
  static std::mutex mutex;
  static QString cached;
  // Held while the id is computed, so threads arriving together get the same value. Empty can mean
  // "not computed yet" because the hash text has 64 digits.
  std::lock_guard lock(mutex);
  if (cached.isEmpty()) cached = get_hardware_id();
  return cached;
}

}  // namespace halv
