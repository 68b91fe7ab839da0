// SELECT planning: WITH items and pull-up rewrites, the path and operator
// tree of the block (path_and_plan, with the parallel wrapping), result
// columns, LIMIT/OFFSET and SELECT ... INTO a table; and the snapshot form
// SELECT FOR SNAPSHOT over one table.
#include <algorithm>

#include "exec/expr/eval.h"
#include "exec/ops/aggr.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/level_tree.h"
#include "exec/ops/order_by.h"
#include "exec/ops/sort_group.h"
#include "exec/ops/sub_qry.h"
#include "exec/ops/window.h"
#include "exec/scan.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "storage/txn/trans.h"

namespace {

constexpr int E_SNAP_ONE_SOURCE = 661;
constexpr int E_SNAP_NOT_TABLE = 662;
constexpr int32_t MAX_PARALLEL = 1024;
constexpr int32_t LINK_SCALAR = 7;

void *block_path(Query *q) {
  if (!q->path) q->path = q->setop ? g_plan_door.path_setop(q) : g_plan_door.path_one_qry(q);
  return q->path;
}

Query *with_query(Relation *item) {
  return item && item->tag == T_RSubQry ? ((RSubQry *)item)->query : nullptr;
}

// WITH items: degree of the main query, rewrites, path cached.
void prepare_withs(Query *q) {
  for (List *c = q->with_list; c; c = c->next) {
    Query *sub = with_query((Relation *)lfirst(c));
    if (!sub) continue;
    sub->parallel = q->parallel;
    g_plan_door.pullup_subqry(sub, 1);
    g_plan_door.pullup_sublinks(sub);
    block_path(sub);
  }
}

// Whether the block must run as one plain tree.
bool needs_plain(Query *q) {
  if (!g_plan_door.new_ej_collector) return true;
  if (q->parallel <= 1 && !auto_use_eje.load(std::memory_order_relaxed)) return true;
  if (q->serial_only || q->with_list || auto_eje_cast.load(std::memory_order_relaxed) == -1) return true;
  // A block that reads an outer row's values (in a join condition, a
  // filter, a grouping, a link of its own) runs in that row's plan: no
  // stage has the row, and a shipped reference would read its own input.
  if (q->outer && g_plan_door.check_above_depend(q, q->outer) > 0) return true;
  for (List *c = q->sublinks; c; c = c->next) {
    auto *s = (ExprSubLink *)lfirst(c);
    if (s->link_kind != LINK_SCALAR) return true;
    if (s->sub && g_plan_door.check_above_depend(s->sub, q) > 0) return true;
  }
  return false;
}

// The operator that numbers a block's rows for ROWNUM: a sub-query with
// no targets and no counts of its own, kept on this node.
bool numbers_rows(const Scan *s) {
  if (s->tag != T_SubQry) return false;
  auto *sq = static_cast<const SubQry *>(s);
  return sq->local && sq->child && sq->target_num == 0 && sq->limit < 0 && sq->skip == 0;
}

// The input slot of an operator with one input, or null.
Scan **one_input(Scan *s) {
  switch (s->tag) {
    case T_SubQry: return &static_cast<SubQry *>(s)->child;
    case T_Aggr: return &static_cast<Aggr *>(s)->child;
    case T_OrderBy: return &static_cast<OrderBy *>(s)->child;
    case T_Distinct: return &static_cast<Distinct *>(s)->child;
    case T_SortGroup: return &static_cast<SortGroup *>(s)->child;
    case T_Window: return &static_cast<Window *>(s)->child;
    case T_LevelTree: return &static_cast<LevelTree *>(s)->child;
    case T_HashGroup:
      // GROUP BY and grouping sets share the tag.
      if (auto *g = dynamic_cast<HashGroup *>(s)) return &g->child;
      if (auto *gs = dynamic_cast<HashGrouping *>(s)) return &gs->child;
      return nullptr;
    default: return nullptr;
  }
}

// The lowest ROWNUM numbering on the chain of one-input operators from
// the root, or null.
SubQry *lowest_numbering(Scan *root) {
  SubQry *found = nullptr;
  for (Scan *s = root; s;) {
    if (numbers_rows(s)) found = static_cast<SubQry *>(s);
    Scan **in = one_input(s);
    s = in ? *in : nullptr;
  }
  return found;
}

// ROWNUM numbers rows in the order they are delivered, and its bound ends
// the read: the numbering and what lies above it stay on this node, over
// a collector that runs the numbering's input. The collector fills its
// child's cells, the columns the numbering and everything above it read,
// so it needs no targets of its own. Only a table's full scan goes below:
// the query asks no order of it, and its stages keep each store's row
// order. Another input's order is the query's (a sorted sub-query) or its
// operator's (a join, a grouping), which stages would change, numbering
// other rows. Null: the numbering's input does not go below.
Scan *wrap_below_numbering(MemCtx *ctx, Query *q, SubQry *num) {
  if (num->child->tag != T_SeqScan || num->child->input_side > 1) return nullptr;
  Scan *coll = g_plan_door.new_ej_collector(ctx, num->child, nullptr, 0);
  if (!coll) return nullptr;
  // A FROM sub-query's operators carry no degree of their own.
  coll->parallel = (uint16_t)q->parallel;
  num->child = coll;
  return coll;
}

// The collector over the tree; every later compilation of target i reads
// column i of the collector's rows.
Scan *wrap_parallel(MemCtx *ctx, Query *q, Scan *tree) {
  if (SubQry *num = lowest_numbering(tree))
    if (wrap_below_numbering(ctx, q, num)) return tree;
  int32_t n = 0;
  Eval **outs = plan_expr_list(ctx, q->targets, &n);
  Scan *coll = g_plan_door.new_ej_collector(ctx, tree, outs, n);
  if (!coll) return tree;  // a tree no collector can take yet stays plain
  int i = 0;
  for (List *c = q->targets; c; c = c->next, ++i) {
    auto *e = (Expr *)lfirst(c);
    e->eval = make_scan_data(ctx, coll, i, tid_of_expr(e));
  }
  return coll;
}

// The statement's own SELECT: its node limits the rows it delivers, so
// while the block is planned its tree must not (plan_query builds the
// LIMIT/OFFSET stage of every other block). A top-N sort still takes the
// LIMIT count as its ties limit. The counts are put back however planning
// ends.
class NodeLimits {
 public:
  explicit NodeLimits(Query *q) : q_(q), limit_(q->limit), offset_(q->offset) {
    if (!q->top_n) q->limit = -1;
    q->offset = 0;
  }
  ~NodeLimits() {
    if (!q_->top_n) q_->limit = limit_;
    q_->offset = offset_;
  }
  NodeLimits(const NodeLimits &) = delete;
  NodeLimits &operator=(const NodeLimits &) = delete;
  // What the node applies: a top-N sort leaves LIMIT -1 once it took it.
  int32_t limit() const { return q_->top_n ? q_->limit : limit_; }
  int32_t offset() const { return offset_; }

 private:
  Query *q_;
  int32_t limit_, offset_;
};

SelectNode *new_select_node(MemCtx *ctx) {
  auto *n = (SelectNode *)mcNewNode(ctx, sizeof(SelectNode), T_SelectNode);
  n->mem = plan_new_mem(ctx);
  return n;
}

SelectNode *plan_select_body(MemCtx *ctx, Query *q, bool pullup) {
  prepare_withs(q);
  if (pullup) {
    g_plan_door.pullup_subqry(q, 1);
    g_plan_door.pullup_sublinks(q);
  }
  if (q->snapshot_sync) return plan_select_for_snapshot(ctx, q);
  SelectNode *n = new_select_node(ctx);
  PlanFrame frame(n);
  for (List *c = q->with_list; c; c = c->next)
    n->withs = mc_lappend(ctx, n->withs, g_plan_door.plan_with_item(ctx, q, (Relation *)lfirst(c)));
  {
    NodeLimits counts(q);
    n->root = path_and_plan(n->mem, q, true);
    n->limit = counts.limit();
    n->skip = counts.offset();
  }
  n->targets = plan_targets(n->mem, q->targets, &n->target_num);
  if (q->into_table) {
    n->into_table = mc_strdup(ctx, q->into_table);
    n->into_opt = q->into_opt;
  }
  frame.finish(n);
  return n;
}

}  // namespace

SelectNode *plan_select(MemCtx *ctx, Query *q) { return plan_select_body(ctx, q, true); }

SelectNode *plan_select_no_pullup(MemCtx *ctx, Query *q) { return plan_select_body(ctx, q, false); }

SelectNode *plan_select_for_snapshot(MemCtx *ctx, Query *q) {
  if (length(q->from) != 1) zm_raise(ERROR, E_SNAP_ONE_SOURCE);
  auto *r = (Relation *)lfirst(q->from);
  if (r->tag != T_RTable) zm_raise(ERROR, E_SNAP_NOT_TABLE);
  SelectNode *n = new_select_node(ctx);
  n->snapshot = 1;
  PlanFrame frame(n);
  Expr *where = q->where ? g_plan_door.simplify_where_clause(q->where) : nullptr;
  Eval *cond = plan_expr(n->mem, where);
  // The window ends at the oldest open transaction: every writer below it
  // has ended, so no change inside the window can still appear.
  const uint64_t ctl[3] = {(uint64_t)(uintptr_t)q->snapshot_words[0], min_act_trans_id.load(std::memory_order_acquire),
                           (uint64_t)(uintptr_t)q->snapshot_words[2]};
  n->root = g_plan_door.new_sync_scan(n->mem, ((RTable *)r)->table, ctl);
  // The WHERE clause filters the snapshot's rows like any other scan's.
  if (cond) n->root->filter = n->root->filter ? make_bool_and(n->mem, n->root->filter, cond) : cond;
  n->targets = plan_targets(n->mem, q->targets, &n->target_num);
  n->limit = q->limit;
  n->skip = q->offset;
  n->snapshot_val = q->snapshot_val;
  frame.finish(n);
  return n;
}

// A block without a path (no FROM list) is one row of targets, which its
// LIMIT or OFFSET may take away.
static Scan *no_path_block(MemCtx *ctx, Query *q, uint16_t &step, uint8_t side) {
  return plan_needs_limit(q) ? plan_limit(ctx, q, nullptr, step, side) : nullptr;
}

Scan *path_and_plan(MemCtx *ctx, Query *q, bool parallel) {
  void *path = block_path(q);
  uint16_t &step = exec_thd()->step_no;
  if (!path) return no_path_block(ctx, q, step, 1);
  if (!parallel || needs_plain(q)) return g_plan_door.plan_query(ctx, q, path, step, 1, false);
  if (q->parallel >= 2) {
    q->parallel = std::min(q->parallel, MAX_PARALLEL);
    Scan *tree = g_plan_door.plan_query(ctx, q, path, step, 1, false);
    return wrap_parallel(ctx, q, tree);
  }
  q->parallel = std::min(auto_eje_parallel.load(std::memory_order_relaxed), MAX_PARALLEL);
  Scan *tree = g_plan_door.plan_query(ctx, q, path, step, 1, false);
  if (tree->est_cost < (double)auto_eje_cast.load(std::memory_order_relaxed)) return tree;
  return wrap_parallel(ctx, q, tree);
}

Scan *path_and_plan(MemCtx *ctx, Query *q, uint16_t &step, uint8_t side) {
  void *path = block_path(q);
  if (!path) return no_path_block(ctx, q, step, side);
  return g_plan_door.plan_query(ctx, q, path, step, side, false);
}

bool check_use_rownum(Query *q) {
  if (q->rownum_used) return true;
  for (List *c = q->from; c; c = c->next) {
    auto *r = (Relation *)lfirst(c);
    if (r->tag == T_RSubQry && ((RSubQry *)r)->query && check_use_rownum(((RSubQry *)r)->query)) return true;
  }
  return false;
}
