// The second block reader over fixture blocks in this test's private /dev/shm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app_test_support.h"
#include "core/scs_telemetry_mmap.h"
#include "platform/shared_memory.h"

using halv::SCSTelemetryMMAP;

namespace {
// Publishes shared memory blocks, writes fields into them at fixed offsets and checks the maps,
// log lines and connection state the reader makes of them. A block must exist and hold a non-zero
// version before a reader can connect to it; each poll then reads the current bytes, so a test
// changes the block and polls again. Time comes from a millisecond counter the tests move. These
// two counters are filled by replacements of C library calls below, which lets one test measure
// what a poll costs.
std::atomic<int> g_vm_reads{0}, g_getpids{0};
}  // namespace

// The guarded reads of the platform layer and the pid they name, counted on their way to the
// kernel: this program's own definitions take the place of the C library's.
extern "C" ssize_t process_vm_readv(pid_t pid, const iovec* local, unsigned long local_count, const iovec* remote,
                                    unsigned long remote_count, unsigned long flags) noexcept {
  ++g_vm_reads;
  // The raw system call is needed, since calling the function by its name would come back here
  // without end. The count goes up first, so failed reads are included.
  return syscall(SYS_process_vm_readv, pid, local, local_count, remote, remote_count, flags);
}
extern "C" pid_t getpid() noexcept {
  ++g_getpids;
  return static_cast<pid_t>(syscall(SYS_getpid));
}

namespace {

// 65536 bytes, as the reader's own log message states; it turns down a smaller block.
constexpr std::size_t kSize = SCSTelemetryMMAP::kViewSize;

// A block published under one name, with typed writes at absolute offsets.
class FixtureBlock {
 public:
  // Zeroing leaves the version at 0, so a fresh block is not accepted until a test writes one. The
  // checks are EXPECT because a fatal assertion returns from its function, which a constructor
  // does not allow.
  FixtureBlock(const char* name, std::size_t size = kSize) : size_(size) {
    EXPECT_TRUE(handle_.create(name, size));
    view_ = static_cast<uint8_t*>(handle_.map(size, true));
    EXPECT_NE(view_, nullptr);
    std::memset(view_, 0, size);
  }
  // The view goes first; the handle member is released after this body has run.
  ~FixtureBlock() {
    if (view_) platform::SharedMemoryHandle::unmap(view_, size_);
  }
  template <class T>
  void put(std::size_t offset, T value) {
    // Copying bytes avoids any alignment demand on the offset. There is no bounds check, so the
    // caller keeps the offset plus the value's size inside the block.
    std::memcpy(view_ + offset, &value, sizeof value);
  }
  // No terminator is added. A text ends at the zeros already there, or at one the caller includes.
  void put_text(std::size_t offset, const QByteArray& bytes) { std::memcpy(view_ + offset, bytes.constData(), bytes.size()); }
  uint8_t* view() { return view_; }

 private:
  platform::SharedMemoryHandle handle_;
  uint8_t* view_ = nullptr;
  std::size_t size_;
};

// A missing key gives an empty map, so a wrong name shows up as a failed comparison.
QVariantMap sub(const QVariantMap& map, const char* key) { return map.value(key).toMap(); }

class ScsMmapTest : public ::testing::Test {
 protected:
  void SetUp() override { app_testing::ensure_app(); }
  qint64 now_ms = 0;
  // Reads the counter through the fixture at each call, so moving it affects a reader already
  // built.
  SCSTelemetryMMAP::Clock clock() {
    return [this] { return now_ms; };
  }
};

TEST_F(ScsMmapTest, NoUsableBlockGivesTheLastMapAndAWarningOncePerMinute) {
  // Capturing starts before the reader is built, because the constructor already tries to connect.
  app_testing::LogCapture log;
  // Zeros everywhere and a too-small block that claims a version: none is taken.
  FixtureBlock zeros_a("Local\\NimbrelTelemetry"), zeros_b("Local\\NimbrelHalvestaSDK");
  FixtureBlock small("Local\\SCSTelemetry", 4096);
  small.put<uint32_t>(0, 1);
  SCSTelemetryMMAP reader(1.0, clock());
  EXPECT_FALSE(reader.is_connected());
  EXPECT_TRUE(reader.poll().isEmpty());
  // The first warning falls at 0 ms. At 59999 ms it is still held back, and the one millisecond
  // added later reaches the full minute.
  now_ms += 59999;
  EXPECT_TRUE(reader.poll().isEmpty());
  EXPECT_EQ(log.count("[SCS_MMAP] Could not connect to any SCS SDK memory mapped file"), 1);
  EXPECT_TRUE(log.contains("[SCS_MMAP] Try 'Local\\SCSTelemetry': block is 4096 bytes, expected 65536")) << log.dump();
  EXPECT_TRUE(log.contains("[SCS_MMAP] Try 'Local\\SCSTelemetryATS': NOT FOUND (Error 2)"));
  now_ms += 1;
  reader.poll();
  EXPECT_EQ(log.count("[SCS_MMAP] Could not connect to any SCS SDK memory mapped file"), 2);

  // A good block appears at a later name: the next poll takes it.
  FixtureBlock good("Local\\SCSTelemetryETS2");
  // Any of the versions used in these tests, 1, 3 and 7, is accepted; zero is what marks a block
  // as unusable.
  good.put<uint32_t>(0, 7);
  EXPECT_EQ(reader.poll().value("sdk_active"), false);
  EXPECT_EQ(reader.connected_name(), QString("Local\\SCSTelemetryETS2"));
  EXPECT_TRUE(log.contains("[SCS_MMAP] ✅ Connected and verified: Local\\SCSTelemetryETS2 (version/val=7)"));
}

TEST_F(ScsMmapTest, FollowsAFixtureBlockOfItsLayout) {
  FixtureBlock block("Local\\NimbrelTelemetry");
  block.put<uint32_t>(0, 1);
  block.put<uint8_t>(4, 1);  // running
  block.put<uint8_t>(5, 1);  // game connected
  // Speeds are stored in metres per second and may be negative when reversing: |-10| × 3.6 = 36
  // km/h. In the same way the limit is 25 × 3.6 = 90 and the cruise speed 20 × 3.6 = 72.
  block.put<float>(8, -10.0f);
  block.put<float>(12, 25.0f);
  block.put<float>(16, 20.0f);
  block.put<double>(24, 1.5);
  block.put<double>(32, -2.5);
  block.put<double>(40, 1e6);
  // Metres here, kilometres in the map: 12345 becomes 12.345. The time in the next field passes
  // through unchanged.
  block.put<float>(64, 12345.0f);
  block.put<float>(68, 600.0f);
  block.put<float>(668, 300.0f);
  block.put<float>(672, 800.0f);
  block.put<float>(676, 0.25f);
  block.put<float>(680, 1200.0f);
  block.put<float>(684, 2500.0f);
  block.put<int32_t>(688, -1);
  block.put<uint32_t>(700, 4321);
  block.put_text(1144, "Berlin");
  // Blanks and the tab around a text are trimmed away.
  block.put_text(1272, "  TransCorp \t");
  // The length is given because the literal holds a zero: 5 letters, 2 bytes for ń, the zero and 4
  // bytes of junk make 12. Reading stops at the zero.
  block.put_text(1400, QByteArray("Pozna\xc5\x84\0junk", 12));
  // The bytes ff and fe do not occur in valid UTF-8 and are dropped. The literal is split because
  // the B would otherwise be taken as another hex digit of the escape.
  block.put_text(1528, QByteArray("Bad\xff\xfe" "Bytes", 10));
  block.put_text(1656, "Apples");
  block.put<float>(1804, 0.125f);
  // This text wins over the one at 1144 for the job's source city, while the job-change message
  // below still uses 1144.
  block.put_text(3004, "Berlin-Mitte");
  block.put<float>(2600, 350.0f);
  block.put<float>(2000, 20000.0f);  // out of range: no fine entry at 2000

  SCSTelemetryMMAP reader(1.0, clock());
  ASSERT_TRUE(reader.is_connected());
  QVariantMap map = reader.poll();
  EXPECT_EQ(map.value("sdk_active"), true);
  EXPECT_EQ(map.value("paused"), false);
  EXPECT_DOUBLE_EQ(map.value("speed_kmh").toDouble(), 36.0);
  EXPECT_EQ(map.value("engine_on"), true);
  EXPECT_EQ(map.value("game_minutes").toLongLong(), 4321);
  const QVariantMap truck = sub(map, "truck");
  EXPECT_DOUBLE_EQ(truck.value("speed_limit").toDouble(), 90.0);
  EXPECT_DOUBLE_EQ(truck.value("cruise_control_speed").toDouble(), 72.0);
  EXPECT_EQ(truck.value("cruise_control"), true);
  EXPECT_EQ(truck.value("gear").toInt(), -1);
  EXPECT_DOUBLE_EQ(truck.value("fuel_level").toDouble(), 300.0);
  EXPECT_DOUBLE_EQ(truck.value("fuel_avg_consumption").toDouble(), 0.25);
  EXPECT_DOUBLE_EQ(truck.value("rpm_max").toDouble(), 2500.0);
  EXPECT_DOUBLE_EQ(truck.value("position_y").toDouble(), -2.5);
  EXPECT_DOUBLE_EQ(truck.value("position_z").toDouble(), 1e6);
  const QVariantMap nav = sub(map, "navigation");
  EXPECT_DOUBLE_EQ(nav.value("estimatedDistance").toDouble(), 12.345);
  EXPECT_DOUBLE_EQ(nav.value("estimatedTime").toDouble(), 600.0);
  EXPECT_DOUBLE_EQ(nav.value("speedLimit").toDouble(), 90.0);
  const QVariantMap job = sub(map, "job");
  EXPECT_EQ(job.value("sourceCity").toString(), QString("Berlin-Mitte"));
  EXPECT_EQ(job.value("destinationCity").toString(), QString::fromUtf8("Poznań"));
  EXPECT_EQ(job.value("sourceCompany").toString(), QString("TransCorp"));
  EXPECT_EQ(job.value("destinationCompany").toString(), QString("BadBytes"));
  EXPECT_EQ(job.value("cargo").toString(), QString("Apples"));
  EXPECT_DOUBLE_EQ(sub(map, "wear").value("cargo_damage").toDouble(), 0.125);
  const QVariantMap fines = sub(map, "fines");
  const QVariantList recent = fines.value("recent_fines").toList();
  ASSERT_EQ(recent.size(), 124);
  // The value at 2000 was left out, so the list starts one float later with 124 entries. Zero is
  // in range: once 2000 is set to 0 the list has 125.
  EXPECT_EQ(recent.first().toMap().value("offset").toLongLong(), 2004);
  const QVariantList violations = fines.value("violations_detected").toList();
  ASSERT_EQ(violations.size(), 1);
  EXPECT_EQ(violations[0].toMap().value("type").toString(), QString::fromUtf8("Przejechanie na czerwonym świetle"));
  EXPECT_EQ(violations[0].toMap().value("offset").toLongLong(), 2600);

  // The game moves on: a fast truck, the game paused, a new job, then the block emptied.
  app_testing::LogCapture log;
  // 200 × 3.6 would be 720 km/h; the result is capped at 500.
  block.put<float>(8, 200.0f);
  block.put<uint8_t>(4, 0);
  block.put_text(1144, QByteArray("Hamburg\0", 8));
  block.put<float>(2000, 0.0f);
  map = reader.poll();
  EXPECT_DOUBLE_EQ(map.value("speed_kmh").toDouble(), 500.0);
  EXPECT_EQ(map.value("paused"), true);
  EXPECT_EQ(map.value("sdk_active"), false);
  EXPECT_TRUE(log.contains(QString::fromUtf8("[SCS_MMAP] 🔄 Job changed: Berlin|Poznań → Hamburg|Poznań"))) << log.dump();
  // The same texts again, or bytes past a text's end: no change of the job.
  reader.poll();
  // Lands just behind Hamburg's terminating zero. The job is compared by its decoded texts, so
  // these bytes must not count as a new one.
  block.put_text(1144 + 8, QByteArray("xyz", 3));
  reader.poll();
  EXPECT_EQ(log.count("[SCS_MMAP] 🔄 Job changed"), 1) << log.dump();
  // Still the map from the poll that followed the edits; the two polls since then threw their
  // results away.
  EXPECT_EQ(sub(map, "fines").value("recent_fines").toList().size(), 125);
  // A version of zero bars a new connection but does not end an existing one: the name stays, and
  // both flags turn false although the running byte is also zero.
  block.put<uint32_t>(0, 0);
  map = reader.poll();
  EXPECT_EQ(map.value("sdk_active"), false);
  EXPECT_EQ(map.value("paused"), false);
  EXPECT_EQ(reader.connected_name(), QString("Local\\NimbrelTelemetry"));
}

TEST_F(ScsMmapTest, APollIsOneReadOfTheBlock) {
  FixtureBlock block("Local\\NimbrelTelemetry");
  block.put<uint32_t>(0, 1);
  block.put_text(1656, "Apples");
  SCSTelemetryMMAP reader(1.0, clock());
  ASSERT_TRUE(reader.is_connected());
  reader.poll();
  // Reset after the first poll, so the reads made while connecting stay out of the count.
  g_vm_reads = 0;
  g_getpids = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sub(reader.poll(), "job").value("cargo").toString(), QString("Apples"));
  // Ten polls, ten guarded reads: the block is copied once and the fields are taken from the copy.
  // Reading field by field would multiply the system calls. The pid has only an upper bound, so a
  // reader may also keep it.
  EXPECT_EQ(g_vm_reads.load(), 10);
  EXPECT_LE(g_getpids.load(), 10);
}

TEST_F(ScsMmapTest, SourceCityFallsBackToTheSecondReading) {
  FixtureBlock block("Local\\NimbrelHalvestaSDK");
  block.put<uint32_t>(0, 1);
  block.put_text(2300, "Lyon");
  // A scale of 0 would wipe out every speed, so the reader uses 1.0 in its place.
  SCSTelemetryMMAP reader(0.0, clock());
  EXPECT_EQ(reader.speed_scale(), 1.0);
  EXPECT_EQ(sub(reader.poll(), "job").value("sourceCity").toString(), QString("Lyon"));
  // With neither city the diagnostic scan runs once.
  block.put_text(2300, QByteArray(64, '\0'));
  block.put_text(2428, "Marseille");
  app_testing::LogCapture log;
  EXPECT_EQ(sub(reader.poll(), "job").value("sourceCity").toString(), QString());
  reader.poll();
  EXPECT_EQ(log.count("[SCS_MMAP] Text at 2428: Marseille"), 1) << log.dump();
}

TEST_F(ScsMmapTest, ReadsStayInsideTheView) {
  FixtureBlock block("Local\\SCSTelemetry");
  block.put<uint32_t>(0, 3);
  SCSTelemetryMMAP reader(2.0, clock());
  ASSERT_TRUE(reader.is_connected());
  app_testing::LogCapture log;
  EXPECT_EQ(reader.read_bytes(-1, 4), QByteArray(4, '\0'));
  // 65533 + 4 = 65537 passes the end by one byte, while 65532 + 4 = 65536 just fits. Both give
  // four zeros, so the three log entries are what tells refused reads from the valid one.
  EXPECT_EQ(reader.read_bytes(65533, 4), QByteArray(4, '\0'));
  EXPECT_EQ(reader.read_bytes(10, 0), QByteArray());
  EXPECT_EQ(reader.read_bytes(65532, 4), QByteArray(4, '\0'));
  EXPECT_EQ(log.count("[SCS_MMAP] Invalid memory access"), 3);
  EXPECT_TRUE(log.contains("[SCS_MMAP] Invalid memory access: offset=65533, size=4"));
  EXPECT_EQ(reader.read_bytes(0, 1), QByteArray(1, '\3'));

  // The publisher shrinks its object under the mapped view: reads turn into errors, not faults.
  const int fd = shm_open("/SCSTelemetry", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Touching a mapped page beyond the object's end raises SIGBUS. The guarded read gets an error
  // from the kernel instead, and the poll still returns a map, with empty texts and an inactive
  // flag.
  ASSERT_EQ(ftruncate(fd, 0), 0);
  ::close(fd);
  const QVariantMap map = reader.poll();
  EXPECT_EQ(sub(map, "job").value("cargo").toString(), QString());
  EXPECT_EQ(map.value("sdk_active"), false);
  EXPECT_TRUE(log.contains("[SCS_MMAP] Memory read error")) << log.dump();
  reader.close();
  EXPECT_FALSE(reader.is_connected());
}

}  // namespace
