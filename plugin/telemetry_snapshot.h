#pragma once
// The JSON snapshot of the block sent to WebSocket clients: one object, no white space, a
// fixed key order, reals with four decimals. Each connection reads the event ring from a
// cursor of its own, up to 10 events a snapshot, so every client gets each event once; the
// ring's read index and count in the block mark the events no client has been sent yet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr uint32_t kSnapshotMaxEvents = 10;

// The snapshot of the plug-in's block ("{}" while it is not mapped). Game thread only.
class WebSocketServer;

std::string BuildStateJson();
// Hands a copy of the block to the server, which builds each connection's snapshot from it
// and sends it, and moves each connection's cursor past the events its snapshot carries.
// False when nothing was sent (no cursor moves then).
bool PushSnapshot(WebSocketServer& server, uint8_t* block);
// Forgets every connection's place in the ring and the records sent so far (a new block and
// server at the plug-in's init). Game thread only.
void ForgetEventCursors();
// A connection that opens this long after the first of a run of connections (one or more
// open without a gap) starts with the events no client was sent yet; one that opens sooner
// also gets what the run's first connections got, so that two programs started together
// (a dashboard and the desktop program) both see the events queued before either came.
inline constexpr uint64_t kLateJoinWindowMs = 10000;
// The snapshot of `block` (a whole block; "{}" for null), draining its event ring.
std::string BuildSnapshotJson(uint8_t* block);
// The snapshot of `block` in two parts, for a text whose events differ by client:
// `before` ends with the key "events", `after` starts after the array.
void BuildSnapshotParts(const uint8_t* block, std::string& before, std::string& after);
// The "events" array of the records in the ring slots `slots[0..n)` of `block`.
void AppendEventArray(std::string& out, const uint8_t* block, const uint32_t* slots, std::size_t n);
// Copies into `copy` (a block's size) every byte of `block` the snapshot is built from, and
// no more: the head of the block up to the game minute, the ring's indices, the queued
// records it takes, and the few fields beyond. The rest of `copy` is left as it was.
void CopySnapshotFields(const uint8_t* block, uint8_t* copy);

// A NUL-terminated text as a JSON string, quotes included; null gives "".
std::string QuoteJson(const char* text);
// `text` as a JSON string appended to `out`: quote and backslash escaped, bytes below 0x20
// as \u00xx, each sequence that is not UTF-8 as U+FFFD, everything else as it stands.
void AppendQuotedJson(std::string& out, std::string_view text);
// A real in fixed notation with four decimals; a value that is not finite is written 0.0000
// so that the text stays valid JSON.
void AppendReal(std::string& out, double value);

}  // namespace nimbrel
