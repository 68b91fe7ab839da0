// The two stages of a B-tree range scan run on the nodes (see data_ej.h
// for the base).
//
// BtRowposEj (853): on a node that holds chosen pieces of the index,
// searches each of its stores for every key range (with the index filter
// over index rows) and sends the 8-byte global row positions, not rows,
// to the BtreeScanEj stages of the next step. All positions of one block
// go to one destination: (block XOR store x 37) mod destinations, in
// unsigned 32-bit arithmetic. A store not on this node is passed over.
// No block is latched while it sends.
//
// BtreeScanEj (857): reads every position its senders send until all
// have ended, sorts them and drops duplicates (two ranges that meet
// name a row twice), turns them into local positions on a readable copy
// of each global store and fetches the rows run by run (one node each)
// through its own UIdxScan, which applies visibility and the filter and
// copies each row out before the next (no block is held across a send).
// `row_filter` (may be null) is tested on the built output row.
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"
#include "exec/stages/data_ej.h"

struct Key;
struct Table;
struct Index;
class UIdxScan;

inline constexpr uint32_t EJ_BT_ROWPOS = 853;
inline constexpr uint32_t EJ_BTREE_SCAN = 857;

struct BtRowposEj : DataEj {
  // The bound arrays (range_num entries each, raised to 1) are taken as
  // they are: they live in the stage's context. The stores are copied.
  BtRowposEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, int ikey_num, int range_num, Key *lows, Key *highs, Eval *idx_filter,
             int store_num, const uint32_t *stores);
  void execute(char *frame) override;

  // The destination of position `pos` among `n`.
  static int route(int64_t pos, int n);

  int32_t ikey_num;
  int32_t range_num;
  Key *lows;
  Key *highs;
  Eval *idx_filter;
  int32_t store_num;
  uint32_t *stores = nullptr;
  int64_t sent = 0;
};

struct BtreeScanEj : DataEj {
  // Opens the table (1126 at level 3 when it does not open) and finds the
  // index (1127); the fetch unit's state is reserved in the stage's frame.
  BtreeScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
              int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
              Eval **outs, Eval *filter, Eval *row_filter, int db_id, int table_id, int index_id, int src_num);
  void execute(char *frame) override;
  void clear(char *frame) override;

  Eval *row_filter;
  int32_t db_id, table_id, index_id;
  Table *table = nullptr;
  Index *index = nullptr;
  UIdxScan *unit = nullptr;
  uint8_t unit_live = 0;   // init done, clean owed
  LPosTab lpos{};
  int64_t fetched = 0;
};
