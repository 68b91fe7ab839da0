// The partition and global-store walk of the heap table scans (SeqScan,
// SRowScan), and the table descriptor one run of such a scan walks.
//
// Walk: partitions in ascending number, within each its sub-partitions in
// ascending number; a slot is passed over when the PARTITION(...) clause
// names it not, when the table's existence bitmap (`parti_online`) has
// its partition's bit clear, when the key ranges rule it out, or when it
// has no head store. Each admitted slot's rows lie in a chain of global
// stores read from its head up to the tail recorded when the slot was
// entered (stores appended later are not visited), then the walk goes on
// with the next admitted slot.
//
// Descriptor: the scan's own, or the table opened by id (1126 when it
// cannot be). An interval-partitioned table may gain partitions while the
// scan runs, and the partition layer then replaces (and frees) its
// per-partition arrays: the run walks a private copy of the partitioning
// part, made in the current memory context under the table's interval-
// partition lock in S mode, which is released before the copy is used.
#pragma once

#include <cstdint>
#include <functional>

struct Table;
struct Key;
class TabScan;
struct PartiKeys;

// Partition tests of the walk (clause names and key ranges): a seam over
// the table layer's tests (catalog/parti/parti_prune.h), which every entry
// holds from the start; the scans' tests replace entries (a null member
// puts the table layer's back), as storage/file/file_io.h's table is
// swapped. Nothing else sets them.
// Filled by: nothing; a seam whose defaults are the real code, replaced only
//  by tests.
struct SeqPartiIf {
  bool (*test_parti_name)(Table *tab, void *clip, int32_t parti);
  bool (*test_subparti_name)(Table *tab, void *clip, int32_t parti, int32_t subparti);
  bool (*test_parti_cond)(Table *tab, const Key *lows, const Key *highs, int32_t num, int32_t parti);
  bool (*test_subparti_cond)(Table *tab, const Key *lows, const Key *highs, int32_t num, int32_t subparti);
};
void set_seq_parti_if(const SeqPartiIf &f);

// Where a run stands; lives in the scan's frame state.
struct PartiWalk {
  Table *tab;
  int32_t parti;        // -1 before the first
  int32_t subparti;
  uint32_t gsto;        // current global store; -1 before the first
  uint32_t tail_gsto;   // the chain's tail when the slot was entered
};

// What admits a slot besides the existence bitmap: the clause (null: none)
// and the merged key ranges (null or none: no pruning by key).
struct WalkFilter {
  void *clip = nullptr;
  const PartiKeys *pkeys = nullptr;
  const PartiKeys *spkeys = nullptr;
};

// Before the first slot.
void walk_reset(PartiWalk &w);
// The next admitted slot: its head store becomes current. False when none
// is left.
bool walk_next_parti(PartiWalk &w, const WalkFilter &f);
// The chain's next store up to the recorded tail, else the next slot.
bool walk_next_gstore(PartiWalk &w, const WalkFilter &f);
// Runs `start` on the current store and on the following ones while it
// raises 847 (no usable copy) and the setting seqscan_skip_err is on,
// writing the trace line "STORE_ERR" for each store passed over (a
// store `start` answers false for is passed over too); true once `start`
// succeeded, false when no store is left. Other errors propagate.
bool walk_start(PartiWalk &w, const WalkFilter &f, const std::function<bool()> &start);

// The descriptor for one run of `scan` (see above).
Table *scan_fix_table(TabScan *scan);
// The scan's own descriptor, else the table opened by id (1126 when it
// cannot be), with no private copy.
Table *scan_open_table(TabScan *scan);

// The whole-table walk of the scans that read every row (index builds,
// window copies): every (sub-)partition from `first` (-1: the first) to
// the last, none pruned, those without a head store passed over, each
// chain to its current end. Moves `gsto` to the chain's next store, else
// to the head of the next slot that has one; false when none is left.
// Before the first slot `parti` and `gsto` are -1.
bool walk_next_chain(const Table *t, int32_t first, int32_t &parti, int32_t &subparti, uint32_t &gsto);
