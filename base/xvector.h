// XVector: an append-only vector whose entries never move (EXPLAIN's
// sub-query lists, the printer's VerbScan list, the distinct nodes of a
// multi-node call).
// Concurrency: none; one thread owns an XVector.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/mem_ctx.h"

// An append-only vector whose entries never move: a table of page
// pointers and pages of 256 zero-filled entries, all from the current
// memory context (released with it).
template <class T>
class XVector {
 public:
  static constexpr uint32_t kPage = 256;

  void add(const T &entry) {
    if (count_ == capacity_) grow();
    pages_[count_ / kPage][count_ % kPage] = entry;
    ++count_;
  }
  // Appends `entry` unless an equal one is there (a linear search: the
  // distinct node numbers of a list of processing elements); true when
  // it was added.
  bool addu(const T &entry) {
    for (uint32_t i = 0; i < count_; ++i)
      if ((*this)[i] == entry) return false;
    add(entry);
    return true;
  }
  uint32_t count() const { return count_; }
  T &operator[](uint32_t i) { return pages_[i / kPage][i % kPage]; }
  const T &operator[](uint32_t i) const { return pages_[i / kPage][i % kPage]; }
  T *page(uint32_t p) const { return pages_[p]; }

 private:
  void grow() {
    uint32_t npages = capacity_ / kPage;
    if (npages % kPage == 0) {
      // Room for 256 more page pointers.
      uint32_t bytes = (npages + kPage) * (uint32_t)sizeof(T *);
      auto **t = (T **)mc_alloc0(curr_mem(), bytes);
      if (pages_) {
        memcpy(t, pages_, npages * sizeof(T *));
        mc_free(mc_owner(pages_), pages_);
      }
      pages_ = t;
    }
    pages_[npages] = (T *)mc_alloc0(curr_mem(), kPage * (uint32_t)sizeof(T));
    capacity_ += kPage;
  }

  T **pages_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};
