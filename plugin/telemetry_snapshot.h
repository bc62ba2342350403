#pragma once
// The JSON snapshot of the block sent to WebSocket clients: one object, no white space, a
// fixed key order, reals with four decimals. Building one takes up to 10 of the oldest
// queued events out of the block's event ring, so each event reaches clients once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr uint32_t kSnapshotMaxEvents = 10;

// The snapshot of the plug-in's block ("{}" while it is not mapped). Game thread only.
class WebSocketServer;

std::string BuildStateJson();
// Hands a copy of the block to the server, which builds the snapshot from it and sends it,
// and takes the events it carries out of the block's ring. False when nothing was sent.
bool PushSnapshot(WebSocketServer& server, uint8_t* block);
// The snapshot of `block` (a whole block; "{}" for null), draining its event ring.
std::string BuildSnapshotJson(uint8_t* block);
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
