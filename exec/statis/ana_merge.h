// The merge of the many-column answers (pipe codes 55 and 56): per column,
// every node's u64 count, then its sorted values, merged here in order;
// and the SYS_COLUMNS row written from what the merge found.
#pragma once

#include <cstdint>

#include "exec/statis/analyze_pipe.h"
#include "types/zm_var.h"

struct TType;

// The pipes of one pass, one per node: aborted on the way out of an error
// (a peer that cannot be told is left to the pipe's own end), stopped by
// stop_all on the normal path; their head buffers freed either way.
struct AnaPipeSet {
  AnalyzePipeTab v{};
  int64_t stopped = 0;
  AnaPipeSet() = default;
  ~AnaPipeSet();
  AnaPipeSet(const AnaPipeSet &) = delete;
  AnaPipeSet &operator=(const AnaPipeSet &) = delete;
  void add(RpcPipe *p) { v.push_back(AnalyzePipe{p, ZMVar{}}); }
  void stop_all();
};

// What the merge of one column found; bounds in current memory, NULL
// when no value came.
struct MergedColumn {
  uint64_t total = 0;     // the nodes' counts added up
  uint64_t distinct = 0;  // distinct values of the merged streams
  ZMVar min{}, max{};
  MergedColumn() = default;
  ~MergedColumn();
  MergedColumn(const MergedColumn &) = delete;
  MergedColumn &operator=(const MergedColumn &) = delete;
};

// Reads the next column of every pipe's answer: the counts, then the
// values to each stream's u16 0, in ascending order over all pipes.
void merge_next_column(AnalyzePipeTab &v, TType *type, MergedColumn &out);

// I × V / ((I − 1) + V) × V with V = total / distinct (integer division):
// the rows per value estimated from a sample taken every I-th row.
double ana_repet_rate(int interval, uint64_t total, uint64_t distinct);

// MAX_VAL and MIN_VAL (as CHAR texts), REPET_RATE and DISPERSION of
// column `col` from the merge; nothing when no value was sampled. False
// when the column has no SYS_COLUMNS row.
bool write_merged_column(int32_t table_id, int col, int32_t type_id, int interval, const MergedColumn &m);
