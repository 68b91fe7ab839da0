// The partition key vector: the search `Key` of the storage layer
// (storage/btree/bt_search.h: a count and `count` KeyEntry cells of type
// id, bound marker and value), used for partition bounds, routing keys and
// the key ranges of pruning; and `parti_key_cmp`, the comparison of two
// partition Keys.
//
// KeyEntry as partitioning uses it:
//   type_id  the value's data type id (TypeID)
//   bound    the marker: 0 a value; +1 above every value ("MAXVALUES",
//            "OTHERVALUES", an open upper end); -1 below every value
//            ("MINVALUES", an open lower end). A marked entry holds NULL.
//   val      the value; NULL when not-NULL is clear.
// A bound Key is one block: the Key head, then its entries (key_alloc). A
// Key built on the stack (StackKey) has room for PARTI_KEY_MAX entries,
// which bounds partition keys to 32 columns. Lists of Keys (pruning
// ranges) are arrays of Key heads, every Key of one list having the same
// count: key_at gives the i-th.
//
// Ownership: bound Keys live in the table's (index's) memory context and
// own their out-of-line values; a Key built from a row for one lookup
// refers to the row's bytes and owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/btree/bt_search.h"
#include "types/zm_var.h"

struct MemCtx;

inline constexpr int PARTI_KEY_MAX = 32;
inline constexpr int32_t KEY_BELOW = -1;  // MINVALUES, open lower end
inline constexpr int32_t KEY_ABOVE = 1;   // MAXVALUES, OTHERVALUES, open upper end

// A Key with room for PARTI_KEY_MAX entries, for one lookup.
struct StackKey {
  Key key;
  KeyEntry ent[PARTI_KEY_MAX];
  StackKey() : key{0, ent}, ent{} {}
  StackKey(const StackKey &) = delete;
  StackKey &operator=(const StackKey &) = delete;
};

// Key i of a list.
inline const Key *key_at(const Key *first, int32_t i) { return first + i; }
// A zero-filled Key of n entries (at most PARTI_KEY_MAX) in one block of mem.
Key *key_alloc(MemCtx *mem, int32_t n);

// The value of entry i: its bytes, or null for NULL; *len its length.
inline const void *key_val(const Key *k, int32_t i, int32_t *len) {
  const ZMVar *v = &k->ent[i].val;
  if (var_is_null(v)) {
    *len = 0;
    return nullptr;
  }
  *len = (int32_t)var_len(v);
  return var_ptr(v);
}

// Entry by entry over a's count: a marker on a decides (a's marker), else
// a marker on b (minus b's), else a NULL in a gives -1, a NULL in b +1,
// else the compare function of the type a's entry names (a type without
// one compares equal). <0, 0, >0; 0 when a has no entries. Unlike the type
// comparators it ranks NULL below every value.
int parti_key_cmp(const Key *a, const Key *b);
// The same in the order routing searches partition bounds: a NULL ranks
// above every value and two NULLs are equal. Range and list bounds are
// kept sorted by it, or a row whose key is NULL finds no partition.
int parti_bound_cmp(const Key *a, const Key *b);
