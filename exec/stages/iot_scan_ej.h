// Stages over an index-organised table's stores (iotlets) on their node
// (see data_ej.h for the base). Each walks its stores through the serial
// scans' UIotScan, so a row's version is the one the reading transaction
// sees there and no leaf is latched while a row is sent (the unit reads a
// copy of each leaf). A store not on this node is passed over.
//
// IotIScanEj (852): the rows of every key range, store by store: the walk
// starts at the leaf where the range's low bound lies, rows below it are
// passed over and the first row above the high bound ends the range.
// IotSScanEj (851): every row of each store, in key order.
#pragma once

#include <cstdint>

#include "exec/stages/data_ej.h"

struct Key;
class UIotScan;

inline constexpr uint32_t EJ_IOT_SSCAN = 851;
inline constexpr uint32_t EJ_IOT_ISCAN = 852;

struct IotScanEj : DataEj {
  // The stores are copied; the unit's state is reserved in the stage's
  // frame. `key_num`: the key columns of the table's primary key.
  IotScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, uint32_t kind, int pkey_num, int store_num, const uint32_t *stores);
  void clear(char *frame) override;

  // The rows of store i, between `low` and `high` (null: every row).
  void walk(char *frame, int i, const Key *low, const Key *high);

  int32_t store_num;
  uint32_t *stores = nullptr;
  UIotScan *unit = nullptr;
  uint8_t unit_live = 0;
  int64_t sent = 0;
};

struct IotIScanEj : IotScanEj {
  // The bound arrays (range_num entries each) live in the stage's context.
  IotIScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, int pkey_num, int range_num, Key *lows, Key *highs, int store_num,
             const uint32_t *stores);
  void execute(char *frame) override;

  int32_t range_num;
  Key *lows;
  Key *highs;
};

struct IotSScanEj : IotScanEj {
  IotSScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, int pkey_num, int store_num, const uint32_t *stores);
  void execute(char *frame) override;
};
