#include "event_handler.h"

#include "log.h"

namespace nimbrel {

EventHandler::EventHandler(SharedMemoryManager* shared_memory) : shared_memory_(shared_memory) {
  Log("EventHandler initialized");
}

EventHandler::~EventHandler() { Log("EventHandler destroyed"); }

void EventHandler::OnGameplayEvent(scs_event_t, const void*, scs_context_t) {}

}  // namespace nimbrel
