// What partitioning needs from layers above the catalog, filled at start-up
// by `set_parti_if`; a null member keeps its default, which raises 245.
// Filled by: sql/plan/plan_parti_bound.cpp `fill_parti_bound_door`.
//   eval_bound  a bound text of constant expressions into the Key's slots
//               (parsed, analysed, cast to each key column's type, with its
//               precision and scale when `with_scale`, computed, copied
//               into `mem`); fewer expressions fill fewer slots;
#pragma once

#include <cstdint>

struct Table;
struct Key;
struct MemCtx;

struct PartiIf {
  void (*eval_bound)(const Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, Key *key, const char *text,
                     bool with_scale);
};

void set_parti_if(const PartiIf &f);
void reset_parti_if();
const PartiIf &parti_if();
// The table as reset_parti_if leaves it (the start-up check compares).
PartiIf parti_if_defaults();
