// The distinct stage `DistinctEj` (870): SELECT DISTINCT without ORDER BY
// for a plan part that runs as stages. Each input row (tagged: its
// producers hash the output expressions, so equal rows meet here) is
// re-projected through `outs`; the first row of every distinct value
// combination is kept in a hash table, which is emitted once the input
// has ended, bucket by bucket, each chain newest first.
//
// Hash of a row: h = the row's tag, then h = tag_hash(h, value bytes,
// value length) over the output values in order, taken as unsigned. Two
// rows are duplicates when their hashes agree and, column by column, both
// are NULL or both hold the same length and bytes.
//
// The table is the stages' row table (ej_row_tab.h): chains and spill
// partitions come from its mixed quotient of the hash by dest_num, as rows
// alike in their low bytes share the hash's low bits. The first 2,000
// entries come from a context of its own, later ones from the work memory;
// the table grows past one entry per chain (hash_row.h's tripling) while
// the work memory takes the charge. When the work memory refuses an entry,
// every held entry and every later row go to "hash_parti_num" spill files
// by hash (records: hash 4 bytes native order, then the image with its
// u16 length), the held memory is given back, and each file is
// de-duplicated on its own once the input has ended; a partition past the
// stage's limit raises 64 (no second level).
#pragma once

#include <cstdint>

#include "exec/stages/data_ej.h"
#include "exec/stages/ej_row_tab.h"

inline constexpr uint32_t EJ_DISTINCT = 870;

struct DistinctEj : DataEj {
  // A bucket_num of 0 (what a hash size divided by more than 200 PEs
  // gives) is taken as 1.
  DistinctEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, int32_t src_num, uint32_t bucket_num);

  void execute(char *frame) override;
  void clear(char *frame) override;

  // Partition j loaded into a fresh table without duplicates.
  void parti_distinct(int32_t j);

  EjRowTab tab{};        // partitioned once tab.parti_num > 0
  int32_t parti_mode = 0;   // set from the switch until clear
  uint32_t bucket_num;   // chains of the first table, as created
  static constexpr uint32_t kMaxBuckets = 1048576;  // the growth bound

 private:
  void spill_row(uint32_t hash, ZMVar *cells, int len);
  void emit_table(char *frame);
  void release();

  int64_t emitted_ = 0;
};
