// MergeJoin (828): joins two inputs ordered on their join keys by
// advancing the input with the smaller key and pairing rows of equal keys.
// Kinds 0 inner, 1 left, 2 full. The inner input must keep `label` and
// `rewind` (OrderBy does): an outer row whose keys equal the previous
// one's pairs the labelled inner group again. The full kind also needs
// the inner input's matched marks, to return the group rows no pair
// satisfied. NULL keys never pair. No planner path builds it; EXPLAIN
// shows "MergeJoin[(%d %d) cost=%.0f,result_num=%.0f]"; no distributed form.
// Errors: 1 (level 4) when the transaction is killed.
#pragma once

#include "exec/ops/join_kind.h"
#include "exec/scan.h"
#include "types/ttype.h"
#include "types/zm_var.h"

class MergeJoin : public Scan {
 public:
  struct State {
    ZMVar *saved;        // keys of the outer row that opened the group
    ZMVar *okeys;
    ZMVar *ikeys;
    uint8_t have_outer, have_inner;
    uint8_t outer_done, inner_done;
    uint8_t outer_pending;  // the current outer row has no partner yet
    uint8_t in_group;       // pairing the current outer row with a group
    uint8_t group_end;      // the current outer row has finished its group
    uint8_t unmatched;      // full kind: returning a group's unpaired rows
  };

  Eval *cond;
  Eval *resid;
  int32_t kind;
  Scan *outer;
  Scan *inner;
  int32_t key_num;
  Eval **outer_keys;
  Eval **inner_keys;
  CmpFunc *cmps;

  MergeJoin(MemCtx *mem, int32_t tgt_num, Eval **tgts, Scan *outer, Scan *inner, int32_t key_num,
            Eval **outer_keys, Eval **inner_keys, CmpFunc *cmps, Eval *cond, Eval *resid, int32_t kind);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }
  // The plan explanation line.
  int explain(char *buf, int len) const;

 private:
  bool oscan_next(char *frame);
  bool iscan_next(char *frame);
  int key_cmp(const ZMVar *inner_keys, const ZMVar *outer_keys) const;
  int join_key_cmp(char *frame) { return key_cmp(st(frame)->ikeys, st(frame)->okeys); }
  bool okeys_chged(char *frame);
  void save_okeys(char *frame);
  bool emit(char *frame);
  void free_keys(char *frame);
};
