// The machine identifier from given sources (hashing, order, fallbacks) and from this
// machine, and the per-user autostart entry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "app/autostart.h"
#include "app/hardware_id.h"
#include "app_test_support.h"
#include "platform/machine.h"

using namespace halv;

namespace {

// SHA-256 gives 32 bytes, so the lowercase hex text has the 64 characters the tests below check
// for.
QString sha(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Builds a fake source with a fixed answer. The error text is written only when there is no value
// and the caller passed somewhere to put it.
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

// Each case hashes its expected plain text here and compares digests, so a change in order,
// separator or trimming shows up as a different identifier.
TEST(HardwareIdTest, ComponentsInOrderAndFallbacks) {
  struct Case {
    const char* name;
    std::optional<QString> cpu, board, uuid;
    std::optional<quint64> mac;
    std::optional<QString> user;
    QString expected_text;
  };
  // The order is processor, board, adapter, UUID, joined by '|'. In the third case "  " trims to
  // nothing and "BRD\n" to "BRD", so the text is "BRD" with no empty field or stray separator.
  // Host and user count only when all four hardware sources are empty, which is why "u" is missing
  // from the first three texts.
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
    // The adapter source yields a number instead of text, so gives() does not fit it.
    s.adapter_address = [m = c.mac](QString*) { return m; };
    s.host_name = [] { return QString("box"); };
    s.user_name = [u = c.user] { return u; };
    const QString id = compute_hardware_id(s);
    EXPECT_EQ(id, sha(c.expected_text));
    EXPECT_EQ(id.size(), 64);
  }
}

// The value depends on the machine, so only its length, its repeatability and its agreement with
// the cached identifier can be checked.
TEST(HardwareIdTest, ThisMachineGivesTheSameIdentifierEveryTime) {
  const QString a = get_hardware_id();
  EXPECT_EQ(a.size(), 64);
  EXPECT_EQ(a, get_hardware_id());
  EXPECT_EQ(get_cached_hardware_id(), a);
}

// One interface of a fake /sys/class/net tree: its kernel-assigned address kind ("0" is the
// permanent one), its address and whether a device backs it.
struct Interface {
  const char* name;
  bool device;
  const char* assign_type;
  const char* address;
};

QString make_net_tree(const QTemporaryDir& dir, std::initializer_list<Interface> interfaces) {
  const QString root = dir.path() + "/net";
  // The cases share one temporary folder. Without this removal an interface of the case before
  // would still be found in the next one.
  QDir(root).removeRecursively();
  for (const Interface& i : interfaces) {
    const QString d = root + "/" + i.name;
    // mkpath creates the parents too, so one call makes the interface's folder with or without its
    // "device" entry.
    EXPECT_TRUE(QDir().mkpath(i.device ? d + "/device" : d));
    for (const auto& [file, text] : {std::pair{"addr_assign_type", i.assign_type}, std::pair{"address", i.address}}) {
      QFile f(d + "/" + file);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(text) + "\n");
    }
  }
  return root;
}

TEST(AdapterAddressTest, OnlyAPhysicalInterfacesPermanentAddressCounts) {
  QTemporaryDir dir;
  struct Case {
    const char* what;
    std::initializer_list<Interface> interfaces;
    std::optional<uint64_t> driver_says;  // the driver's permanent address of "enp3s0"
    std::optional<uint64_t> expected;
  };
  // In the first case br-1a2b3c and docker0 sort before enp3s0 but have no device, so enp3s0 is
  // taken, and it also comes before the equally valid wlp2s0. In the last case lo and tun0 have
  // kind "0" without a device, which shows that the kind alone is not enough.
  const Case cases[] = {
      {"bridges, docker and veth sort first but are never taken",
       {{"br-1a2b3c", false, "3", "02:42:aa:bb:cc:01"},
        {"docker0", false, "3", "02:42:aa:bb:cc:02"},
        {"enp3s0", true, "0", "00:11:22:33:44:55"},
        {"veth9f", false, "1", "5e:aa:bb:cc:dd:03"},
        {"wlp2s0", true, "0", "00:66:77:88:99:aa"}},
       std::nullopt, 0x001122334455ULL},
      {"a random or set address without the driver's answer is skipped",
       {{"enp3s0", true, "3", "02:00:00:00:00:09"}, {"wlp2s0", true, "0", "00:66:77:88:99:aa"}},
       std::nullopt, 0x00667788'99aaULL},
      {"the driver's permanent address wins over a set one",
       {{"enp3s0", true, "3", "02:00:00:00:00:09"}, {"wlp2s0", true, "0", "00:66:77:88:99:aa"}},
       0x00aabbccddeeULL, 0x00aabbccddeeULL},
      {"only virtual interfaces: nothing",
       {{"br0", false, "3", "02:42:aa:bb:cc:01"}, {"dummy0", false, "1", "aa:aa:aa:aa:aa:aa"},
        {"lo", false, "0", "00:00:00:00:00:00"}, {"tun0", false, "0", "00:00:00:00:00:00"}},
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString root = make_net_tree(dir, c.interfaces);
    std::string error;
    // Plays the driver: only enp3s0 can have an answer, and other names get none. In the third
    // case that answer, 0x00aabbccddee, replaces the set address in the file.
    const auto got = platform::adapter_address_in(
        root.toStdString(),
        [&](const std::string& name) { return name == "enp3s0" ? c.driver_says : std::nullopt; }, &error);
    EXPECT_EQ(got, c.expected) << error;
    if (!c.expected) {
      EXPECT_EQ(error, "no physical network adapter");
    }
  }
}

// In this test's own network namespace: a bridge, a tap and a veth pair, made and made again
// with new addresses, never give the identifier an address of theirs.
TEST(AdapterAddressTest, ABridgeInThisNetworkNamespaceIsNeverChosen) {
  // The test adds links and mounts over /sys, which would otherwise change the machine it runs on.
  if (qEnvironmentVariable("NIMBREL_TEST_ISOLATED") != "1") GTEST_SKIP() << "needs a network namespace of its own";
  // /sys shows the interfaces of the namespace that mounted it: mount it for this one.
  ASSERT_EQ(::mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << std::strerror(errno);
  // Failing to start, running past 30 seconds, crashing and a non-zero exit all count as failure,
  // with the tool's output in the message. The result is returned so that ASSERT_TRUE at the call
  // ends the test itself and not just this lambda.
  const auto ip = [](const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ip", args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) ADD_FAILURE() << "ip " << args.join(' ').toStdString() << ": " << p.readAll().toStdString()
                           << p.errorString().toStdString();
    return ok;
  };
  ASSERT_TRUE(ip({"link", "add", "br0", "address", "02:00:00:00:00:01", "type", "bridge"}));
  ASSERT_TRUE(ip({"tuntap", "add", "tap0", "mode", "tap"}));
  ASSERT_TRUE(ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}));
  // Without this check, a /sys that lacked the new links would also give "no adapter" and the test
  // would pass without proving anything.
  ASSERT_TRUE(QFileInfo::exists("/sys/class/net/br0")) << "sysfs shows this namespace";
  std::string error;
  EXPECT_EQ(platform::adapter_address(&error), std::nullopt);
  EXPECT_EQ(error, "no physical network adapter");
  // Taken while br0 has the address ending in 01. If that address had entered the hash, making br0
  // again with 02 would change the identifier compared below.
  const QString first = get_hardware_id();

  // The bridge made again, as after a reboot, with another address.
  ASSERT_TRUE(ip({"link", "del", "br0"}));
  ASSERT_TRUE(ip({"link", "add", "br0", "address", "02:00:00:00:00:02", "type", "bridge"}));
  EXPECT_EQ(platform::adapter_address(&error), std::nullopt);
  EXPECT_EQ(get_hardware_id(), first);
}

// The steps share one entry file and each relies on the state left by the one before, so their
// order matters.
TEST(AutostartTest, EntryLifecycle) {
  app_testing::ensure_app();
  const QString path = QString::fromStdString(platform::autostart_entry_path(AUTOSTART_NAME));
  EXPECT_TRUE(path.endsWith("/autostart/NimbrelHalv.desktop"));
  EXPECT_FALSE(is_autostart_enabled());
  app_testing::LogCapture log;
  // Disabling what is not there counts as success, and the log tells the two outcomes apart.
  EXPECT_TRUE(set_autostart(false));
  EXPECT_TRUE(log.contains("[AUTOSTART] Autostart entry not found - already disabled"));

  // The path holds a space, a percent sign, quotes and a dollar, the characters that need care in
  // an Exec line.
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
  // A percent sign is doubled because a single one starts a field code. A quote or dollar takes a
  // backslash for the Exec quoting, and that backslash is itself doubled by the string escaping of
  // desktop files, so "pro" is stored with two backslashes before each quote.
  EXPECT_TRUE(f.readAll().contains(R"(Exec="/opt/Nimbrel Halv/100%% \\"pro\\"/bin\\$x")"));

  // An empty entry still counts as enabled.
  f.close();
  // Truncating leaves a file of zero bytes, so the answer below cannot depend on the entry's
  // content.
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
