// XVector3: a paged vector of zeroed elements that grows on access, its
// memory from a transaction's context (freed when the context is reset).
// Element i lives in page i >> 8, slot i & 255; a page holds 256 elements;
// the directory of page pointers grows by 256 slots whenever the capacity
// reaches a multiple of 65536. Used for the per-level row counts.
//
// Concurrency: one thread (the transaction's) reads and grows it.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/mem_ctx.h"

template <class T>
struct XVector3 {
  MemCtx *mem;   // where pages come from; set before the first access
  T **dir;       // page pointers
  int32_t cap;   // elements in pages (a multiple of 256)

  // REQUIRES: i >= 0 and `mem` set. Raises the context's memory error.
  T &operator[](int i) {
    while (cap <= i) add_page();
    return dir[i >> 8][i & 255];
  }
  // Reads without growing: 0 beyond the capacity.
  T get(int i) const { return (i >= 0 && i < cap) ? dir[i >> 8][i & 255] : T{}; }

 private:
  void add_page() {
    if (cap % 65536 == 0) {
      int32_t slots = cap / 256 + 256;
      T **nd = (T **)mc_alloc0(mem, (uint32_t)(slots * sizeof(T *)));
      if (dir) {
        memcpy((void *)nd, (void *)dir, (size_t)(cap / 256) * sizeof(T *));
        mc_free(mem, dir);
      }
      dir = nd;
    }
    dir[cap >> 8] = (T *)mc_alloc0(mem, (uint32_t)(256 * sizeof(T)));
    cap += 256;
  }
};
