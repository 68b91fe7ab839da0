// `HashGroup` (834): GROUP BY with HAVING by hashing. The first begin reads
// the whole child once into a table of groups in the operator's SGA work
// memory (bounded by `max_hash_mem`): one entry per distinct combination of
// key values, holding the keys and every aggregate's state. next delivers
// one row per group, the k keys then the a aggregate results, in bucket
// order and, within a bucket, newest group first; groups whose HAVING
// filter is not TRUE are skipped. Rows with NULL in a key (and, with
// `empty_str_as_null`, '' too) fall into one group, delivered as NULL.
//
// Group entry (in SGA work memory):
//   off              width         field
//   0                8             next entry of the bucket
//   8                4             hash of the key values
//   12               2 x (k+a+1)   signed offsets from the entry start:
//                                  key i (negated when NULL, no bytes),
//                                  aggregate j, then the end of the data
//   2 x (k+a) + 26   ..            non-NULL key bytes in key order, then the
//                                  states, each at an 8-aligned offset
// The length of item i is |offset i+1| - |offset i|. An entry larger than
// 32,768 bytes raises 230 (level 3).
//
// Partition mode: when SGA work memory refuses a new group, the groups
// already in memory stay and keep taking their rows; a row of any other
// group goes, as its hash and the SRow image of its k + a values, to one
// of `hash_parti_num` spill files chosen by the hash (a group is thus
// wholly in memory or wholly in one file). After the in-memory groups, the
// files are grouped one at a time in a fresh table. A partition whose
// groups SGA memory cannot hold keeps the groups it has, which go on
// taking their rows; the rows of every other group go to a Sort over the
// k key fields (the key compare routines, NULL last; '' as NULL under
// `empty_str_as_null`), whose groups follow the table's, folded run by
// run as SortGroup folds them. That sort spills, so 1040 stays only for
// a row the sort cannot hold. A begin that would rewind in partition mode
// reads the child again (the first table is gone).
//
// Buckets: the table starts with `bucket_num` chains and triples past one
// group per chain, up to max_hash_size / 10, as the hashing helpers grow
// their tables (exec/hash_row.h): a grown array counts against
// `max_hash_mem`, and the groups come in the order a table of the final
// size built from the start would give. Every partition's table starts
// again from `bucket_num`; when a partition's groups fill the limit, its
// grown array stops counting (and growing) before 1040 is raised, so a
// partition that fits alone still loads.
//
// Frame state after the common head: the SGA handle, the bucket array and
// its count, the entry delivered last, its bucket (all ones before the
// first), the built flag. Lifecycle: init (empty) -> begin (builds once; later begins rewind
// to the first group without reading the child) -> next -> stop (frees the
// table and clears the built flag, so a begin after stop builds again)
// -> clean.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "runtime/sga.h"
#include "types/ttype.h"

struct Aggre;
struct CmpItem;
struct MemCtx;
struct Sort;
struct VFile;

struct GrpEntry {
  GrpEntry *link;
  int32_t hash;
  int16_t off[1];  // k + a + 1 of them
};

class HashGroup : public Scan {
 public:
  Scan *child = nullptr;
  int32_t key_num = 0;
  int32_t aggr_num = 0;
  Eval **exprs = nullptr;       // k keys, then a aggregate arguments
  TypeID *key_types = nullptr;
  CmpFunc *cmps = nullptr;      // k key compare routines
  Aggre **aggrs = nullptr;
  int32_t state_size = 0;       // sum of the descriptors' state sizes
  uint32_t bucket_num = 0;      // of a fresh table

  HashGroup(MemCtx *mem, Scan *child, int k, int a, Eval **exprs, TypeID *key_types,
            CmpFunc *cmps, Aggre **aggrs, double est, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // Stages (exec/stages/grp_run.cpp): whole groups on every PE by the hash
  // of the keys, or, for fewer rows than PEs, partial groups merged on the
  // first PE.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  // The bucket count for a group estimate: the estimate, at least 100, at
  // most max_hash_size / 10.
  static uint32_t buckets_for(double est);
  // The bound a table's growth stops at: max_hash_size / 10, at least `n`.
  static uint32_t bucket_bound(uint32_t n);

  // The chains of the table in use (it grows with its groups).
  uint32_t buckets_in(char *frame) { return state<State>(frame)->bucket_cnt; }

 private:
  struct State {
    SGACtl sga;
    GrpEntry **buckets;
    uint32_t bucket_cnt;
    uint64_t bucket_charge;  // bytes of a grown array charged to `sga`
    int64_t group_num;       // groups in the table
    uint8_t grow_off;        // a partition's groups filled the limit
    GrpEntry *cur;
    uint32_t cur_bucket;
    uint8_t built;
    uint8_t parti_mode;
    int32_t parti_num;
    int32_t cur_parti;     // -1: the first table
    VFile **files;
    // The rows of the current partition the table could not take.
    Sort *rest;            // null until a partition overflows
    uint8_t *rest_states;  // the states of the sorted group being folded
    uint8_t *rest_row;     // its first row (own copy)
    const uint8_t *rest_ahead;  // first row of the next sorted group
    int64_t rest_rows;
    uint8_t rest_on;       // the sort is sorted and being read
  };
  void build(char *frame);
  void new_table(State *s);
  void drop_buckets(State *s);
  void add_group(State *s, GrpEntry **bucket, GrpEntry *e);
  void finish_table(State *s);
  void start_parti_mode(State *s);
  void spill_row(State *s, ZMVar *cells, int32_t h);
  bool load_parti(char *frame, int32_t p);
  void rest_add(State *s, ZMVar *cells);
  bool rest_group(State *s, ZMVar *cells);
  bool rest_same(const uint8_t *a, const uint8_t *b) const;
  void free_rest(State *s);
  bool having_passes(char *frame);
  void free_table(State *s);
  void free_files(State *s);
};
