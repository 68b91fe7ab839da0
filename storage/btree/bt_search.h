// Searches in one local btlet: the point lookup (with the caller's own row
// position), the held-buffer point lookup and the batch of keys built on
// it, and the range search with an optional filter, which turns into a
// skip scan over the leading key values when the range fixes a later
// column while the leading ones vary (bt_skip.cpp). They collect the row
// positions of matching leaf rows, in leaf order, into an XVector1K;
// positions -1 (the minimum row, dead rows) and 0 are never collected.
//
// Search keys. A Key holds `count` entries {type byte, bound kind, value};
// entry i is compared with key column i of a row; a Key with fewer entries
// than the index has columns compares on those only (a prefix).
//   - type: the index's key type byte of that column (btlet.h: bits 0-6
//     the type id, bit 7 a descending column). Columns compare by the ONE
//     order rule of btlet.h (bt_col_cmp): NULL above every value, a
//     descending column negated. So "low" and "high" are the first and
//     the last key in the piece's order: on a descending column the low
//     bound is the larger value. Type id 0 in both bounds of a column
//     marks a column the range does not bound.
//   - bound kind: 0 an exact value; positive above every key, negative
//     below every key (in the piece's order); an entry with a bound kind
//     decides a comparison alone. A column the range does not bound gets
//     type id 0 and a negative bound kind in the low key, a positive one in
//     the high key.
//   - value: a ZMVar, NULL when its not-NULL flag is clear.
//
// Range semantics: with b the columns the range bounds (the leading
// entries before the first column both keys leave unbounded) a row is
// taken when each of its first b columns lies between the low and the
// high entry. When the entries before the last bounded one are equal in
// both keys this is one contiguous run of the piece (a plain scan);
// otherwise the skip scan visits each distinct leading value in range and
// jumps to the later columns' range within it. The results are exact:
// every collected position is a row inside the range.
//
// Concurrency: readers take block latches only, shared, one block at a
// time, except the held-buffer lookup, which keeps its path latched until
// the caller releases it (the batch does so every 32 keys and holds the
// store lock IS meanwhile, so no split runs beneath it). No search takes
// the store lock X or changes a block.
//
// Errors: 847 (level 7) null store in the point lookup; 329 (level 7) a
// block that cannot be read, a descent of more than 1000 levels, a bad
// next-leaf number or a leaf chain longer than the chunk. Errors of the
// filter propagate. Every latch is released on every way out.
//
// See also: btlet.h (layout and order rule), bt_skip.cpp (skip scan).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "types/zm_var.h"

struct Store;
struct Buffer;
struct Block;

struct KeyEntry {
  int32_t type_id;  // key type byte (bit 7: descending); 0 unbounded column
  int32_t bound;    // 0 exact, > 0 above every key, < 0 below every key
  ZMVar val;
};
static_assert(sizeof(KeyEntry) == 32);

struct Key {
  int32_t count;
  KeyEntry *ent;  // count entries, owned by whoever built the key
};

// Routing record of a batched lookup.
struct KeyEx {
  int16_t node;
  int32_t store_no;
  Key *key;
};

// Row positions, grown by pages of 1024.
class XVector1K {
 public:
  static constexpr int PAGE = 1024;
  void push_back(int64_t v) {
    if (n_ % PAGE == 0 && (size_t)(n_ / PAGE) == pages_.size()) pages_.emplace_back(new int64_t[PAGE]);
    pages_[(size_t)(n_ / PAGE)][n_ % PAGE] = v;
    ++n_;
  }
  int64_t operator[](int64_t i) const { return pages_[(size_t)(i / PAGE)][i % PAGE]; }
  int64_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void clear() { n_ = 0; }

 private:
  std::vector<std::unique_ptr<int64_t[]>> pages_;
  int64_t n_ = 0;
};

// The filter of a range search: the executor makes `lrow` (a leaf BtLRow)
// its current index row and computes its expression; true takes the row.
// Errors it raises end the search (every latch released) and propagate.
struct BtFilter {
  bool (*test)(void *arg, const uint8_t *lrow);
  void *arg;
};

// The six latched blocks of a held-buffer lookup, one per tree level from
// the root down (deeper levels share the last). Zero it before the first
// lookup; release it with bt_release_held when done.
struct BtHeld {
  static constexpr int LEVELS = 6;
  Buffer *b[LEVELS];
};
void bt_release_held(BtHeld *h);

// Point lookup: 1 as soon as a row equal to `key` carries `own_pos`
// (positions met before it stay in `out`), else 0.
int btlet_get_rowposs(Store *sto, const Key *key, int k, int64_t own_pos, XVector1K &out);
// Point lookup keeping its path latched in `held` between calls.
void btlet_get_rowposs(Store *sto, const Key *key, int k, BtHeld *held, XVector1K &out);
// Batch: keys[first .. first + count - 1] in order, under the store lock
// IS, the held path released every 32 keys and at the end.
void btlet_get_rowposs(Store *sto, KeyEx *const *keys, int k, int first, int count, XVector1K &out);
// Range search from `low` to `high`, with `filter` when not null.
void btlet_get_rowposs(Store *sto, Key *low, Key *high, int k, const BtFilter *filter, XVector1K &out);

// Skip-scan positioning (bt_skip.cpp). `w` is the working key: its first
// d entries the current leading values, then the low key's later ones.
// Within one leaf from `slot`: moves w to the next leading values and sets
// `slot` to the last row strictly below w; false when those rows do not
// begin in this leaf.
bool fast_skip_scan_pos(const Block *leaf, Key *w, int k, int d, short &slot);
// From the root: moves w to the next leading values above its current
// ones; the leaf (latched shared) with `slot` the last row strictly below
// w (-1 when none in that leaf), or null when no larger leading values
// exist in the piece.
Buffer *btlet_skip_scan_pos(Store *sto, Key *w, int k, int d, short &slot);
