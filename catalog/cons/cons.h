// The constraints of an open table: one descriptor per constraint in the
// table's `constraints` list, in catalog-row order. A foreign key is held
// twice: by the child (`CheckFKey`, kind 1), which checks that a parent
// row exists, and by the parent (`FkeyCons`, kind 2), which acts when a
// parent row goes or its key changes.
//
// The list is a published snapshot (`ConsList`): readers load it once
// with acquire and walk it without a lock; writers (loading, closing,
// dropping a foreign key) build a new array under `cons_mu` and publish
// it. A replaced array and a descriptor taken out stay in the holding
// table's memory until that table is freed, so a reader's snapshot
// never dangles. Every descriptor lives in the memory of the table
// whose list holds it.
#pragma once

#include <atomic>
#include <cstdint>

struct Table;
struct Index;

inline constexpr int32_t CONS_UKEY = 0;
inline constexpr int32_t CONS_CHECK_FKEY = 1;
inline constexpr int32_t CONS_FKEY = 2;
inline constexpr int32_t CONS_CHECK = 3;

struct Constraint {
  int32_t kind;
  uint8_t enabled;
  uint8_t valid;      // kind 3: the condition compiled
  uint8_t deferred;   // kind 1 only
  const char *name;   // null when the row has none
};

// Kind 0: a primary or unique key, enforced through its index.
struct UkeyCons : Constraint {
  Index *index;
  int32_t table_type;
  int32_t key_num;
  int32_t *keys;      // column numbers in key order
};

// Kind 3: a check condition.
struct CheckCons : Constraint {
  void *eval;         // compiled condition, null when it did not compile
  int32_t col_num;
  int32_t *cols;      // columns the condition reads
};

// Where a child's foreign key finds its parent rows: the parent index and
// both column arrays in that index's key order. Made once and never
// changed; a descriptor points at a new one when completed again.
struct FkTarget {
  Index *index;
  int32_t ref_type;   // the parent's table_type
  int32_t *cols;      // child columns
  int32_t *ref_cols;  // parent columns, pairwise
};

// Kind 1: the foreign key as the child holds it.
struct CheckFKey : Constraint {
  int32_t ref_table_id;
  int32_t col_num;
  int32_t *cols;      // child columns as the definition lists them
  // Null until the parent index is known, and again once the parent
  // closes: the next check completes it (load_check_fkey).
  std::atomic<FkTarget *> target;
  char match;         // 'F' full, 'P' partial, 'U' unspecified
};

// Kind 2: the foreign key as the parent holds it.
struct FkeyCons : Constraint {
  int32_t child_id;
  int32_t col_num;
  int32_t state_len;
  int32_t *cols;      // parent columns
  // The open child; null once it closed (the next action opens it again
  // by `child_id`, so a closed child's rows are still looked after).
  std::atomic<Table *> child;
  int32_t *child_cols;
  char del_act;       // 'n' 'r' 'c' 'u' 'd'
  char upd_act;
};

struct ConsList {
  int32_t n;
  Constraint *items[1];  // n entries
};

// The table's current list (null: none).
const ConsList *cons_list(const Table *tab);
// Publishes the list with `c` appended, or without `c`.
void cons_append(Table *tab, Constraint *c);
void cons_take(Table *tab, Constraint *c);
// Publishes the list with `c` replaced by `with` in one step, so a reader
// sees one or the other, never neither.
void cons_replace(Table *tab, Constraint *c, Constraint *with);
