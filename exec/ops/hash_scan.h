// HashScan (810): a point lookup in a table's hash cache. The cache keeps
// every row of the table chained in 1,048,576 buckets by the hash of its
// cache key values (catalog/table/tab_hash_cache.h: by value, as `=`
// meets them); the scan converts the wanted key values to their columns'
// types and hashes them so once at init, takes bucket (hash AND 0xFFFFF)
// and returns the chain's rows of that hash that pass the row filter,
// which holds the key equalities too (equal hashes are only candidates).
// A key value that does not convert exactly (2.5 for an INTEGER column)
// reads the table instead, as a lost cache does.
//
// When the table has no cache at run time (dropped since planning) the
// scan reads the table through a sequential scan with the same targets and
// row filter, so a lost cache costs time, never rows. The targets read the
// row image through the row context (Eval kind 898); the row filter reads
// the scan's output cells.
// Errors: 1126 when a table opened by id is gone; 1 (level 4) when the
// transaction is killed.
#pragma once

#include "exec/scan.h"

struct HashRow;
struct IKey;
class SeqScan;

inline constexpr uint32_t HASH_CACHE_MASK = 0xFFFFF;

class HashScan : public TabScan {
 public:
  struct State {
    Table *tab;
    HashRow *cursor;
    void *cache;         // the bucket directory taken at init
    int32_t hash;
    uint8_t via_seq;     // no cache: rows come from `seq`
  };

  IKey *keys;
  SeqScan *seq;          // the fallback, built with the operator

  HashScan(MemCtx *mem, Table *tab, Eval **tgts, int32_t tgt_num, IKey *keys, Eval *flt, uint16_t step,
           uint8_t side);
  // The planner's row filter, for the cache path and the fallback alike.
  void set_row_filter(Eval *f);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }
};
