// hold_mapping NAME BYTES: creates a file mapping of NAME with BYTES bytes, says "holding" and
// keeps it until its standard input ends. Stands for a stranger that holds the block's name.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_mapping NAME BYTES\n");
    return 2;
  }
  const unsigned long bytes = std::strtoul(argv[2], nullptr, 10);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, argv[1]);
  if (!mapping) {
    std::fprintf(stderr, "hold_mapping: CreateFileMapping failed (%lu)\n", GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(mapping);
  return 0;
}
