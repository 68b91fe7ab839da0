// The work area of one aggregate call, shared by plain aggregation (Aggr)
// and sort grouping (SortGroup): the call's state and, for a DISTINCT call
// or MEDIAN (the descriptor's keep_sorted flag), the raw-data sort that
// collects its values until the state is finished.
#pragma once

#include <cstdint>

#include "types/registry.h"

struct Aggre;
struct Eval;
struct Sort;
struct ZMVar;

// The state is 8-aligned: the descriptors' routines lay structs with 64-bit
// fields over it.
struct AggSlot {
  Sort *sort;             // raw-data sort of a DISTINCT or MEDIAN call, else null
  alignas(8) uint8_t state[100];
};

// The slot's sort, ordered by the compare routine of `arg`'s result type;
// 245 for a type without one (object and collection values).
void agg_slot_make_sort(AggSlot *slot, const Eval *arg);
// Zeroes the state and initialises it (after releasing what a used state
// held); an existing sort is emptied for reuse.
void agg_slot_reset(AggSlot *slot, const Aggre *ag);
// One non-NULL value of the call: into the sort, or stepped.
void agg_slot_add(AggSlot *slot, const Aggre *ag, ZMVar *v);
// Finishes the call: a sorted call steps MEDIAN's middle value(s) or each
// distinct value once (equal under the type's compare routine), using
// `work` as its cell; then the final routine.
void agg_slot_finish(AggSlot *slot, const Aggre *ag, ZMVar *work);
// Releases the state's buffers and deletes the sort.
void agg_slot_free(AggSlot *slot, const Aggre *ag);

// Whether a call collects its values in a sort first.
inline bool agg_slot_sorted(const Aggre *ag, bool distinct) { return distinct || ag->keep_sorted; }
