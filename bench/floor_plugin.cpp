// A plug-in that does next to nothing, for measuring what the host's own frame loop costs on
// this machine: it registers as many channels as ours (313) and copies each value it is
// given into a table with our dump's stride. A benchmark of our library is read against
// this one run beside it (NIMBREL_BENCH_PLUGIN=floor_plugin.so, or the SDK host plugbench).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "scs_sdk.h"

namespace {

constexpr int kChannels = 313;
constexpr std::size_t kStride = 81;
uint8_t g_table[kChannels * kStride];
uint64_t g_frames = 0;
char g_names[kChannels][16];

void OnValue(scs_string_t, scs_u32_t, const scs_value_t* value, scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_float) return;
  std::memcpy(static_cast<uint8_t*>(context) + 17, &value->value_float.value, sizeof(float));
}

void OnFrameStart(scs_event_t, const void*, scs_context_t) { ++g_frames; }

}  // namespace

extern "C" __attribute__((visibility("default"))) scs_result_t scs_telemetry_init(
    const scs_u32_t, const scs_telemetry_init_params_v100_t* params) {
  if (!params || !params->register_for_event || !params->register_for_channel) return SCS_RESULT_generic_error;
  params->register_for_event(SCS_TELEMETRY_EVENT_frame_start, OnFrameStart, nullptr);
  for (int i = 0; i < kChannels; ++i) {
    std::snprintf(g_names[i], sizeof g_names[i], "floor.%d", i);
    params->register_for_channel(g_names[i], SCS_U32_NIL, SCS_VALUE_TYPE_float, SCS_TELEMETRY_CHANNEL_FLAG_none,
                                 OnValue, g_table + static_cast<std::size_t>(i) * kStride);
  }
  return SCS_RESULT_ok;
}

extern "C" __attribute__((visibility("default"))) void scs_telemetry_shutdown() {}
