// The registries' start-up sort (internal to buildin_ops.cpp and
// buildin_mthds.cpp). Ordinals travel between nodes, so the procedure is
// fixed exactly, including how it leaves records of equal name:
//
// Recursive quicksort with Hoare partitioning over [start, end]. The pivot
// is the record at start + k * (end - start) / 4, where k is one counter
// shared by all partition steps of a sort: it starts at 2 and after each
// use becomes 1 if it was above 2, else k + 1 (2, 3, 1, 2, 3, 1 ...).
// Partition with i = start, j = end: i moves up while i < end and record i
// sorts before the pivot; j moves down while j > start and record j sorts
// after it; when j < i the partition ends; otherwise i and j are exchanged,
// j decreases and i increases, and the partition ends when i is not below
// j. Then [start, j] is sorted recursively and [i, end] continues in the
// same frame.
#pragma once

#include <utility>

template <class T, class Cmp>
class RegSort {
 public:
  RegSort(T *recs, Cmp cmp) : recs_(recs), cmp_(cmp) {}
  void sort(int start, int end) {
    while (start < end) {
      T pivot = recs_[start + k_ * (end - start) / 4];
      k_ = k_ > 2 ? 1 : k_ + 1;
      int i = start, j = end;
      for (;;) {
        while (i < end && cmp_(recs_[i], pivot) < 0) ++i;
        while (j > start && cmp_(recs_[j], pivot) > 0) --j;
        if (j < i) break;
        std::swap(recs_[i], recs_[j]);
        --j;
        ++i;
        if (!(i < j)) break;
      }
      if (start < j) sort(start, j);
      start = i;
    }
  }

 private:
  T *recs_;
  Cmp cmp_;
  int k_ = 2;
};

// Name order of the registries: byte by byte, ASCII letters upper-cased
// when `fold` is set; a name that is a prefix of another sorts first.
inline int reg_name_cmp(const char *a, const char *b, bool fold) {
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (fold) {
      if (x >= 'a' && x <= 'z') x -= 32;
      if (y >= 'a' && y <= 'z') y -= 32;
    }
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}
