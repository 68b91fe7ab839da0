// SetOperEj (863): UNION [ALL], INTERSECT and EXCEPT over two inputs
// routed by whole-row hash (kind 3), so equal rows of both sides meet in
// one stage under one tag. Rows are equal when their tags, lengths and
// bytes are: NULL meets NULL, and values spelt differently differ.
// INTERSECT ALL and EXCEPT ALL answer as the plain forms.
//
//   UNION ALL   input 1 then input 2, passed through; nothing stored
//   otherwise   distinct left rows (UNION: and right rows) in a table of
//               100,000 chains; the right rows mark equal entries; the
//               marked (INTERSECT) or unmarked (EXCEPT) ones are sent
// An empty left side ends INTERSECT / EXCEPT without reading input 2
// (early_end). Past the work memory the stored side spills to
// `hash_parti_num` partitions (ej_row_tab.h), made distinct as each is
// loaded; a partition that does not fit raises 64.
#pragma once

#include "exec/ops/set_oper.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_row_tab.h"

inline constexpr uint32_t EJ_SETOPER = 863;

struct SetOperEj : DataEj {
  static constexpr uint32_t kBuckets = 100000;

  SetOperEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, int32_t op, bool all, int32_t left_num, int32_t right_num);
  void execute(char *frame) override;
  void clear(char *frame) override;

  int32_t op;
  bool all;
  int32_t sent = 0;
  EjRowTab tab{};
  ZMVar back{};  // a right row read back from a partition

 private:
  void add_hash_row(const uint8_t *row, uint32_t h);
  HashRow *find(const uint8_t *row, int len, uint32_t h);
  void prepare_right_data();
  void load_parti(int p);
  void emit_table(char *frame);
  void emit(char *frame, uint8_t *row);
};
