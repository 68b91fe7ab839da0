// The EXPLAIN readers of the operator classes built so far: which fields
// give the join type, the set-operation kind, the inputs, the table and
// index names and the filters.
#include <cstdint>

#include "catalog/table/table.h"
#include "stmt/dml/dml_explain.h"
#include "exec/ops/aggr.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/index_join.h"
#include "exec/ops/index_link.h"
#include "exec/ops/level_tree.h"
#include "exec/ops/merge_join.h"
#include "exec/ops/nest_join.h"
#include "exec/ops/order_by.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sort_group.h"
#include "exec/ops/sub_qry.h"
#include "exec/ops/window.h"
#include "exec/ops/with_qry.h"
#include "exec/ops/with_ref.h"
#include "exec/stages/ej_collector.h"
#include "exec/scan.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/remote_scan.h"
#include "exec/scan/rt_idx_scan.h"
#include "exec/scan/text_scan.h"

namespace {

// Table scans: the descriptor's name, else the ids; the row filter.
void tab_parts(const Scan *op, ExplainParts *p) {
  // The cast is unchecked: it holds because kReaders ties this reader to tags of table scans, and
  // the index readers below call it first for their own scans. A reader writes just the fields its
  // operator has, so the rest of `p` keeps what the caller put there.
  auto *t = static_cast<const TabScan *>(op);
  // The ids are filled in even when the descriptor is present. has_table tells whether a
  // descriptor was there at all, which a null name alone would not show.
  p->has_table = t->table != nullptr;
  p->table = t->table ? t->table->name : nullptr;
  p->tab_id = t->tab_id;
  // One condition is reported: with both set, `filter` wins and local_filter stays unread.
  p->scan_filter = t->filter ? t->filter : t->local_filter;
}

// The table half comes from tab_parts and the index half is added after it. The index id is set
// whether or not the index descriptor is present, so a null name still leaves an id to identify
// the index by.
void bt_idx_parts(const Scan *op, ExplainParts *p) {
  tab_parts(op, p);
  auto *b = static_cast<const BtIdxScan *>(op);
  p->has_index = b->index != nullptr;
  p->index = b->index ? b->index->index_name : nullptr;
  p->idx_id = b->idx_id;
}

// Same scheme as the B-tree reader, but with its own cast, because `index` and idx_id are read
// through RtIdxScan here.
void rt_idx_parts(const Scan *op, ExplainParts *p) {
  tab_parts(op, p);
  auto *r = static_cast<const RtIdxScan *>(op);
  p->has_index = r->index != nullptr;
  p->index = r->index ? r->index->index_name : nullptr;
  p->idx_id = r->idx_id;
}

// The condition tree stands for the index part: present in a plan made here.
void bmp_idx_parts(const Scan *op, ExplainParts *p) {
  // No index name or id is set for this scan; has_index is the single index field it reports.
  tab_parts(op, p);
  p->has_index = static_cast<const BmpIdxScan *>(op)->cond != nullptr;
}

// inputs[0] is the outer side and inputs[1] the inner, so the order of the slots carries meaning.
// `resid` takes the place of `filter` when both exist, while the join condition goes separately to
// join_filter.
void nest_join_parts(const Scan *op, ExplainParts *p) {
  auto *j = static_cast<const NestJoin *>(op);
  p->jtype = j->kind;
  p->inputs[0] = j->outer;
  p->inputs[1] = j->inner;
  p->scan_filter = j->resid ? j->resid : j->filter;
  p->join_filter = j->cond;
}

// The probe side takes the first slot and the build side the second, matching outer and inner of
// the nested loop, so code that reads `inputs` need not know which join it has.
void hash_join_parts(const Scan *op, ExplainParts *p) {
  auto *j = static_cast<const HashJoin *>(op);
  p->jtype = j->kind;
  p->inputs[0] = j->probe;
  p->inputs[1] = j->build;
  p->scan_filter = j->resid ? j->resid : j->filter;
  p->join_filter = j->cond;
}

// Kind and inputs alone are reported; both filter fields are left as the caller set them.
void merge_join_parts(const Scan *op, ExplainParts *p) {
  auto *j = static_cast<const MergeJoin *>(op);
  p->jtype = j->kind;
  p->inputs[0] = j->outer;
  p->inputs[1] = j->inner;
}

// `all` travels beside the kind as a field of its own, so a reader of the parts needs both to tell
// the operation apart. Left must stay in slot 0, since the sides of a set difference cannot be
// exchanged.
void set_oper_parts(const Scan *op, ExplainParts *p) {
  auto *s = static_cast<const SetOper *>(op);
  p->set_kind = s->kind;
  p->all = s->all;
  p->inputs[0] = s->left;
  p->inputs[1] = s->right;
}

void sub_qry_parts(const Scan *op, ExplainParts *p) {
  auto *s = static_cast<const SubQry *>(op);
  p->inputs[0] = s->child;
  p->scan_filter = s->filter;
}

// Tag 834 is shared by HashGroup and HashGrouping (ROLLUP, CUBE, sets).
void hash_group_parts(const Scan *op, ExplainParts *p) {
  // The tag cannot tell the two classes apart, so the real type is tested at run time; a static
  // cast could read `child` through the wrong class. If neither test matches, inputs[0] is left
  // untouched.
  if (auto *g = dynamic_cast<const HashGroup *>(op)) p->inputs[0] = g->child;
  else if (auto *gs = dynamic_cast<const HashGrouping *>(op)) p->inputs[0] = gs->child;
}

// The driving input comes first and the index side second, with the same choice between `resid`
// and `filter` as the other joins.
void index_join_parts(const Scan *op, ExplainParts *p) {
  auto *j = static_cast<const IndexJoin *>(op);
  p->jtype = j->kind;
  p->inputs[0] = j->driving;
  p->inputs[1] = j->index;
  p->scan_filter = j->resid ? j->resid : j->filter;
  p->join_filter = j->cond;
}

// A hash link's direction: 0 the sub-query's rows hashed, 1 the outer's.
void hash_link_parts(const Scan *op, ExplainParts *p) {
  auto *l = static_cast<const HashLink *>(op);
  // The inputs stay in outer, inner order whatever the direction is; `dir` alone records the swap.
  // A link sets neither jtype nor join_filter.
  p->dir = l->swap ? 1 : 0;
  p->inputs[0] = l->outer;
  p->inputs[1] = l->inner;
  p->scan_filter = l->resid ? l->resid : l->filter;
}

// Unlike the hash link, whose flag is turned into 0 or 1, the direction is passed on here exactly
// as the operator stores it.
void index_link_parts(const Scan *op, ExplainParts *p) {
  auto *l = static_cast<const IndexLink *>(op);
  p->dir = l->direction;
  p->inputs[0] = l->outer;
  p->inputs[1] = l->inner;
  p->scan_filter = l->resid ? l->resid : l->filter;
}

// For operators with one input and nothing else to show. It is a template because `child` is read
// through each concrete class; a new operator of this shape needs just a row in kReaders.
template <class Op>
void child_parts(const Scan *op, ExplainParts *p) {
  p->inputs[0] = static_cast<const Op *>(op)->child;
}

// Gives the name of the WITH item and no input, so the item's own plan is not reached through this
// reference.
void with_ref_parts(const Scan *op, ExplainParts *p) {
  auto *w = static_cast<const WithRef *>(op);
  p->name = w->wq ? w->wq->name : nullptr;
}

void remote_parts(const Scan *op, ExplainParts *p) { p->name = static_cast<const RemoteScan *>(op)->rt.table; }

void text_parts(const Scan *op, ExplainParts *p) { p->name = static_cast<const TextScan *>(op)->tab.name; }

// Pairs each tag with its reader. The static casts above rest on this table: a tag listed with the
// reader of another class would read memory through the wrong type. T_BtUniScan uses the plain
// table reader, so it reports no index.
const struct {
  int32_t tag;
  ExplainPartsFn fn;
} kReaders[] = {
    {T_HashScan, tab_parts},
    {T_SeqScan, tab_parts},
    {T_BtIdxScan, bt_idx_parts},
    {T_BtUniScan, tab_parts},
    {T_RtIdxScan, rt_idx_parts},
    {T_BmpIdxScan, bmp_idx_parts},
    {T_TidScan, tab_parts},
    {T_IotSeqScan, tab_parts},
    {T_IotIdxScan, tab_parts},
    {T_WithRef, with_ref_parts},
    {T_NestJoin, nest_join_parts},
    {T_HashJoin, hash_join_parts},
    {T_IndexJoin, index_join_parts},
    {T_MergeJoin, merge_join_parts},
    {T_HashLink, hash_link_parts},
    {T_IndexLink, index_link_parts},
    {T_SetOper, set_oper_parts},
    {T_SubQry, sub_qry_parts},
    {T_EjCollector, child_parts<EjCollector>},
    {T_SortGroup, child_parts<SortGroup>},
    {T_HashGroup, hash_group_parts},
    {T_Aggr, child_parts<Aggr>},
    {T_OrderBy, child_parts<OrderBy>},
    {T_Distinct, child_parts<Distinct>},
    {T_RemoteScan, remote_parts},
    {T_TextScan, text_parts},
    {T_Window, child_parts<Window>},
    {T_LevelTree, child_parts<LevelTree>},
};

}  // namespace

void explain_set_builtin_parts(int32_t tag, ExplainPartsFn fn);

// Called once, before the first reader is read or set (dml_explain.cpp).
void explain_reg_builtin_parts() {
  // Registers the rows one at a time in table order.
  for (const auto &r : kReaders) explain_set_builtin_parts(r.tag, r.fn);
}
