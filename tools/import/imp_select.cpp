// import_table_from_select (imp_select.h).
#include "tools/import/imp_select.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cons/cons_check.h"
#include "catalog/table/tab_lob_cols.h"
#include "catalog/table/table.h"
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_rows.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/row_check.h"
#include "storage/txn/trans_life.h"
#include "tools/import/imp_defs.h"
#include "tools/import/imp_stmt.h"
#include "tools/import/imp_table.h"
#include "tools/import/tab_import.h"
#include "types/conv_matrix.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_CAST = 361;

bool reads_table(Query *q, const Table *tab);

bool rel_reads(Relation *r, const Table *tab) {
  if (r == nullptr) return false;
  switch ((int)r->tag) {
    case T_RTable: return r->db_id == tab->db_id && r->obj_id == tab->obj_id;
    case T_RSubJoin: return rel_reads(((RSubJoin *)r)->left, tab) || rel_reads(((RSubJoin *)r)->right, tab);
    case T_RSetOp: return rel_reads(((RSetOp *)r)->left, tab) || rel_reads(((RSetOp *)r)->right, tab);
    case T_RSubQry: return reads_table(((RSubQry *)r)->query, tab);
    case T_RWithRef: return rel_reads(((RWithRef *)r)->with_item, tab);
    default: return false;
  }
}

// The block, its FROM tree and the blocks of its sub-links.
bool reads_table(Query *q, const Table *tab) {
  if (q == nullptr) return false;
  for (List *c = q->from; c; c = c->next)
    if (rel_reads((Relation *)lfirst(c), tab)) return true;
  for (List *c = q->sublinks; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e && e->tag == T_ExprSubLink && reads_table(((ExprSubLink *)e)->sub, tab)) return true;
  }
  return false;
}

// Target columns: neither dropped nor the label column (which a table
// rebuild's copy fills with the default label: `label_ok`).
bool is_target_col(const Table *tab, int i, bool label_ok = false) {
  const FieldInfo &f = tab->fields[i];
  return !f.deleted && (label_ok || !(tab->xls_pid != 0 && f.xls_pid != 0));
}

// map[i]: the select item of column i, -1 for its default.
std::vector<int> map_columns(Table *tab, List *cols, int items, bool label_ok = false) {
  std::vector<int> map((size_t)tab->field_num, -1);
  if (cols == nullptr) {
    int k = 0;
    for (int i = 0; i < tab->field_num; ++i)
      if (is_target_col(tab, i)) map[(size_t)i] = k++;
    if (k != items) zm_raise(ERROR, ERR_VAL_NUM);
    return map;
  }
  int k = 0;
  for (List *c = cols; c; c = c->next, ++k) {
    auto *id = (Ident *)lfirst(c);
    const char *name = id && id->tag == T_Ident && id->name ? id->name : "";
    if (k >= items) zm_raise(ERROR, ERR_VAL_NUM);
    int found = -1;
    for (int i = 0; i < tab->field_num && found < 0; ++i)
      if (is_target_col(tab, i, label_ok) && tab->fields[i].name && strcasecmp(tab->fields[i].name, name) == 0)
        found = i;
    if (found < 0) zm_raise(ERROR, ERR_FIELD_NO_EXIST, name);
    map[(size_t)found] = k;
  }
  return map;
}

void put_value(SelectNode *plan, int item, const FieldInfo &f, ZMVar *cell, char *frame) {
  const Target &t = plan->targets[item];
  if (t.value == nullptr) zm_raise(ERROR, ERR_PARSE);
  dml_compute_own(t.value, cell, frame);
  if (var_is_null(cell) || (t.type_id == f.type_id && (t.type_id != TID_NUM || t.prec == f.scale))) return;
  ZMVar res{};
  if (!convert_data(cell, t.type_id, &res, f.type_id, f.scale)) {
    var_release(&res);
    zm_raise(ERROR, ERR_CAST, f.type_id);
  }
  var_release(cell);
  var_move(cell, &res);
}

// What becomes of a row's large objects: left as the query gave them,
// stored in the target's stores, or moved there from memory.
enum class LobWay { skip, store, move };

// The query's rows into the importer, each mapped column cast to its
// column and the others given their defaults; flushed and the command
// ended. The rows handed over.
int64_t select_into(Table *tab, SelectNode *sp, const std::vector<int> &map, TableImport *imp, LobWay lobs) {
  int64_t rows = 0;
  char *frame = exec_new_frame(curr_mem(), (uint32_t)sp->frame_len + 8);
  DmlRow buf(tab->field_num);
  ImportDefs defs(tab);
  auto one_row = [&] {
    for (int i = 0; i < tab->field_num; ++i) {
      if (map[(size_t)i] >= 0)
        put_value(sp, map[(size_t)i], tab->fields[i], &buf.rec.vals[i], frame);
      else if (is_target_col(tab, i))
        get_default_val(tab, &buf.rec, i);
    }
    check_insert_record(&defs.def, &buf.rec);
    if (lobs == LobWay::store)
      imp->store_lobs(tab, &buf.rec);
    else if (lobs == LobWay::move && tab->lob_num > 0)
      try_insert_mblob(tab, &buf.rec, FLAG_LOB_IMPORT, import_ordinal(tab, &buf.rec));
    imp->insert(&buf.rec);
    buf.release();
    ++rows;
  };
  if (sp->root == nullptr) {
    if (sp->limit != 0) one_row();
  } else {
    dml_scan_rows(sp->root, frame, one_row);
  }
  imp->flush();
  end_command();
  return rows;
}

}  // namespace

int64_t import_table_from_select(const char *name, int mode, List *cols, Node *query, bool lobs, bool rebuild) {
  import_refuse(true);
  Table *tab = import_open_table(name, mode);
  import_check_rights(tab, mode);
  auto *sel = (SelectStmt *)query;
  begin_command(false);
  Query *q = sel->set_op ? parse_setop(nullptr, query, 0, nullptr) : parse_select(nullptr, query, 0, nullptr);
  if (reads_table(q, tab)) zm_raise(ERROR, ERR_TARG_SRC, name);
  auto *sp = (SelectNode *)plan(curr_mem(), q);
  std::vector<int> map = map_columns(tab, cols, sp->target_num);

  DetachedIdx idx;
  ImportMarks marks;
  TableImport *imp = import_choose(tab, IMPORTER_AUTO, mode, rebuild, true, idx, marks);
  int64_t rows = 0;
  try {
    rows = select_into(tab, sp, map, imp, lobs ? LobWay::store : LobWay::skip);
  } catch (...) {
    delete imp;
    // Rows the batch importer stored stay (they have no undo): the indexes
    // it detached come back not valid rather than missing them.
    idx.give_back(true);
    throw;
  }
  delete imp;
  import_refresh_stats(tab);
  marks.clear();
  begin_trans(false);
  idx.rebuild(1);
  commit_trans();
  begin_trans(false);
  sys_checkpoint();
  return rows;
}

int64_t import_table_for_transfer(const char *name, int, List *cols, Node *query, bool lobs) {
  Table *tab = import_open_table(name, 0);
  if (!import_is_heap(tab)) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *sel = (SelectStmt *)query;
  begin_command(false);
  Query *q = sel->set_op ? parse_setop(nullptr, query, 0, nullptr) : parse_select(nullptr, query, 0, nullptr);
  // The statement is the rebuild's own: it reads the scratch copy only,
  // which carries the target's id.
  auto *sp = (SelectNode *)plan(curr_mem(), q);
  std::vector<int> map = map_columns(tab, cols, sp->target_num, true);

  DetachedIdx idx;
  idx.detach_quiet(tab);
  ImportMarks marks;
  TableImport *imp = new TableImport1(tab, &marks);
  int64_t rows = 0;
  try {
    rows = select_into(tab, sp, map, imp, lobs ? LobWay::store : LobWay::move);
  } catch (...) {
    delete imp;
    idx.give_back(false);
    throw;
  }
  delete imp;
  import_refresh_stats(tab);
  marks.clear();
  idx.build_quiet();
  // The index pages on disk too before the rebuild's commit names them;
  // the caller's autonomous pop commits the copy.
  sys_checkpoint();
  return rows;
}

int64_t run_transfer_text(const char *text) {
  List *stmts = parse_str(text, false, 0);
  auto *n = stmts != nullptr ? (ImportStmt *)lfirst(stmts) : nullptr;
  if (n == nullptr || !is_a(n, T_ImportStmt) || n->query == nullptr) zm_raise(ERROR, ERR_PARSE);
  return import_table_for_transfer(n->name, 0, n->cols, n->query, false);
}
