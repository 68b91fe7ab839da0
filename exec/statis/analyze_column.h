// Statistics of one column of a heap table over the whole cluster: every
// node holding major copies of the table's stores samples them on one
// pipe (code 54), the sorted streams are merged here, and the column's
// SYS_COLUMNS row gets MAX_VAL and MIN_VAL as CHAR texts, DISPERSION (the
// distinct values merged) and REPET_RATE = total / distinct × interval.
// The formula holds for a repeating column sampled every interval-th row;
// for a unique column sampled at an interval over 1 it overstates the
// rows per value by that interval (each sampled value stands for one row).
//
// Nothing is written when no value was sampled, for a table of another
// kind than heap, or a temporary table. The caller's transaction writes
// the row; the caller reloads the statistics and sends notice 36.
#pragma once

#include <cstdint>

#include "types/zm_var.h"

struct Table;

// What the merge found.
struct ColumnSample {
  double total = 0;
  double distinct = 0;
  ZMVar min{}, max{};   // current memory; NULL when nothing was sampled
};

// Reads the bounds of every pipe's answer (code 54) into `out`, then
// merges the sorted streams, counting total and distinct; the pipes stay
// open.
struct AnalyzePipe;
struct TType;
template <class T> struct XVec1K;
void merge_analyze_pipes(XVec1K<AnalyzePipe> &v, TType *type, ColumnSample &out);
// Samples and merges without writing anything.
ColumnSample sample_column(Table *tab, int col, int interval);
void analyze_column(Table *tab, int col, int interval);
