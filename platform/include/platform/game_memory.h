#pragma once
// Guarded access to the game's own memory: an address that is not mapped gives false,
// never a fault.
#include <cstddef>
#include <cstdint>

namespace platform {

// Base address of the main module of the process. A host may replace it (tests) by exporting
// `extern "C" uintptr_t nimbrel_platform_main_module_base(void)`.
uintptr_t main_module_base();

bool read_memory(uintptr_t address, void* out, std::size_t size);
bool write_memory(uintptr_t address, const void* in, std::size_t size);

// Makes the pages holding [address, address+size) readable and writable; `restore` gives the
// previous protection back.
struct ProtectionToken {
  uintptr_t page = 0;
  std::size_t length = 0;
  int previous = 0;
  bool active = false;
};
bool make_writable(uintptr_t address, std::size_t size, ProtectionToken* token);
void restore_protection(const ProtectionToken& token);

}  // namespace platform
