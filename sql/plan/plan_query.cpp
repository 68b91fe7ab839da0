// plan_query: the operator stack of one query block over the tree of its
// FROM part. Stages in order: the ROWNUM sub-query, the hierarchy,
// grouping or aggregation, windows, ORDER BY, DISTINCT, LIMIT/OFFSET. The
// last is built for every block but a statement's own SELECT, whose node
// limits the rows it delivers (plan_select clears the counts it takes
// over while it plans the block). Each stage is its
// own function; it clears its bits of the stack mask, and the operator it
// builds feeds input 1 of the stage above it, or the caller's input when
// nothing is left above.
#include "base/err.h"
#include "base/setup.h"
#include "exec/scan.h"
#include "exec/ops/order_by.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/bt_idx_scan.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_door.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_window.h"
#include "sql/plan/plan_link.h"
#include "sql/plan/plan_ltree.h"

namespace {

// Stages a block needs above its FROM tree.
enum : uint32_t {
  STAGE_ROWNUM = 1,
  STAGE_CONNECT = 2,
  STAGE_AGGR = 4,
  STAGE_GROUP = 8,
  STAGE_WINDOW = 16,
  STAGE_ORDER = 32,
  STAGE_DISTINCT = 64,
  STAGE_LIMIT = 128,
};

uint32_t stages_of(const Query *q) {
  uint32_t b = 0;
  if (q->rownum_used) b |= STAGE_ROWNUM;
  if (q->connect_by) b |= STAGE_CONNECT;
  if (q->aggrs) b |= STAGE_AGGR;
  if (q->group_exprs) b |= STAGE_GROUP;
  if (q->windows) b |= STAGE_WINDOW;
  if (q->order_by) b |= STAGE_ORDER;
  if (q->distinct) b |= STAGE_DISTINCT;
  if (plan_needs_limit(q)) b |= STAGE_LIMIT;
  return b;
}

void set_degree(Scan *s, const Query *q) { s->parallel = (uint16_t)q->parallel; }

// The input side of a stage's operator once its bits are cleared.
uint8_t side_of(uint32_t b, uint8_t input) { return b ? 1 : input; }

Scan *stage_window(MemCtx *ctx, Query *q, Scan *below, uint16_t &step, uint8_t side) {
  return plan_window_stage(ctx, q, below, step, side);
}

// ---- Stages built here -----------------------------------------------------

// GROUP BY: HashGrouping for a grouping clause, SortGroup when an
// aggregate needs sorted values, else HashGroup. SortGroup's key order may
// extend the ORDER BY list, which the sort stage then takes.
Scan *stage_group(MemCtx *ctx, Query *q, const Path *path, Scan *cur, uint16_t &step, uint32_t &b,
                  uint8_t input) {
  double rate = compute_group_rate(q->group_exprs);
  double groups = rate > 0 ? 1 / rate : path->rows;
  if (path->rows < groups) groups = path->rows;
  bool sorted = aggr_have_sort(q);
  // HashGrouping cannot merge DISTINCT states across sets; a clause of
  // plain items is one set, which SortGroup groups.
  if (q->grouping && !(sorted && plan_grouping_one_set(q))) {
    Scan *op = plan_hash_grping(ctx, q, cur, groups, step, side_of(b, input));
    ++step;
    return op;
  }
  if (q->grouping) plan_grouping_zero(ctx, q);
  if (sorted) {
    List *keys = plan_sort_group_keys(q);
    if (q->order_by) b |= STAGE_ORDER;
    return plan_sort_group(ctx, q, cur, keys, groups, step, side_of(b, input));
  }
  return plan_hash_group(ctx, q, cur, groups, step, side_of(b, input));
}

// ORDER BY, and DISTINCT with it. A B-tree scan that delivers its rows in
// the ORDER BY order already (its keep-order flag, set only under
// use_index_order) needs no sort unless DISTINCT must drop duplicates or
// a top-N sort must compare ties.
Scan *stage_order(MemCtx *ctx, Query *q, Scan *cur, uint16_t &step, uint8_t input) {
  if (use_index_order.load(std::memory_order_relaxed) && !q->distinct && !q->top_n && cur->tag == T_BtIdxScan &&
      static_cast<BtIdxScan *>(cur)->keep_order) {
    cur->input_side = input;
    q->order_by = nullptr;
    return cur;
  }
  Scan *op = plan_sort(ctx, q, cur, step, input);
  ++step;
  return op;
}

}  // namespace

Scan *plan_query(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input, bool sub) {
  uint32_t b = stages_of(q);
  if (sub && (b == 0 || b == STAGE_ROWNUM)) {
    // The ROWNUM stage of a FROM sub-query is its SubQry's.
    Scan *base = plan_path(ctx, q, path, step, input);
    if (!base) zm_raise(ERROR, ERR_NO_SUPPORT);
    q->scan = base;
    set_degree(base, q);
    return base;
  }
  Scan *cur = plan_path(ctx, q, path, step, side_of(b, input));
  if (!cur) zm_raise(ERROR, ERR_NO_SUPPORT);
  set_degree(cur, q);
  q->scan = cur;
  if (b & STAGE_ROWNUM) {
    b &= ~STAGE_ROWNUM;
    cur = plan_rownum(ctx, q, cur, step, side_of(b, input));
    set_degree(cur, q);
  }
  if (b & STAGE_CONNECT) {
    b &= ~STAGE_CONNECT;
    // ORDER SIBLINGS BY belongs to the tree: no sort follows.
    if (plan_has_siblings(q)) b &= ~STAGE_ORDER;
    cur = plan_level_tree(ctx, q, cur, step, side_of(b, input));
    set_degree(cur, q);
  }
  if (b & STAGE_GROUP) {
    b &= ~(STAGE_AGGR | STAGE_GROUP);
    cur = stage_group(ctx, q, path, cur, step, b, input);
    set_degree(cur, q);
  } else if (b & STAGE_AGGR) {
    b &= ~(STAGE_AGGR | STAGE_GROUP);
    cur = plan_aggr(ctx, q, cur, step, side_of(b, input));
    set_degree(cur, q);
  }
  if (b & STAGE_WINDOW) {
    b &= ~STAGE_WINDOW;
    cur = stage_window(ctx, q, cur, step, side_of(b, input));
    set_degree(cur, q);
  }
  if (b & STAGE_ORDER) {
    // The sort takes DISTINCT as well.
    b &= ~(STAGE_ORDER | STAGE_DISTINCT);
    cur = stage_order(ctx, q, cur, step, side_of(b, input));
    set_degree(cur, q);
  } else if (b & STAGE_DISTINCT) {
    b &= ~STAGE_DISTINCT;
    cur = plan_distinct(ctx, q, cur, step, side_of(b, input));
    set_degree(cur, q);
  }
  if (b & STAGE_LIMIT) {
    cur = plan_limit(ctx, q, cur, step, input);
    set_degree(cur, q);
  }
  return cur;
}

bool plan_needs_limit(const Query *q) { return (q->limit >= 0 && !q->top_n) || q->offset > 0; }

// A SubQry passing its input's rows through (the block's targets still
// read the operators below) within the counts. It stays on this node: a
// limit holds for the block's rows as a whole.
Scan *plan_limit(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input) {
  uint16_t s = ++step;
  auto *sq = new (ctx) SubQry(ctx, child, 0, nullptr, nullptr, nullptr, s, input);
  sq->local = 1;
  sq->skip = q->offset > 0 ? q->offset : 0;
  sq->limit = q->top_n ? -1 : q->limit;
  double rows = (child ? child->est_rows : 1) - (double)sq->skip;
  if (rows < 0) rows = 0;
  if (sq->limit >= 0 && rows > (double)sq->limit) rows = (double)sq->limit;
  sq->est_rows = rows;
  return sq;
}

void plan_build_seam_defaults(PlanDoor &d) {
  d.plan_query = [](MemCtx *ctx, Query *q, void *path, uint16_t &step, uint8_t side, bool sub) {
    return plan_query(ctx, q, (Path *)path, step, side, sub);
  };
}
