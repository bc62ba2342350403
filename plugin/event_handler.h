#pragma once
// Gameplay events and the event ring of the block.
#include "globals.h"

namespace nimbrel {

class EventHandler {
 public:
  explicit EventHandler(SharedMemoryManager* shared_memory);
  ~EventHandler();

  void OnGameplayEvent(scs_event_t event, const void* event_info, scs_context_t context);

 private:
  SharedMemoryManager* shared_memory_;
};

}  // namespace nimbrel
