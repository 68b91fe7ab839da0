// NestJoinEj (860): the nested-loop join of one processing element. Every
// row of input 2 (the inner rows; each stage gets all of them) goes to a
// temporary file; every row of input 1 (this stage's share of the outer
// rows) is tested against each stored row, the file read from its start
// again for each outer row. The join condition decides a pair (NULL
// fails); the filter, tested by the outer forms only, decides each row
// they would emit.
//
// Join forms (JType): 0 inner, 1 left (outer rows kept), 2 full (also the
// inner rows no outer row matched, after the last outer row, tracked in a
// bitmap by file order); any other value reads no outer row and emits
// nothing (the planner turns right joins into left ones), ending early so
// the producers of input 1 get discard receipts.
//
// Output order: outer rows in arrival order, each with its pairs in inner
// arrival order (a padded row in their place); a full join's unmatched
// inner rows last. The file lives only inside execute.
#pragma once

#include "exec/stages/data_ej.h"

inline constexpr uint32_t EJ_NESTJOIN = 860;

struct NestJoinEj : DataEj {
  NestJoinEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys,
             int out_num, Eval **outs, Eval *filter, Eval *cond, int32_t jtype, int32_t inner_src,
             int32_t outer_src);

  void execute(char *frame) override;
  void clear(char *frame) override;

  int32_t jtype;
};
