#include "telemetry_snapshot.h"

#include "globals.h"
#include "shared_memory_manager.h"

namespace nimbrel {

// Kept apart from the builder (snapshot_builder.cpp), which needs no plug-in object.
std::string BuildStateJson() { return BuildSnapshotJson(g_shared_memory ? g_shared_memory->GetData() : nullptr); }

}  // namespace nimbrel
