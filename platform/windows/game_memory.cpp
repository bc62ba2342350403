/*
 * Finds the game's base address and reads, writes or unprotects memory inside the current process.
 * A function exported by the host program takes precedence over the real module base. To change
 * protected data, a caller runs make_writable, then write_memory, then restore_protection with the
 * same token.
 */
#include "platform/game_memory.h"

#include <windows.h>

#include "win_util.h"

namespace platform {

namespace {
using BaseOverride = uintptr_t (*)();
}  // namespace

uintptr_t main_module_base() {
  // Looked up on the first call only; a null result is kept as well.
  static const BaseOverride fn = win::host_export<BaseOverride>("nimbrel_platform_main_module_base");
  if (fn) return fn();
  return reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
}

// Reading and writing through the process's own handle: an address that is not mapped (or not
// accessible) makes the call fail instead of raising an access fault in the game.
bool read_memory(uintptr_t address, void* out, std::size_t size) {
  if (address == 0 || !out) return false;
  SIZE_T done = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), out, size, &done) &&
         done == size;
}

bool write_memory(uintptr_t address, const void* in, std::size_t size) {
  if (address == 0 || !in) return false;
  SIZE_T done = 0;
  return WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<LPVOID>(address), in, size, &done) &&
         done == size;
}

bool make_writable(uintptr_t address, std::size_t size, ProtectionToken* token) {
  if (!token || address == 0) return false;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const uintptr_t page_size = info.dwPageSize;
  // Widened to whole pages, the unit of protection: with 4096-byte pages, address 0x1FFC and size
  // 8 give first 0x1000 and last 0x3000.
  const uintptr_t first = address & ~(page_size - 1);
  const uintptr_t last = (address + size + page_size - 1) & ~(page_size - 1);
  token->page = first;
  token->length = last - first;
  DWORD previous = 0;
  token->active = VirtualProtect(reinterpret_cast<LPVOID>(first), token->length, PAGE_READWRITE, &previous) != 0;
  token->previous = static_cast<int>(previous);
  return token->active;
}

void restore_protection(const ProtectionToken& token) {
  // A token left inactive by a failed VirtualProtect has nothing to undo.
  if (!token.active) return;
  DWORD ignored = 0;
  VirtualProtect(reinterpret_cast<LPVOID>(token.page), token.length, static_cast<DWORD>(token.previous), &ignored);
}

}  // namespace platform
