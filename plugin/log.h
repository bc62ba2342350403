#pragma once
// The plug-in's log file "nimbrel_sdk.log" and its debugger output.
#include <string>

// printf-style checks; mingw's C++ runtime formats as GNU printf does, not as msvcrt.
#ifdef _WIN32
#define NIMBREL_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define NIMBREL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace nimbrel {

bool OpenLog();
void Log(const char* format, ...) NIMBREL_PRINTF_FORMAT(1, 2);
// Writes a raw text straight into the open log file (no time stamp) and flushes it.
void LogRaw(const char* text);
void FlushLog();
void CloseLog();
void DebugOut(const char* text);
// printf-style debugger-only output (job state machine and session manager).
void DebugPrintf(const char* format, ...) NIMBREL_PRINTF_FORMAT(1, 2);

// Set by the library's load hook: any address inside the plug-in, for its own path.
void SetModuleAddress(const void* address);

}  // namespace nimbrel
