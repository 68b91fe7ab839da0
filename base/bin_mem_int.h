// Binned context internals shared by bin_mem.cpp, mem_mgr.cpp and the
// tests: the chunk layout, the bin index, the spare-piece mark of reset and
// the heap-size check.
//
// A chunk starts with an 8-byte header {previous size, size | flags}; a free
// chunk also holds its bin-list links right after the header, so it has the
// shape of a BinHead and is handled as one. The address handed out is the
// header + 8.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"

inline constexpr uint32_t CH_PREV = 1;      // a previous chunk in the piece
inline constexpr uint32_t CH_NEXT = 2;      // a next chunk in the piece
inline constexpr uint32_t CH_USED = 4;      // in use
inline constexpr uint32_t CH_FLAGS = 7;
inline constexpr uint32_t DIRECT_MARK = 1;  // previous size of a direct chunk

// Header, previous and next links must fit in a free chunk.
inline constexpr uint32_t BIN_MIN_CHUNK = 24;

using BinChunk = BinHead;

inline uint32_t ch_size(const BinChunk *c) { return c->size & ~CH_FLAGS; }
inline void *ch_mem(BinChunk *c) { return (char *)c + 8; }
inline BinChunk *mem_ch(void *p) { return (BinChunk *)((char *)p - 8); }
inline BinChunk *ch_at(BinChunk *c, int64_t off) {
  return (BinChunk *)((char *)c + off);
}

// Reset keeps up to this many bytes of empty pieces for the next fill, at
// least one piece: 64 pieces of a thread context (64 KiB), enough for a
// request of several hundred statements; two of a process context (2 MiB).
// What lies above goes back, so one large request does not pin its memory.
inline constexpr uint64_t BIN_KEEP_BYTES = 4u << 20;

inline uint32_t bin_keep_max(uint32_t piece_size) {
  uint64_t n = piece_size ? BIN_KEEP_BYTES / piece_size : 1;
  return n ? (uint32_t)n : 1;
}

inline int bin_index_of(uint32_t s) {
  uint32_t h = s >> 9;
  if (h == 0) return (int)(s >> 3);
  if (h <= 4) return 56 + (int)(s >> 6);
  if (h <= 20) return 91 + (int)(s >> 9);
  if (h <= 84) return 110 + (int)(s >> 12);
  if (h <= 340) return 119 + (int)(s >> 15);
  if (h <= 1364) return 124 + (int)(s >> 18);
  return 126;
}

// Raises error 569 when `size` exceeds max_malloc_once megabytes.
void top_mem_check_size(uint64_t size);
