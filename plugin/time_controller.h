#pragma once
// Serves the time-control requests by writing the game clock in game memory.
#include "globals.h"

namespace nimbrel {

class TimeController {
 public:
  explicit TimeController(SharedMemoryManager* shared_memory);
  ~TimeController();

  void Update();

 private:
  SharedMemoryManager* shared_memory_;
};

}  // namespace nimbrel
