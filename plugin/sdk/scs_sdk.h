/*
 * Describes the records, constants and function types that the game and the plug-in exchange. The
 * game passes an init record with its callback pointers; the plug-in registers for events and
 * channels through them, and the game later calls back with tagged values or event records. Both
 * sides read the same bytes, so field order, widths and padding must stay as they are. The
 * assertions at the end stop the build when a layout shifts. It needs a C++ compiler despite the C
 * linkage.
 */
#pragma once
// Our declarations of the game's telemetry plug-in ABI (C, 64-bit). The game passes these
// records across the boundary, so the layouts and sizes below are fixed.
#include <cstddef>
#include <cstdint>

extern "C" {

// Signed, because every failure code below is negative and success is 0.
typedef int32_t scs_result_t;
typedef uint32_t scs_u32_t;
typedef int32_t scs_s32_t;
typedef uint64_t scs_u64_t;
typedef int64_t scs_s64_t;
typedef float scs_float_t;
typedef double scs_double_t;
typedef const char* scs_string_t;
typedef void* scs_context_t;
typedef scs_u32_t scs_event_t;
typedef scs_u32_t scs_value_type_t;
typedef scs_u32_t scs_log_type_t;
typedef uint8_t scs_u8_t;

#define SCS_MAKE_VERSION(major, minor) (((major) << 16) | (minor))

enum : scs_result_t {
  SCS_RESULT_ok = 0,
  SCS_RESULT_unsupported = -1,
  SCS_RESULT_invalid_parameter = -2,
  SCS_RESULT_already_registered = -3,
  SCS_RESULT_not_found = -4,
  SCS_RESULT_unsupported_type = -5,
  SCS_RESULT_not_now = -6,
  SCS_RESULT_generic_error = -7,
};

enum : scs_u32_t {
  SCS_TELEMETRY_VERSION_1_00 = SCS_MAKE_VERSION(1u, 0u),
  SCS_TELEMETRY_VERSION_1_01 = SCS_MAKE_VERSION(1u, 1u),
};

// The ids are consecutive from frame_start to gameplay, and the plug-in's shutdown loop relies on
// that.
enum : scs_event_t {
  SCS_TELEMETRY_EVENT_invalid = 0,
  SCS_TELEMETRY_EVENT_frame_start = 1,
  SCS_TELEMETRY_EVENT_frame_end = 2,
  SCS_TELEMETRY_EVENT_paused = 3,
  SCS_TELEMETRY_EVENT_started = 4,
  SCS_TELEMETRY_EVENT_configuration = 5,
  SCS_TELEMETRY_EVENT_gameplay = 6,
};

enum : scs_log_type_t {
  SCS_LOG_TYPE_message = 0,
  SCS_LOG_TYPE_warning = 1,
  SCS_LOG_TYPE_error = 2,
};

// The tag that says which union member of scs_value_t is filled. The numbers are part of the ABI,
// and s64 comes after string, so LAST must follow the highest number and not the widest type.
enum : scs_value_type_t {
  SCS_VALUE_TYPE_INVALID = 0,
  SCS_VALUE_TYPE_bool = 1,
  SCS_VALUE_TYPE_s32 = 2,
  SCS_VALUE_TYPE_u32 = 3,
  SCS_VALUE_TYPE_u64 = 4,
  SCS_VALUE_TYPE_float = 5,
  SCS_VALUE_TYPE_double = 6,
  SCS_VALUE_TYPE_fvector = 7,
  SCS_VALUE_TYPE_dvector = 8,
  SCS_VALUE_TYPE_euler = 9,
  SCS_VALUE_TYPE_fplacement = 10,
  SCS_VALUE_TYPE_dplacement = 11,
  SCS_VALUE_TYPE_string = 12,
  SCS_VALUE_TYPE_s64 = 13,
  SCS_VALUE_TYPE_LAST = SCS_VALUE_TYPE_s64,
};

// All 32 bits set, 4294967295. In this SDK it is the index given for a value that is not an array
// element.
#define SCS_U32_NIL static_cast<scs_u32_t>(-1)

// Bits that can be combined: each_frame with no_value is 3. With no_value set, the callback can
// receive a null value pointer and has to test for it.
enum : scs_u32_t {
  SCS_TELEMETRY_CHANNEL_FLAG_none = 0,
  SCS_TELEMETRY_CHANNEL_FLAG_each_frame = 1,
  SCS_TELEMETRY_CHANNEL_FLAG_no_value = 2,
};

struct scs_value_bool_t { scs_u8_t value; };
struct scs_value_s32_t { scs_s32_t value; };
struct scs_value_u32_t { scs_u32_t value; };
struct scs_value_u64_t { scs_u64_t value; };
struct scs_value_s64_t { scs_s64_t value; };
struct scs_value_float_t { scs_float_t value; };
struct scs_value_double_t { scs_double_t value; };
struct scs_value_fvector_t { scs_float_t x, y, z; };
struct scs_value_dvector_t { scs_double_t x, y, z; };
struct scs_value_euler_t { scs_float_t heading, pitch, roll; };
struct scs_value_fplacement_t {
  scs_value_fvector_t position;
  scs_value_euler_t orientation;
};
// Three doubles take 24 bytes and three floats 12. The explicit padding brings the 36 up to 40, a
// multiple of the 8-byte alignment.
struct scs_value_dplacement_t {
  scs_value_dvector_t position;
  scs_value_euler_t orientation;
  scs_u32_t _padding;
};
struct scs_value_string_t { scs_string_t value; };

// A tagged union: read only the member that type names. The largest member has 40 bytes, so with
// the 8 bytes ahead of the union every value takes 48, whatever its type.
struct scs_value_t {
  scs_value_type_t type;
  // Fills the gap that puts the union at offset 8, where its 8-byte members are aligned.
  scs_u32_t _padding;
  union {
    scs_value_bool_t value_bool;
    scs_value_s32_t value_s32;
    scs_value_u32_t value_u32;
    scs_value_u64_t value_u64;
    scs_value_s64_t value_s64;
    scs_value_float_t value_float;
    scs_value_double_t value_double;
    scs_value_fvector_t value_fvector;
    scs_value_dvector_t value_dvector;
    scs_value_euler_t value_euler;
    scs_value_fplacement_t value_fplacement;
    scs_value_dplacement_t value_dplacement;
    scs_value_string_t value_string;
  };
};

// One attribute of an event. Entries lie 64 bytes apart in the array, 16 for name, index and
// padding plus 48 for the value.
struct scs_named_value_t {
  scs_string_t name;
  scs_u32_t index;
  scs_u32_t _padding;
  scs_value_t value;
};

struct scs_telemetry_frame_start_t {
  scs_u32_t flags;
  scs_u32_t _padding;
  scs_u64_t render_time;
  scs_u64_t simulation_time;
  scs_u64_t paused_simulation_time;
};

// Shared by the configuration and the gameplay events; the list ends at a null name.
struct scs_telemetry_configuration_t {
  scs_string_t id;
  // Carries no count, so a reader must stop at the entry whose name is null.
  const scs_named_value_t* attributes;
};
typedef scs_telemetry_configuration_t scs_telemetry_gameplay_event_t;

typedef void (*scs_log_t)(scs_log_type_t type, scs_string_t message);
// What event_info points to depends on the event: a frame_start record, or the id and attribute
// record for configuration and gameplay. The callback must cast accordingly.
typedef void (*scs_telemetry_event_callback_t)(scs_event_t event, const void* event_info, scs_context_t context);
typedef void (*scs_telemetry_channel_callback_t)(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                                 scs_context_t context);
// The context pointer is handed back unchanged on each call to the callback.
typedef scs_result_t (*scs_telemetry_register_for_event_t)(scs_event_t event, scs_telemetry_event_callback_t callback,
                                                           scs_context_t context);
typedef scs_result_t (*scs_telemetry_unregister_from_event_t)(scs_event_t event);
typedef scs_result_t (*scs_telemetry_register_for_channel_t)(scs_string_t name, scs_u32_t index,
                                                             scs_value_type_t type, scs_u32_t flags,
                                                             scs_telemetry_channel_callback_t callback,
                                                             scs_context_t context);
typedef scs_result_t (*scs_telemetry_unregister_from_channel_t)(scs_string_t name, scs_u32_t index,
                                                               scs_value_type_t type);

struct scs_sdk_init_params_v100_t {
  scs_string_t game_name;
  scs_string_t game_id;
  scs_u32_t game_version;
  scs_u32_t _padding;
  scs_log_t log;
};

// The four callback pointers follow the 32-byte common part, 8 bytes each, which makes 64 in all.
struct scs_telemetry_init_params_v100_t {
  scs_sdk_init_params_v100_t common;
  scs_telemetry_register_for_event_t register_for_event;
  scs_telemetry_unregister_from_event_t unregister_from_event;
  scs_telemetry_register_for_channel_t register_for_channel;
  scs_telemetry_unregister_from_channel_t unregister_from_channel;
};
// The 1.01 record has the same layout as 1.00, so one parameter type serves both.
typedef scs_telemetry_init_params_v100_t scs_telemetry_init_params_v101_t;

typedef scs_result_t (*scs_telemetry_init_t)(scs_u32_t version, const scs_telemetry_init_params_v100_t* params);
typedef void (*scs_telemetry_shutdown_t)(void);

}  // extern "C"

// The sizes and offsets below hold only with 8-byte pointers.
static_assert(sizeof(void*) == 8, "the game is 64-bit");
static_assert(sizeof(scs_value_fplacement_t) == 24);
static_assert(sizeof(scs_value_dplacement_t) == 40);
static_assert(sizeof(scs_value_t) == 48);
static_assert(offsetof(scs_value_t, value_bool) == 8);
static_assert(sizeof(scs_named_value_t) == 64);
static_assert(offsetof(scs_named_value_t, value) == 16);
static_assert(sizeof(scs_telemetry_configuration_t) == 16);
static_assert(sizeof(scs_telemetry_frame_start_t) == 32);
static_assert(sizeof(scs_sdk_init_params_v100_t) == 32);
static_assert(sizeof(scs_telemetry_init_params_v100_t) == 64);
// 32 bytes of common part plus two pointers of 8 give 48; swapped callbacks would keep the total
// size, so this offset is checked separately.
static_assert(offsetof(scs_telemetry_init_params_v100_t, register_for_channel) == 48);
