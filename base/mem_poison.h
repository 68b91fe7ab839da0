// What the memory contexts tell AddressSanitizer. A context carves blocks
// out of larger pieces, which the sanitizer sees as one allocation each, so
// without this an overrun of a block or a read of a freed one goes
// unnoticed. With ZAMO_POOL_POISON (set by the sanitizer builds) the
// contexts poison every byte they have not handed out: chunk headers, the
// tail of a chunk past the size asked for, free chunks, and a piece's
// chunks at reset. The mc_ helpers add a red zone after each block. The
// links of the lists of pieces and blocks stay readable: the leak checker
// follows no pointer held in poisoned memory.
// Otherwise every call here is empty.
//
// The contexts' own files are built without the sanitizer's checks
// (base/CMakeLists.txt): they read and write the headers and free-list
// links that they poison. Copies they make (memcpy, memmove) still go
// through the sanitizer, so they unpoison a block before moving it.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef ZAMO_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

#ifdef ZAMO_POOL_POISON
// Bytes poisoned after each block of the mc_ helpers.
inline constexpr uint32_t MC_RED_ZONE = 16;
inline void mem_poison(const void *p, size_t n) {
  if (n) __asan_poison_memory_region(p, n);
}
inline void mem_unpoison(const void *p, size_t n) {
  if (n) __asan_unpoison_memory_region(p, n);
}
#else
inline constexpr uint32_t MC_RED_ZONE = 0;
inline void mem_poison(const void *, size_t) {}
inline void mem_unpoison(const void *, size_t) {}
#endif

// A block of `n` bytes handed out inside an area of `room` bytes: the rest
// of the area is poisoned.
inline void mem_hand_out(void *p, size_t n, size_t room) {
  mem_unpoison(p, n);
  mem_poison((char *)p + n, room - n);
}
