// The machine identifier from given sources (hashing, order, fallbacks) and from this
// machine, and the per-user autostart entry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>

#include "app/autostart.h"
#include "app/hardware_id.h"
#include "app_test_support.h"
#include "platform/machine.h"

using namespace halv;

namespace {

QString sha(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::function<std::optional<QString>(QString*)> gives(std::optional<QString> v) {
  return [v](QString* e) {
    if (!v && e) *e = "not here";
    return v;
  };
}

TEST(HardwareIdTest, AdapterAddressText) {
  EXPECT_EQ(adapter_address_text(0x001122334455ULL), "d1:44:11:45:15:55");
  EXPECT_EQ(adapter_address_text(0), "00:00:00:00:00:00");
}

TEST(HardwareIdTest, ComponentsInOrderAndFallbacks) {
  struct Case {
    const char* name;
    std::optional<QString> cpu, board, uuid;
    std::optional<quint64> mac;
    std::optional<QString> user;
    QString expected_text;
  };
  const Case cases[] = {
      {"all", QString("CPU1"), QString("BRD"), QString("UU-ID"), 0x001122334455ULL, QString("u"),
       "CPU1|BRD|d1:44:11:45:15:55|UU-ID"},
      {"adapter only (no wmic)", std::nullopt, std::nullopt, std::nullopt, 0x001122334455ULL, QString("u"),
       "d1:44:11:45:15:55"},
      {"blank values are skipped", QString("  "), QString("BRD\n"), std::nullopt, std::nullopt, QString("u"), "BRD"},
      {"nothing: host and user", std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString("anna"), "box|anna"},
      {"nothing, no user", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "box|unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HardwareSources s;
    s.processor_id = gives(c.cpu);
    s.board_serial = gives(c.board);
    s.machine_uuid = gives(c.uuid);
    s.adapter_address = [m = c.mac](QString*) { return m; };
    s.host_name = [] { return QString("box"); };
    s.user_name = [u = c.user] { return u; };
    const QString id = compute_hardware_id(s);
    EXPECT_EQ(id, sha(c.expected_text));
    EXPECT_EQ(id.size(), 64);
  }
}

TEST(HardwareIdTest, ThisMachineGivesTheSameIdentifierEveryTime) {
  const QString a = get_hardware_id();
  EXPECT_EQ(a.size(), 64);
  EXPECT_EQ(a, get_hardware_id());
  EXPECT_EQ(get_cached_hardware_id(), a);
}

TEST(AutostartTest, EntryLifecycle) {
  app_testing::ensure_app();
  const QString path = QString::fromStdString(platform::autostart_entry_path(AUTOSTART_NAME));
  EXPECT_TRUE(path.endsWith("/autostart/NimbrelHalv.desktop"));
  EXPECT_FALSE(is_autostart_enabled());
  app_testing::LogCapture log;
  EXPECT_TRUE(set_autostart(false));
  EXPECT_TRUE(log.contains("[AUTOSTART] Autostart entry not found - already disabled"));

  const QString exe = "/opt/Nimbrel Halv/100% \"pro\"/bin$x";
  ASSERT_TRUE(enable_autostart(exe));
  EXPECT_TRUE(log.contains("[AUTOSTART] Enabled autostart: " + exe));
  EXPECT_TRUE(is_autostart_enabled());
  // The entry is a desktop file whose Exec names the path as one quoted argument.
  QSettings entry(path, QSettings::IniFormat);
  entry.beginGroup("Desktop Entry");
  EXPECT_EQ(entry.value("Type").toString(), "Application");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains(R"(Exec="/opt/Nimbrel Halv/100%% \\"pro\\"/bin\\$x")"));

  // An empty entry still counts as enabled.
  f.close();
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.close();
  EXPECT_TRUE(is_autostart_enabled());

  EXPECT_TRUE(set_autostart(false));
  EXPECT_TRUE(log.contains("[AUTOSTART] Disabled autostart"));
  EXPECT_FALSE(is_autostart_enabled());

  // A path that would end the Exec line is refused.
  EXPECT_FALSE(enable_autostart("/bin/app\nExec=/bin/evil"));
  EXPECT_TRUE(log.contains("[AUTOSTART] Error enabling autostart: "));
  EXPECT_FALSE(is_autostart_enabled());
  // This program's own path by default.
  EXPECT_TRUE(set_autostart(true));
  EXPECT_TRUE(log.contains("[AUTOSTART] Enabled autostart: " + QCoreApplication::applicationFilePath()));
}

}  // namespace
