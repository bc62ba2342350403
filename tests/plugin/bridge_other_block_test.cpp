// The cargo-mass bridge with another telemetry plug-in's block "Local\SCSTelemetry" in the
// process: its mass is taken every 10th frame and decides the cargo-loaded flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "platform/system.h"
#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

constexpr float kOwnMass = 18000.0f;

// The other plug-in's block, as that plug-in would publish it.
class OtherBlock {
 public:
  explicit OtherBlock(std::size_t size) : size_(size) {
    EXPECT_TRUE(handle_.create(L::kScsTelemetryBlockName, size));
    data_ = static_cast<uint8_t*>(handle_.map(size, true));
    EXPECT_NE(data_, nullptr);
  }
  ~OtherBlock() {
    if (data_) platform::SharedMemoryHandle::unmap(data_, size_);
    handle_.close();
  }
  void set_mass(float kg) { nimbrel::store<float>(data_, L::kScsTelemetryCargoMass, kg); }

 private:
  platform::SharedMemoryHandle handle_;
  uint8_t* data_ = nullptr;
  std::size_t size_;
};

class CargoBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    set_trailer(true);
    ASSERT_TRUE(block_.open());
  }
  // The truck's own data then carries a cargo mass (and job detection marks the cargo loaded).
  void add_job() {
    sim_->configuration("job", nlohmann::json::array({
                                   nlohmann::json::array({"cargo", nullptr, "string", "Steel"}),
                                   nlohmann::json::array({"cargo.mass", nullptr, "float", kOwnMass}),
                               }));
  }
  void set_trailer(bool attached) { sim_->set_channel("trailer.connected", SCS_U32_NIL, attached); }
  // Enough frames for one fetch whatever the frame counter stood at.
  void fetch() { sim_->frames(10); }
  float job_mass() const { return block_.get<float>(L::kJobCargoMass); }
  unsigned loaded() const { return block_.get<uint8_t>(L::kJobCargoLoaded); }

  std::unique_ptr<gamesim::GameSim> sim_;
  BlockView block_;
};

TEST_F(CargoBridge, MassFollowsTheOtherBlockOnEveryTenthFrame) {
  OtherBlock other(65536);
  other.set_mass(25000.0f);
  fetch();
  EXPECT_EQ(job_mass(), 25000.0f);
  EXPECT_EQ(block_.get<float>(L::kCargoMassMirror), 25000.0f);
  EXPECT_EQ(loaded(), 1u);

  // Find the fetch frame, then the next change shows exactly ten frames later.
  other.set_mass(21000.0f);
  int frames = 0;
  while (job_mass() != 21000.0f && frames < 10) {
    sim_->frames(1);
    ++frames;
  }
  ASSERT_EQ(job_mass(), 21000.0f);
  other.set_mass(22000.0f);
  for (int frame = 1; frame <= 10; ++frame) {
    sim_->frames(1);
    EXPECT_EQ(job_mass(), frame < 10 ? 21000.0f : 22000.0f) << frame;
  }
}

struct FlagCase {
  const char* name;
  float mass;
  bool attached;
  uint8_t flag_before;
  uint8_t flag_after;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

const FlagCase kFlagCases[] = {
    {"attached_heavy_sets", 10.01f, true, 0, 1},
    {"attached_exactly_10_clears", 10.0f, true, 1, 0},
    {"attached_empty_clears", 0.0f, true, 1, 0},
    {"detached_heavy_keeps_set", 500.0f, false, 1, 1},
    {"detached_heavy_keeps_clear", 500.0f, false, 0, 0},
    {"detached_light_clears", 5.0f, false, 1, 0},
};

// No job in the own data here, so the bridge is the only one to touch the flag.
class CargoBridgeFlag : public CargoBridge, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(CargoBridgeFlag, CargoLoadedFollowsTheTenKilogramRule) {
  const FlagCase& c = GetParam();
  OtherBlock other(65536);
  // Settle the flag at its starting value first.
  other.set_mass(c.flag_before ? 20000.0f : 0.0f);
  fetch();
  ASSERT_EQ(loaded(), c.flag_before);
  set_trailer(c.attached);
  other.set_mass(c.mass);
  fetch();
  EXPECT_EQ(job_mass(), c.mass);
  EXPECT_EQ(loaded(), c.flag_after);
}

INSTANTIATE_TEST_SUITE_P(Masses, CargoBridgeFlag, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CargoBridge, WithoutTheOtherBlockTheOwnMassIsUsedUntilItAppears) {
  add_job();
  fetch();
  EXPECT_EQ(job_mass(), kOwnMass);
  EXPECT_EQ(loaded(), 1u);
  // Looked for again, off the game thread, until it is there; then read at the next fetch.
  OtherBlock other(65536);
  other.set_mass(7.5f);
  for (int i = 0; i < 300 && job_mass() != 7.5f; ++i) {
    platform::sleep_ms(10);
    fetch();
  }
  EXPECT_EQ(job_mass(), 7.5f);
}

// A publisher that knows nothing of this system's conventions: the object is simply there, with
// no process holding a lock on it. It is read, and left where it is.
TEST_F(CargoBridge, PlainObjectOfAnotherPublisherIsReadAndLeftInPlace) {
  const std::string path = "/dev/shm" + platform::shm_os_name(L::kScsTelemetryBlockName);
  {
    std::ofstream out(path, std::ios::binary);
    std::string bytes(65536, '\0');
    const float mass = 14000.0f;
    std::memcpy(bytes.data() + L::kScsTelemetryCargoMass, &mass, sizeof mass);
    out << bytes;
  }
  fetch();
  EXPECT_EQ(job_mass(), 14000.0f);
  EXPECT_TRUE(std::filesystem::exists(path));
  {
    std::fstream update(path, std::ios::binary | std::ios::in | std::ios::out);
    update.seekp(static_cast<std::streamoff>(L::kScsTelemetryCargoMass));
    const float mass = 9000.0f;
    update.write(reinterpret_cast<const char*>(&mass), sizeof mass);
  }
  fetch();
  EXPECT_EQ(job_mass(), 9000.0f);
  sim_.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

// Once the bridge gives up on the other block it keeps to the own mass.
TEST_F(CargoBridge, OtherBlockTooSmallToHoldTheMassIsGivenUp) {
  add_job();
  {
    OtherBlock small(4096);
    fetch();
    EXPECT_EQ(job_mass(), kOwnMass);
    EXPECT_EQ(loaded(), 1u);
  }
  OtherBlock proper(65536);
  proper.set_mass(3.0f);
  fetch();
  EXPECT_EQ(job_mass(), kOwnMass);
  sim_->frames(100);
  EXPECT_EQ(job_mass(), kOwnMass);
}

}  // namespace
