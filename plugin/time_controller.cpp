#include "time_controller.h"

namespace nimbrel {

TimeController::TimeController(SharedMemoryManager* shared_memory) : shared_memory_(shared_memory) {}

TimeController::~TimeController() = default;

void TimeController::Update() {}

}  // namespace nimbrel
