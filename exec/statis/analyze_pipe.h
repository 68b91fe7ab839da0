// The ordered merge of the sampled streams of pipe code 54 (analyze_rpc.h):
// one AnalyzePipe per node, kept in ascending order of its front value.
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"
#include "types/zm_var.h"

struct RpcPipe;
struct TType;

struct AnalyzePipe {
  RpcPipe *pipe;
  // The smallest value of the stream not yet taken; NULL once it ended.
  // Values over 8 bytes live in the cell's buffer (current memory): exactly
  // the first long value's length, then twice the new length on growth.
  ZMVar head;
};
using AnalyzePipeTab = XVec1K<AnalyzePipe>;

// Reads the next value of the stream into `head` (570 for a length over
// 32,767).
void sort_pipe_read(AnalyzePipe &a);
// Ascending by head, NULL heads last; `pivot` starts at 2 and cycles the
// pivot over the middle, three quarters and one quarter.
void QuickSort(AnalyzePipeTab &v, int64_t lo, int64_t hi, int &pivot, TType *type);
// Restores the order after the first pipe's head changed.
void resort_pipes(AnalyzePipeTab &v, TType *type);
// -1, 0, 1 by the type's sort compare; a NULL head above every value.
int cmp_heads(const ZMVar &a, const ZMVar &b, TType *type);
