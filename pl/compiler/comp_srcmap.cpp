// The source map's sort: ascending by first word, so that the runtime can
// find the entry of a code index by binary search.
//
// A quicksort whose pivot rotates: a counter that starts at 2 for each
// sort picks start + (end − start) × counter / 4 and then advances
// 2 → 3 → 1 → 2 ..., which keeps an already ordered map (the usual case:
// statements are registered in code order) from the quadratic worst case
// of a fixed pivot. It recurses on the left part and loops on the right.
// Entries with equal first words keep no particular order.
#include "pl/compiler/compiler.h"

namespace {

template <class T>
class QuickSort {
 public:
  void sort(T *a, int32_t start, int32_t end) {
    while (start < end) {
      T pivot = a[start + (int32_t)((int64_t)(end - start) * counter_ / 4)];
      counter_ = counter_ >= 3 ? 1 : counter_ + 1;
      int32_t i = start, j = end;
      while (i <= j) {
        while (key(a[i]) < key(pivot)) ++i;
        while (key(a[j]) > key(pivot)) --j;
        if (i <= j) {
          T t = a[i];
          a[i] = a[j];
          a[j] = t;
          ++i;
          --j;
        }
      }
      if (start < j) sort(a, start, j);
      start = i;
    }
  }

 private:
  static int32_t key(const T &e) { return e.first; }
  int counter_ = 2;
};

}  // namespace

void sort_src_map(CodeSrcPos *map, int32_t n) {
  if (n < 2) return;
  QuickSort<CodeSrcPos>().sort(map, 0, n - 1);
}
