/*
 * Finds the load address of the main program and reads, writes and re-protects memory of this same
 * process. Copies go through the process_vm calls on our own pid, so an unmapped address gives
 * false instead of a crash. These calls respect page protection: for a read-only page,
 * make_writable() comes first, then write_memory(), then restore_protection() with the same token.
 */
#include "platform/game_memory.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

using BaseOverride = uintptr_t (*)();

int page_protection_of(uintptr_t page) {
  // /proc/self/maps is the only place Linux tells the current protection.
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return PROT_READ;
  // PROT_READ stays the answer when no mapping covers the page.
  int prot = PROT_READ;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (page >= start && page < end) {
      prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
             (perms[2] == 'x' ? PROT_EXEC : 0);
      break;
    }
  }
  std::fclose(maps);
  return prot;
}

}  // namespace

uintptr_t main_module_base() {
  // Looked up once per process; when a loaded object exports this symbol, its function supplies
  // the base instead of the loader.
  static const BaseOverride fn =
      reinterpret_cast<BaseOverride>(dlsym(RTLD_DEFAULT, "nimbrel_platform_main_module_base"));
  if (fn) return fn();
  uintptr_t base = 0;
  // The first object dl_iterate_phdr reports is the main program.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) -> int {
        *static_cast<uintptr_t*>(out) = static_cast<uintptr_t>(info->dlpi_addr);
        // A nonzero return ends the walk, so later libraries cannot overwrite the base.
        return 1;
      },
      &base);
  return base;
}

bool read_memory(uintptr_t address, void* out, std::size_t size) {
  if (address == 0 || !out) return false;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  // A partial copy counts as failure, though some bytes may already have reached the buffer.
  return n == static_cast<ssize_t>(size);
}

bool write_memory(uintptr_t address, const void* in, std::size_t size) {
  if (address == 0 || !in) return false;
  iovec local{const_cast<void*>(in), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t n = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
  return n == static_cast<ssize_t>(size);
}

bool make_writable(uintptr_t address, std::size_t size, ProtectionToken* token) {
  if (!token || address == 0) return false;
  const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = address & ~(page_size - 1);
  // mprotect works on whole pages, so the range is widened both ways. With 4096-byte pages,
  // address 0x1ff8 and size 16 give first 0x1000 and last 0x3000, two pages.
  const uintptr_t last = (address + size + page_size - 1) & ~(page_size - 1);
  token->page = first;
  token->length = last - first;
  // Must be read before mprotect changes it.
  token->previous = page_protection_of(first);
  token->active = mprotect(reinterpret_cast<void*>(first), token->length, PROT_READ | PROT_WRITE) == 0;
  return token->active;
}

void restore_protection(const ProtectionToken& token) {
  if (!token.active) return;
  mprotect(reinterpret_cast<void*>(token.page), token.length, token.previous);
}

}  // namespace platform
