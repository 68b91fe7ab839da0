// `HashGrouping` (834, the kind tag it shares with HashGroup; plans tell
// the two apart by their own form): GROUPING SETS, ROLLUP and CUBE.
//
// The first begin groups the whole child by all k keys into the group
// entries of HashGroup (hash_group.h), keeping the states unfinished. Then,
// set by set, it sorts the entries by the set's columns and walks them
// once, merging each entry's states into one accumulator per level; when a
// level's key prefix changes, that level's group is finished and
// delivered: the k keys (those outside the level NULL), the a results and
// the grouping id, whose low k bits start set and lose bit k - 1 - h for
// each grouped key h. Where several levels finish together, the widest
// comes first.
//
// Past `max_hash_mem` the build dumps its table to a spill file as rows of
// the k keys and one state image per aggregate (the state's bytes, or its
// to-cell image when it holds out-of-line data), frees it and goes on; at
// the end the last table is dumped too, and each set sorts the file by its
// columns through the spilling sort and walks the sorted rows as it walks
// entries, merging images that share a key. 1040 stays only for one entry
// that cannot fit.
//
// The build's bucket array starts from `bucket_num` chains and grows with
// the groups as HashGroup's does (hash_group.h); after a dump it starts
// again from `bucket_num`.
//
// A NULL key stays apart from '' (unless `empty_str_as_null`), as in
// HashGroup. A set with a level of width 0 delivers its grand total also
// over an empty input, as plain aggregation does.
//
// Lifecycle: init -> first begin (build, first set) -> next until false
// (all sets walked) -> stop (frees the entries and clears the built flag,
// so a begin after init builds again) -> clean. A begin without init moves
// on to the next set.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/sort.h"
#include "runtime/sga.h"
#include "types/ttype.h"

struct Aggre;
struct MemCtx;
struct GrpEntry;
struct VFile;

// One grouping set as the planner describes it.
struct GroupingCore {
  int32_t col_num;    // key columns the entries are sorted by
  int32_t level_num;  // levels delivered in one walk
  int32_t *cols;      // key indexes 0..k-1 in sort order
  int32_t *widths;    // per level, leading columns of its key; widest first
};

class HashGrouping : public Scan {
 public:
  Scan *child = nullptr;
  int32_t key_num = 0;
  int32_t aggr_num = 0;
  Eval **exprs = nullptr;       // k keys, then a aggregate arguments
  TypeID *key_types = nullptr;
  CmpFunc *cmps = nullptr;
  Aggre **aggrs = nullptr;
  int32_t state_size = 0;
  int32_t set_num = 0;
  GroupingCore *sets = nullptr;
  int32_t max_levels = 0;
  uint32_t bucket_num = 0;      // of a fresh table

  HashGrouping(MemCtx *mem, Scan *child, int k, int a, Eval **exprs, TypeID *key_types,
               CmpFunc *cmps, Aggre **aggrs, int set_num, GroupingCore *sets, double est,
               uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // Stages (exec/stages/grp_run.cpp): partial groups over all keys on
  // every PE, every set derived on the first.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  // The chains of the build's (last) table; it grows with its groups.
  uint32_t buckets_in(char *frame) { return state<State>(frame)->bucket_cnt; }

 private:
  // Level status bytes.
  enum : uint8_t { LV_EMPTY = 0, LV_ACC = 1, LV_DONE = 2 };
  static constexpr uint32_t kLevelStateLen = 112;
  struct State {
    SGACtl sga;
    GrpEntry **entries;   // bucket array while building, then all entries
    uint32_t bucket_cnt;  // the bucket array's chains; kept once built
    uint64_t bucket_charge;  // bytes of a grown bucket array charged to `sga`
    uint8_t **lv_states;  // per level, a x 112 bytes
    uint8_t *lv_status;
    int32_t entry_num;
    int32_t cur_entry;
    int32_t cur_set;
    uint8_t built;
    uint8_t spilled;       // the groups are in `spill`, not in `entries`
    uint8_t have_cur;      // spilled: `cur_row` holds the current row
    VFile *spill;
    Sort *sort;            // spilled: the current set's order
    CmpItem *sort_keys;
    const uint8_t *ahead;  // spilled: the next sorted row; null at the end
    uint8_t *cur_row;      // spilled: a copy of the current row
    uint32_t cur_cap;
  };
  void build(char *frame);
  void dump_table(State *s);
  void drop_buckets(State *s);
  void sort_spill(State *s, const GroupingCore &gc);
  bool next_core(char *frame);
  // Items are entries, or sorted spill rows once spilled.
  const void *cur_item(State *s) const;
  const void *next_item(State *s) const;
  const void *advance(State *s);
  const char *item_key(const State *s, const void *item, int h, int32_t *len) const;
  void merge_item(State *s, uint8_t *level_state, const void *item, int j) const;
  int cmp_items(const State *s, const void *x, const void *y, const GroupingCore &gc,
                int width) const;
  bool deliver(char *frame, int level);
  void reset_level(State *s, int level);
  void free_table(State *s);
};
