#include "job_state_machine.h"

#include "log.h"

namespace nimbrel {

JobStateMachine::JobStateMachine() { DebugPrintf("[JobStateMachine] Initialized\n"); }
JobStateMachine::~JobStateMachine() { DebugPrintf("[JobStateMachine] Destroyed\n"); }
void JobStateMachine::OnJobCancelled() {}

SessionManager::SessionManager() { DebugPrintf("[SessionManager] Initialized\n"); }
SessionManager::~SessionManager() {
  EndSession();
  DebugPrintf("[SessionManager] Destroyed\n");
}
void SessionManager::EndSession() { active_ = false; }

}  // namespace nimbrel
