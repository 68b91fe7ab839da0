// Stages over stored table data (see data_ej.h for the base). None has an
// input pipe; each reads its rows once in execute, sends every qualifying
// row and ends its streams.
//
// SeqScanEj (849): every row of a list of local stores, block by block; a
// store not on this node is passed over.
// IdxScanEj (850): the rows at a list of local row positions, in the
// order given; a position naming no row is passed over, a block stays
// latched across consecutive positions in it.
// HeapScanEj (856): the records of a file table, the file opened
// read-only; a missing file gives no rows, a torn record ends the walk.
//
// Row versions are chosen by the serial heap scans' steps
// (exec/scan/heap_row.h): one visibility rule for every reader.
//
// Latches: rows are built into copies kept in a batch; before the batch
// is sent (a send may wait for credit) the block is let go, and the walk
// latches it again where it stood. A consumer that stops reading can
// therefore never hold a writer of that block behind its credit window.
#pragma once

#include <vector>

#include "exec/scan/heap_row.h"
#include "exec/scan/heap_scan.h"
#include "exec/scan/rowpos.h"
#include "exec/stages/data_ej.h"

inline constexpr uint32_t EJ_SEQSCAN = 849;
inline constexpr uint32_t EJ_IDXSCAN = 850;
inline constexpr uint32_t EJ_HEAPSCAN = 856;

// Rows batched before the block is let go and they are sent.
inline constexpr size_t SCAN_EJ_BATCH = 32 * 1024;

// What the three share: the row output through a batch of copies.
struct ScanEj : DataEj {
  using DataEj::DataEj;
  void clear(char *frame) override;

  // Filter and outputs over the published row; a qualifying row's image is
  // appended to the batch. True when it was.
  bool take_row(char *frame);
  // The picked heap row published and taken; a full batch is sent.
  void offer_row(char *frame);
  // Lets the block go, then sends the batch (the thread's input-row slots
  // on each row while it is routed).
  void send_batch(char *frame);
  void debug_line();

  HeapRowCtx r{};
  std::vector<uint8_t> batch;
  int64_t sent = 0;
};

struct SeqScanEj : ScanEj {
  // The store numbers are copied into the stage's context.
  SeqScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, int store_num, const uint32_t *stores);
  void execute(char *frame) override;

  int32_t store_num;
  uint32_t *stores;
};

struct IdxScanEj : ScanEj {
  // Takes the positions' pages (allocated in the stage's context).
  IdxScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, LPosTab rowposs);
  void execute(char *frame) override;
  void clear(char *frame) override;

  LPosTab rowposs;
};

struct HeapScanEj : ScanEj {
  // The path and name are copied into the stage's context.
  HeapScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, const FileTable *table);
  void execute(char *frame) override;
  void clear(char *frame) override;

  FileTable table{};
  int32_t fd = -1;
  uint8_t *img = nullptr;
};
