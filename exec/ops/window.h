// Window (845): the window functions of a query block (ROW_NUMBER, RANK,
// DENSE_RANK, NTILE, LEAD, LAG, FIRST_VALUE, LAST_VALUE and the built-in
// aggregates with OVER). Functions sharing PARTITION BY and ORDER BY form
// one group (`WindGrp`); frames and values are wind_frame.h's.
//
// Every child row becomes one row image: column 0 its arrival number
// (INTEGER), then each group's key expressions (P partition keys, O order
// keys, one argument per function that has one), then the pass-through
// values. Each group in turn sorts those images (exec/sort.h, so large
// inputs spill) by its keys and then the arrival number, so equal keys keep
// their arrival order; it walks them one partition at a time and appends
// its function values to each image. Only one partition is held in memory,
// in SGA work memory bounded by `max_hash_mem` (error 1040 when one
// partition does not fit). Partitions, peers and ranks are split with the
// keys' compare functions, as the sort orders them.
//
// Output: with one group the rows come in its sort order, computed one at a
// time in next(); with several, the last group's images are sorted back by
// arrival number and come in the child's order. Output value i is function
// i (groups in order, functions in order) and then the pass-through values;
// values over 8 bytes are referenced in place, valid until the next next().
//
// Frame state after the common head: `Window::State`. Lifecycle: init ->
// begin (drains and stops the child, sorts) -> next ... -> stop (frees the
// sorts and the work memory; safe after a failed begin) -> clean. A begin
// after stop or after an exhausted pass computes again from a new pass.
//
// Errors: 1040 (a partition over the work memory), the sort's 270, 1040
// and 62, the frame errors of wind_frame.h, 1 (level 4) when killed.
#pragma once

#include <cstdint>

#include "exec/ops/agg_slot.h"
#include "exec/scan.h"
#include "exec/sort.h"
#include "runtime/sga.h"
#include "types/zm_var.h"

struct Aggre;

// Function kinds.
enum : int32_t {
  WF_ROW_NUMBER = 1,
  WF_RANK = 2,
  WF_DENSE_RANK = 3,
  WF_NTILE = 4,
  WF_LEAD = 5,
  WF_LAG = 6,
  WF_FIRST_VALUE = 7,
  WF_LAST_VALUE = 8,
  WF_AGGR = 9,
};

// Frame flag bits (from the frame clause; 0 without one).
enum : uint32_t {
  WFR_RANGE = 0x2,
  WFR_ROWS = 0x4,
  WFR_BETWEEN = 0x10,
  WFR_S_UNB_PREC = 0x20,
  WFR_E_UNB_PREC = 0x40,
  WFR_S_UNB_FOLL = 0x80,
  WFR_E_UNB_FOLL = 0x100,
  WFR_S_CURRENT = 0x200,
  WFR_E_CURRENT = 0x400,
  WFR_S_PREC = 0x800,
  WFR_E_PREC = 0x1000,
  WFR_S_FOLL = 0x2000,
  WFR_E_FOLL = 0x4000,
};
inline constexpr int32_t WF_UNBOUNDED_START = -2147483647;  // 0x80000001
inline constexpr int32_t WF_UNBOUNDED_END = 2147483647;

// One window function. Columns count in the group's own numbering: the
// group's first key expression is column 1.
struct WindFun {
  int32_t arg_col;        // argument column; 0 none
  int32_t first_order_col;  // P + 1
  int32_t kind;           // WF_*
  int32_t aggr_no;        // kind 9: 1-based place in buildin_aggrs
  int32_t start_off;      // ROWS start: n PRECEDING, -n FOLLOWING, WF_UNBOUNDED_START
  int32_t end_off;        // ROWS end: n FOLLOWING, -n PRECEDING, WF_UNBOUNDED_END
  uint8_t peer;           // the frame's end reaches the current row's last peer
  int32_t offset;         // LEAD/LAG distance, at least 1
  int32_t ntile;          // NTILE bucket count, at least 1
  ZMVar def_val;          // LEAD/LAG default (NULL when none), shared read-only
  Eval *bound1;           // start bound (RANGE over a descending key: the end)
  Eval *bound2;           // end bound (RANGE over a descending key: the start)
  uint8_t distinct;
  uint8_t spare[2];
  uint32_t frame_flags;   // WFR_*
};

struct WindGrp {
  Eval **keys;            // P partition, O order, then the arguments
  CmpItem *cmp;           // P + O items; col_no in the group's numbering
  WindFun *funs;
  int32_t key_num;        // entries of keys
  int32_t fun_num;
  int32_t parti_num;      // P
  int32_t order_num;      // P + O
  // Set by the Window: the image column of the group's column 0, and the
  // sort order (the items in image columns, then the arrival number).
  int32_t base;
  CmpItem *sort_keys;
};

class Window : public Scan {
 public:
  // The run-time workspace of one function within a partition.
  struct FunWksp {
    int32_t first, last;        // frame; -1, -1 after a partition reset
    int32_t held_first, held_last;  // rows stepped into the live state
    int32_t run;                // ranking functions' running value
    uint8_t has_run;
    uint8_t changed;
    uint8_t live;               // the aggregate state is unfinished
    const Aggre *ag;
    AggSlot slot;               // live state (and DISTINCT/MEDIAN sort)
    alignas(8) uint8_t scratch[100];  // finished copy of the live state
  };
  struct State {
    Sort *sort;                 // images of the group being computed
    Sort *out;                  // several groups: images by arrival number
    SGACtl work;                // the current partition's images
    uint8_t work_ready;
    uint8_t sort_done;          // `sort` has no row left
    uint8_t computed;           // begin ran; stop resets
    const uint8_t **rows;       // the partition's images
    uint32_t row_cap;
    int32_t row_num;
    int64_t part_bytes;
    uint8_t *carry;             // first image of the next partition
    uint32_t carry_cap;
    int32_t carry_len;          // -1 none
    int32_t pos;                // one group: next row of the partition
    int64_t row_count;
    ZMVar *vals;                // image cells
    int32_t val_cap;
    ZMVar *res;                 // one per function of the group
    FunWksp *wk;
    int32_t wk_num;
  };

  Scan *child;
  int32_t pass_num = 0;
  int32_t grp_num = 0;
  Eval **pass = nullptr;
  WindGrp *grps = nullptr;
  int32_t img_cols = 0;        // columns of a gathered image
  CmpItem *arrival = nullptr;  // the arrival-number order

  // Targets are set from the groups: functions, then pass-through values.
  Window(MemCtx *mem, Scan *child, Eval **pass, int32_t pass_num, WindGrp *grps,
         int32_t grp_num, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // One window stage on the first PE of `dests` (this node's first when
  // none), fed by the child's stages with distribution kind 6.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  void gather(char *frame);
  void compute_group(char *frame, int g, Sort *to);
  bool load_partition(char *frame, const WindGrp &grp);
  void compute_row(char *frame, const WindGrp &grp, int32_t r);
  void keep_row(char *frame, const uint8_t *row, int len);
  ZMVar *cells_of(char *frame, int32_t n);
  int32_t fun_total() const;
  void release_work(char *frame);
};
