// Plan table locks and counted holds (plan_lock.h).
#include "stmt/dml/plan_lock.h"

#include "base/thd.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "sql/plan/plan_node.h"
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
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/ops/window.h"
#include "exec/ops/with_qry.h"
#include "exec/stages/ej_collector.h"
#include "exec/exec_doors.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"

namespace {

enum LockStep { STEP_LOCK, STEP_INC, STEP_DEC };


// One table: its global lock when the plan holds its Table, else the
// session's temporary table of those ids (never locked, counted by use).
void lock_id_step(uint64_t lid, LockStep step) {
  switch (step) {
    case STEP_LOCK: glock(lid, LOCK_IX, -1); break;
    case STEP_INC: inc_lock_ref(lid); break;
    case STEP_DEC: dec_lock_ref(lid); break;
  }
}

void lock_table_step(Table *tab, int32_t db, int32_t id, LockStep step) {
  if (tab) return lock_id_step(tab_lock_id(tab->db_id, tab->obj_id), step);
  if (step == STEP_LOCK) return;
  Table *tmp = temp_list_find(db, id);
  if (!tmp) return;
  tmp->use_count += step == STEP_INC ? 1 : -1;
}

bool lock_is_tab_scan(int32_t tag) {
  switch (tag) {
    case T_SeqScan: case T_BtIdxScan: case T_BtUniScan: case T_RtIdxScan: case T_TidScan:
    case T_FtIdxScan: case T_IotSeqScan: case T_IotIdxScan: case T_BmpIdxScan:
      return true;
    default:
      return false;
  }
}

// The single input of tag 834, shared by HashGroup and HashGrouping.
Scan *lock_hash_group_child(Scan *s) {
  if (auto *g = dynamic_cast<HashGroup *>(s)) return g->child;
  if (auto *gs = dynamic_cast<HashGrouping *>(s)) return gs->child;
  return nullptr;
}

// Walks the tree from `s`: a table scan ends the walk with its table
// step; two-input operators walk one input whole and go on with the
// other; one-input operators go on with it; anything else ends it.
void lock_walk(Scan *s, LockStep step) {
  while (s) {
    if (lock_is_tab_scan(s->tag)) {
      auto *t = static_cast<TabScan *>(s);
      return lock_table_step(t->table, t->db_id, t->tab_id, step);
    }
    switch (s->tag) {
      // Joins: the second input first.
      case T_NestJoin: {
        auto *j = static_cast<NestJoin *>(s);
        lock_walk(j->inner, step);
        s = j->outer;
        break;
      }
      case T_HashJoin: {
        auto *j = static_cast<HashJoin *>(s);
        lock_walk(j->build, step);
        s = j->probe;
        break;
      }
      case T_IndexJoin: {
        auto *j = static_cast<IndexJoin *>(s);
        lock_walk(j->driving, step);
        s = j->index;
        break;
      }
      case T_MergeJoin: {
        auto *j = static_cast<MergeJoin *>(s);
        lock_walk(j->inner, step);
        s = j->outer;
        break;
      }
      // Set operations and links: the first input first.
      case T_SetOper: {
        auto *o = static_cast<SetOper *>(s);
        lock_walk(o->left, step);
        s = o->right;
        break;
      }
      case T_HashLink: {
        auto *l = static_cast<HashLink *>(s);
        lock_walk(l->outer, step);
        s = l->inner;
        break;
      }
      case T_IndexLink: {
        auto *l = static_cast<IndexLink *>(s);
        lock_walk(l->outer, step);
        s = l->inner;
        break;
      }
      case T_SubQry: s = static_cast<SubQry *>(s)->child; break;
      case T_EjCollector: s = static_cast<EjCollector *>(s)->child; break;
      case T_SortGroup: s = static_cast<SortGroup *>(s)->child; break;
      case T_HashGroup: s = lock_hash_group_child(s); break;
      case T_Aggr: s = static_cast<Aggr *>(s)->child; break;
      case T_OrderBy: s = static_cast<OrderBy *>(s)->child; break;
      case T_Distinct: s = static_cast<Distinct *>(s)->child; break;
      case T_LevelTree: s = static_cast<LevelTree *>(s)->child; break;
      case T_Window: s = static_cast<Window *>(s)->child; break;
      default: return;
    }
  }
}

// The stored functions the plan calls: IS as a call takes it, and the
// counted hold, so that DROP or RECOMPILE of one waits for the plan.
void lock_routines(DMLNode *plan, LockStep step) {
  if (!plan->routines || !exec_doors().routine_lock_id) return;
  for (PlanCell *c = plan_cells(plan->routines); c; c = c->next) {
    uint64_t lid = exec_doors().routine_lock_id(c->ptr);
    if (lid == 0) continue;
    switch (step) {
      case STEP_LOCK: glock(lid, LOCK_IS, -1); break;
      case STEP_INC: inc_lock_ref(lid); break;
      case STEP_DEC: dec_lock_ref(lid); break;
    }
  }
}

// Tables a COUNT(*) answers from without a scan: known by ids alone, a
// session's temporary table or else the table's global lock.
void lock_counted(DMLNode *plan, LockStep step) {
  for (PlanCell *c = plan_cells(plan->counted); c; c = c->next) {
    auto *cs = (const EvCountStar *)c->ptr;
    if (temp_list_find(cs->db_id, cs->tab_id)) lock_table_step(nullptr, cs->db_id, cs->tab_id, step);
    else lock_id_step(tab_lock_id(cs->db_id, cs->tab_id), step);
  }
}

void lock_plan_walk(DMLNode *plan, LockStep step) {
  switch (plan->tag) {
    case PLAN_INSERT: {
      auto *p = static_cast<InsertNode *>(plan);
      lock_table_step(p->table, p->db_id, p->tab_id, step);
      break;
    }
    case PLAN_DELETE: {
      auto *p = static_cast<DeleteNode *>(plan);
      lock_table_step(p->table, p->db_id, p->tab_id, step);
      break;
    }
    case PLAN_MERGE: {
      auto *p = static_cast<MergeIntoNode *>(plan);
      lock_table_step(p->table, p->db_id, p->tab_id, step);
      break;
    }
    case PLAN_UPDATE:
      for (PlanCell *c = plan_cells(static_cast<UpdateNode *>(plan)->upd_targets); c; c = c->next) {
        auto *t = (UpdTarget *)c->ptr;
        // A view target has no table to hold.
        if (t->table || t->tab_id) lock_table_step(t->table, t->db_id, t->tab_id, step);
      }
      break;
    case PLAN_SELECT: break;
    default: return;  // multi-table INSERT and anything else: nothing
  }
  lock_walk(plan->root, step);
  // Sub-queries of expressions and WITH items run plans of their own.
  for (PlanCell *c = plan_cells(plan->links); c; c = c->next) lock_walk(((SubLk *)c->ptr)->sub, step);
  for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) lock_walk(((WithQry *)c->ptr)->plan, step);
  lock_counted(plan, step);
  lock_routines(plan, step);
}

}  // namespace

void lock_dml_objs(DMLNode *plan) { lock_plan_walk(plan, STEP_LOCK); }
void lock_scan_objs(Scan *scan) { lock_walk(scan, STEP_LOCK); }
void inc_lock_ref(DMLNode *plan) { lock_plan_walk(plan, STEP_INC); }
void dec_lock_ref(DMLNode *plan) { lock_plan_walk(plan, STEP_DEC); }
void inc_lock_ref(Scan *scan) { lock_walk(scan, STEP_INC); }
void dec_lock_ref(Scan *scan) { lock_walk(scan, STEP_DEC); }

namespace {

bool targets_blind(List *targets) {
  for (PlanCell *c = plan_cells(targets); c; c = c->next) {
    auto *t = (const UpdTarget *)c->ptr;
    if (t->table && t->table->triggers && !t->whole_row) return true;
  }
  return false;
}

}  // namespace

bool plan_blind_to_triggers(const DMLNode *plan) {
  switch (plan->tag) {
    case PLAN_DELETE: {
      auto *p = static_cast<const DeleteNode *>(plan);
      return p->table && p->table->triggers && !p->whole_row;
    }
    case PLAN_UPDATE: return targets_blind(static_cast<const UpdateNode *>(plan)->upd_targets);
    case PLAN_MERGE: return targets_blind(static_cast<const MergeIntoNode *>(plan)->upd_targets);
    default: return false;
  }
}
