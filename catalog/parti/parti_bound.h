// Bound Keys from their stored texts (PARTI_VAL, SUBPARTI_VAL): "MINVALUES"
// (every slot marker -1), "MAXVALUES" or "OTHERVALUES" (marker +1), letter
// case not minded, each marker slot NULL with the key column's type id; any
// other text is a comma-separated list of constant expressions, one per key
// column in key order, evaluated through the partitioning door
// (parti_if.h): the table member casts to each column's type with its
// precision and scale, the index member to the type alone.
//
//   set_parti_key_vals(obj, cols, n, key, text)   fills key (room for n)
//   parti_bound_key(tab, mem, cols, n, text)      a new Key in mem (the
//                                                 table-opening door's form)
//
// A value the slot owned before a marker replaces it is released. Errors:
// those of the evaluation (a text that does not parse or convert); the
// table or index then fails to open.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct Key;
struct MemCtx;

void set_parti_key_vals(const Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, Key *key, const char *text);
void set_parti_key_vals(const Index *idx, const int32_t *cols, int32_t n, Key *key, const char *text);
Key *parti_bound_key(Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, const char *text);
