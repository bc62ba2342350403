#include "telemetry_snapshot.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "globals.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "shared_memory_manager.h"
#include "platform/system.h"
#include "websocket_server.h"

namespace nimbrel {

// Kept apart from the builder (snapshot_builder.cpp), which needs no plug-in object.
std::string BuildStateJson() { return BuildSnapshotJson(g_shared_memory ? g_shared_memory->GetData() : nullptr); }

namespace {



// Each connection's place in the event ring, as a sequence number of the records ever queued;
// the block's read index and count are the part no connection was sent yet. Game thread only.
class EventCursors {
 public:
  struct Take {
    uint64_t client;
    uint32_t first;  // into Plan::slots
    uint32_t n;
  };
  struct Plan {
    std::vector<Take> takes;
    std::vector<uint32_t> slots;
    std::vector<uint64_t> cursors;  // each take's cursor after it, committed when sent
    uint64_t unsent = 0;            // sequence number of the first record no one was sent
    uint64_t written = 0;           // ... of the next record to be queued
    uint32_t read = 0;              // slot of `unsent`
  };

  // What each of `clients` gets from the ring of `block` now.
  void MakePlan(const uint8_t* block, const std::vector<uint64_t>& clients, uint64_t now, Plan& plan) {
    namespace L = layout;
    const uint32_t read = load<uint32_t>(block, L::kEventReadIndex) % L::kEventSlotCount;
    uint32_t count = load<uint32_t>(block, L::kEventCount);
    if (count > L::kEventSlotCount) count = L::kEventSlotCount;
    // Records are only added between pushes; a full ring moves the read index past the ones
    // it overwrote. More than a whole ring of them leaves the same slots, so the arithmetic
    // modulo the ring still maps each sequence number to the record in its slot.
    const uint64_t unsent = unsent_ + (read + L::kEventSlotCount - read_) % L::kEventSlotCount;
    const uint64_t written = unsent + count;
    const uint64_t oldest = written - L::kEventSlotCount;  // the oldest record still in the ring
    const auto slot_of = [&](uint64_t seq) {
      return static_cast<uint32_t>((read + L::kEventSlotCount - (unsent - seq) % L::kEventSlotCount) %
                                   L::kEventSlotCount);
    };

    // The job ends and offers among the records queued since the last push. At the first
    // push the records before the unsent ones are an earlier run's (a block kept open by a
    // reader across a restart of the game).
    if (!scanned_) scanned_ = unsent;
    uint64_t& scanned = *scanned_;
    if (scanned < oldest) scanned = oldest;
    for (; scanned < written; ++scanned) {
      const uint32_t type = load<uint32_t>(block, L::event_slot(slot_of(scanned)) + L::kRecordType);
      if (type == L::event_code::kJobDelivered || type == L::event_code::kJobCancelled) {
        job_end_ = scanned;
        offer_after_end_ = 0;
      }
      if (type == L::event_code::kJobInitialized && job_end_ && !offer_after_end_) offer_after_end_ = scanned;
    }

    // Connections gone since the last push lose their cursors; none left begins a new run.
    for (auto it = cursors_.begin(); it != cursors_.end();) {
      if (std::find(clients.begin(), clients.end(), it->first) == clients.end()) {
        it = cursors_.erase(it);
      } else {
        ++it;
      }
    }
    if (cursors_.empty()) {
      run_start_ = unsent;
      run_join_until_ = now + kLateJoinWindowMs;
      // A job's end sent to a connection that is gone may never have been handled: the
      // program was killed or crashed as the game delivered. The next run gets it again,
      // unless a later job was offered to that connection (the end was then taken in). A
      // program that did handle it finds no job left to end.
      replay_.reset();
      if (job_end_ && *job_end_ >= oldest && *job_end_ < unsent && !(offer_after_end_ && offer_after_end_ < unsent)) {
        replay_ = *job_end_;
      }
    }

    plan.takes.clear();
    plan.slots.clear();
    plan.cursors.clear();
    plan.unsent = unsent;
    for (const uint64_t client : clients) {
      const auto known = cursors_.find(client);
      uint64_t cursor = known != cursors_.end() ? known->second : now < run_join_until_ ? run_start_ : unsent;
      if (cursor < oldest) cursor = oldest;  // overwritten while this client lagged behind
      if (cursor > written) cursor = written;
      // A connection that starts with the run gets the job end again before the rest.
      const bool replays = known == cursors_.end() && now < run_join_until_ && replay_ && *replay_ >= oldest;
      const uint64_t room = replays ? kSnapshotMaxEvents - 1 : kSnapshotMaxEvents;
      const uint64_t n = written - cursor < room ? written - cursor : room;
      plan.takes.push_back({client, static_cast<uint32_t>(plan.slots.size()), static_cast<uint32_t>(n + replays)});
      if (replays) plan.slots.push_back(slot_of(*replay_));
      for (uint64_t seq = cursor; seq < cursor + n; ++seq) plan.slots.push_back(slot_of(seq));
      plan.cursors.push_back(cursor + n);
      if (cursor + n > plan.unsent) plan.unsent = cursor + n;
    }
    plan.written = written;
    plan.read = slot_of(plan.unsent);
  }

  // The plan was handed to the server: its cursors hold, and the block's ring keeps queued
  // only what no connection was sent.
  void Commit(uint8_t* block, const Plan& plan) {
    namespace L = layout;
    for (std::size_t i = 0; i < plan.takes.size(); ++i) cursors_[plan.takes[i].client] = plan.cursors[i];
    store<uint32_t>(block, L::kEventReadIndex, plan.read);
    store<uint32_t>(block, L::kEventCount, static_cast<uint32_t>(plan.written - plan.unsent));
    read_ = plan.read;
    unsent_ = plan.unsent;
  }

 private:
  // Sequence numbers start high enough that "a whole ring back" never goes below zero.
  uint64_t unsent_ = 2 * layout::kEventSlotCount;
  uint32_t read_ = 0;  // the block's read index when unsent_ was counted
  std::map<uint64_t, uint64_t> cursors_;
  uint64_t run_start_ = 0;
  uint64_t run_join_until_ = 0;
  // Sequence numbers: records looked at so far, the last job end among them and the first
  // job offer after it (0: none), and the job end a new run starts with.
  std::optional<uint64_t> scanned_;
  std::optional<uint64_t> job_end_;
  uint64_t offer_after_end_ = 0;
  std::optional<uint64_t> replay_;
};

EventCursors g_cursors;

// What one push hands to the server's thread: the copy of the block it is built from, the
// plan of each connection's events, and the two parts of the text. Reused from one push to
// the next: a fresh 64 KB copy would cost the game thread its page faults every time, and
// the plan's lists keep their room.
struct Push {
  std::unique_ptr<uint8_t[]> block{new uint8_t[layout::kBlockSize]};
  EventCursors::Plan plan;
  std::string before, after;
};

class PushPool {
 public:
  std::shared_ptr<Push> Take() {
    std::unique_ptr<Push> push;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        push = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!push) push = std::make_unique<Push>();
    return std::shared_ptr<Push>(push.release(), [this](Push* p) { Give(p); });
  }

 private:
  void Give(Push* p) {
    std::unique_ptr<Push> push(p);
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < WebSocketServer::kMaxPendingBuilds + 1) free_.push_back(std::move(push));
    } catch (...) {
      // not kept: freed
    }
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<Push>> free_;
};

PushPool g_pushes;

// The snapshot text of one client of `plan`: false for a client the plan does not know (one
// that opened after it was made: its first snapshot is the next one).
bool WriteClientText(const uint8_t* block, const EventCursors::Plan& plan, const std::string& before,
                     const std::string& after, uint64_t client, std::string& out) {
  for (const EventCursors::Take& take : plan.takes) {
    if (take.client != client) continue;
    out.reserve(before.size() + after.size() + take.n * 512);
    out += before;
    AppendEventArray(out, block, plan.slots.data() + take.first, take.n);
    out += after;
    return true;
  }
  return false;
}

}  // namespace

void ForgetEventCursors() { g_cursors = EventCursors(); }

bool PushSnapshot(WebSocketServer& server, uint8_t* block) {
  if (!block) return false;
  namespace L = layout;
  static std::vector<uint64_t> clients;
  server.GetClientIds(clients);
  if (clients.empty()) return false;
  const bool build_later = server.CanBuildLater();
  std::shared_ptr<Push> push;
  std::shared_ptr<EventCursors::Plan> behind;  // the plan when the texts are built here
  try {
    if (build_later) {
      push = g_pushes.Take();
    } else {
      behind = std::make_shared<EventCursors::Plan>();
    }
  } catch (...) {
    return false;  // no memory: no snapshot this time, the events wait in the ring
  }
  EventCursors::Plan& plan = push ? push->plan : *behind;
  try {
    g_cursors.MakePlan(block, clients, platform::tick_ms(), plan);
  } catch (...) {
    return false;
  }
  bool handed = false;
  if (build_later) {
    // The block as it stands now, with every record some connection is sent; the texts are
    // built from this copy on the server's thread.
    uint8_t* copy = push->block.get();
    CopySnapshotFields(block, copy);
    for (const uint32_t slot : plan.slots) {
      std::memcpy(copy + L::event_slot(slot), block + L::event_slot(slot), L::kEventRecordSize);
    }
    handed = server.BroadcastPerClient([push]() -> WebSocketServer::ClientText {
      BuildSnapshotParts(push->block.get(), push->before, push->after);
      return [push](uint64_t client, std::string& out) {
        return WriteClientText(push->block.get(), push->plan, push->before, push->after, client, out);
      };
    });
  } else {
    // The server's thread is behind: built here, as no push may be skipped.
    try {
      auto texts = std::make_shared<std::vector<std::pair<uint64_t, std::string>>>();
      std::string before, after;
      BuildSnapshotParts(block, before, after);
      for (const EventCursors::Take& take : plan.takes) {
        texts->emplace_back(take.client, std::string());
        WriteClientText(block, plan, before, after, take.client, texts->back().second);
      }
      handed = server.BroadcastPerClient(
          [texts]() -> WebSocketServer::ClientText {
            return [texts](uint64_t client, std::string& out) {
              for (auto& [id, text] : *texts) {
                if (id != client) continue;
                out = std::move(text);
                return true;
              }
              return false;
            };
          },
          true);
    } catch (...) {
      return false;
    }
  }
  if (!handed) return false;
  g_cursors.Commit(block, plan);
  return true;
}

}  // namespace nimbrel
