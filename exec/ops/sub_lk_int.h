// Internal to the sub-query link (sub_lk.cpp evaluates, sub_lk_prep.cpp
// prepares): the frame state, the row-context guard and the comparison
// helpers both halves use.
#pragma once

#include <cstdint>

// A scalar or single-row sub-query that gives a second row.
inline constexpr int E_SECOND_ROW = 960;
// Buckets of the mode-8 memo.
inline constexpr uint32_t SUBLK_MEMO_BUCKETS = 10000;

#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/hash_row.h"
#include "exec/ops/sub_lk.h"
#include "runtime/sga.h"

struct SubLkState {
  HashRow *null_rows;      // rows with a NULL in a compared (mode 6, 7: key) column
  const uint8_t *kept;     // the kept row; mode 7 the candidate under test
  SGACtl sga;              // hash rows beyond the first 2,000
  LinkMem *small;          // the first 2,000 hash rows
  HashRow **buckets;       // null: no hash table
  uint32_t bucket_num;
  int32_t decided;         // 1 TRUE, -1 FALSE, 0 not decided
  uint8_t prepared;
  uint8_t sga_ready;
  uint8_t any_rows;        // the prepared sub-query gave a row
  ZMVar *lvals;            // outer expressions' values (cmp_num)
  ZMVar *tvals;            // targets over the sub-query's row (target_num)
  ZMVar *kvals;            // key values (key_num)
  HashRow **memo;          // mode 8: outer values that found a row
};

inline SubLkState *sublk_state(const SubLk *l, char *frame) { return (SubLkState *)(frame + l->state_off); }

// Saves the row context the enclosing operator published and puts it back
// however the sub-query run ends: the sub-query's scans publish their own
// rows there.
class SubLkRowCtx {
 public:
  SubLkRowCtx() : ex_(exec_thd()), saved_(*ex_) {}
  ~SubLkRowCtx() {
    ex_->cur_row = saved_.cur_row;
    ex_->in_row1 = saved_.in_row1;
    ex_->in_row2 = saved_.in_row2;
    ex_->idx_key = saved_.idx_key;
    ex_->cur_rec = saved_.cur_rec;
    ex_->sublk_row = saved_.sublk_row;
    ex_->row_pos = saved_.row_pos;
    ex_->row_ver = saved_.row_ver;
    ex_->rec_id = saved_.rec_id;
  }
  SubLkRowCtx(const SubLkRowCtx &) = delete;
  SubLkRowCtx &operator=(const SubLkRowCtx &) = delete;

 private:
  ExecThd *ex_;
  ExecThd saved_;
};

// Scratch cells, made once per frame in the current memory context.
void sublk_cells(SubLk *l, SubLkState *s);
// The outer expressions into lvals; true when one of them is NULL.
bool sublk_eval_lefts(SubLk *l, SubLkState *s, char *frame);
// The targets over the sub-query's current row into tvals; true when one
// of the first `n` is NULL.
bool sublk_eval_targets(SubLk *l, SubLkState *s, char *frame, int n);
// Outer values against the sub-query's current row (tvals) or a stored
// row image, by the link's comparison: SLK_TRUE, SLK_FALSE, SLK_UNKNOWN.
int sublink_test(SubLk *l, SubLkState *s);
int sublink_test1(SubLk *l, SubLkState *s, const uint8_t *row);
// One value pair by routine `f` (bytes when the type has none).
int sublk_cmp(CmpFunc f, const void *a, int la, const void *b, int lb);
// How a key column of the hashed modes hashes (hash_key_cell): NUMERIC and
// float keys by value, as the comparators find 1.5 and 1.50, or -0.0 and
// 0.0, equal.
inline uint8_t sublk_num_key(const Eval *e) { return e ? key_kind_of(e->type) : KEY_BYTES; }
// A row image of `n` cells in the current memory context.
uint8_t *sublk_image(ZMVar *cells, int n);
// Builds the prepared result of an uncorrelated or decorrelated link.
void sublk_prepare(SubLk *l, char *frame);
