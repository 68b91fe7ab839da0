// The distinct stage `DistinctEj` (870): SELECT DISTINCT without ORDER BY
// for a plan part that runs as stages. Each input row (tagged: its
// producers hash the output expressions, so equal rows meet here) is
// re-projected through `outs`; the first row of every distinct value
// combination is kept in a hash table, which is emitted once the input
// has ended, bucket by bucket, each chain newest first.
//
// Hash of a row: h = the row's tag, then h = tag_hash(h, value bytes,
// value length) over the output values in order, taken as unsigned.
// With D = dest_num (at least 1):
//   in-memory bucket      (hash / D) % bucket_num
//   partition             (hash / D) % parti_num
//   bucket of a partition (hash / D / parti_num) % its bucket count
// Two rows are duplicates when their hashes agree and, column by column,
// both are NULL or both hold the same length and bytes.
//
// Entry: u64 next, u32 hash, the SRow image (image length + 12). The
// first 2,000 entries come from a context of the stage's own, later ones
// from the work memory `sga`; the table grows past one entry per chain
// (hash_row.h's tripling) while the work memory takes the charge. When the
// work memory refuses an entry, every held entry and every later row go
// to "hash_parti_num" spill files by hash (records: hash 4 bytes native
// order, then the image with its u16 length), and each file is
// de-duplicated on its own once the input has ended; a partition that
// does not fit raises 64 (no second level).
#pragma once

#include <cstdint>

#include "exec/stages/data_ej.h"
#include "runtime/sga.h"

struct LinkMem;
struct VFile;

inline constexpr uint32_t EJ_DISTINCT = 870;

struct DistinctParti {
  uint32_t rows;
  VFile *file;
};

struct DistinctEj : DataEj {
  // A bucket_num of 0 (what a hash size divided by more than 200 PEs
  // gives) is taken as 1.
  DistinctEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, int32_t src_num, uint32_t bucket_num);

  void execute(char *frame) override;
  void clear(char *frame) override;

  // Moves every held entry to the partition files; partitioned from now on.
  void start_parti_mode(int64_t rows, int64_t bytes);
  // Partition j loaded into a fresh table without duplicates.
  void parti_distinct(int32_t j);

  struct Entry;

  SGACtl sga{};
  int32_t parti_mode = 0;   // set from the switch until clear
  int32_t parti_num = 0;
  int32_t parti_no = 0;
  uint32_t bucket_num;
  DistinctParti *partis = nullptr;
  Entry **buckets = nullptr;
  Entry *emit_cur = nullptr;

  // The bucket count given at creation, and the table's growth bound.
  uint32_t first_buckets;
  static constexpr uint32_t kMaxBuckets = 1048576;

 private:
  uint32_t div() const { return dest_num > 0 ? dest_num : 1; }
  Entry *new_entry(uint32_t len);
  void alloc_buckets(uint32_t n);
  void free_buckets();
  void spill_row(uint32_t hash, ZMVar *cells, int len);
  void emit_table(char *frame);
  void release();

  LinkMem *small_ = nullptr;
  int64_t rows_ = 0;
  int64_t bytes_ = 0;
  uint64_t charged_ = 0;   // bytes of a grown bucket array charged to sga
  int64_t emitted_ = 0;
  bool sga_ready_ = false;
};
