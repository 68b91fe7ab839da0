// The partitioning doors: the table layer's partition loader, bound Keys
// and clip flag (tab_open_if.h), the sequential scan's partition tests
// (seq_scan.h), and the constant bound expressions of the partitioning
// door (catalog/parti/parti_if.h), evaluated by the analyser and planner.
// Interval extension stays closed (245): it needs an autonomous
// transaction and the cluster's extension notices.
#include <cstddef>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_bound.h"
#include "catalog/parti/parti_if.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_load.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table.h"
#include "exec/scan/seq_scan.h"
#include "server/boot.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"

// The catalog's view of a parse-tree list cell must be the cell itself.
static_assert(offsetof(ClipCell, next) == offsetof(List, next));
static_assert(offsetof(ClipCell, tail) == offsetof(List, tail));
static_assert(offsetof(ClipCell, name) == offsetof(List, data));
static_assert(sizeof(ClipCell) == sizeof(List));
static_assert(offsetof(CataPartiClip, is_sub) == offsetof(PartiClip, is_sub));
static_assert(offsetof(CataPartiClip, names) == offsetof(PartiClip, names));
static_assert(PARTI_CLIP_TAG == T_PartiClip);

namespace {

// "SELECT <text> FROM DUAL": one statement, its select list cast to the
// key columns' types and computed once; fewer expressions fill fewer slots.
void eval_bound(const Table *tab, MemCtx *mem, const int32_t *cols, int32_t n, Key *key, const char *text,
                bool with_scale) {
  std::string sql = "SELECT ";
  sql += text;
  sql += " FROM DUAL";
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (stmts == nullptr || stmts->next != nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  Query *q = parse_select(nullptr, (Node *)stmts->data.ptr, 0, nullptr);
  int32_t i = 0;
  for (List *c = q != nullptr ? q->targets : nullptr; c != nullptr && i < n; c = c->next, ++i) {
    const FieldInfo &f = tab->fields[cols[i]];
    Expr *e = cast_expr((Expr *)c->data.ptr, f.type, with_scale ? f.scale : 0);
    ZMVar v{};
    g_an_door.compute_expr_once(mem, e, &v);
    KeyEntry &k = key->ent[i];
    k.type_id = f.type_id;
    k.bound = 0;
    if (var_is_null(&v))
      var_set_null(&k.val);
    else
      mcSetData(mem, &k.val, var_ptr(&v), var_len(&v));
    var_release(&v);
  }
}

}  // namespace

void fill_parti_doors() {
  TabOpenIf o = tab_open_if();
  o.load_partis = load_table_partis;
  o.set_parti_key_vals = [](Table *tab, MemCtx *mem, const int32_t *keys, int32_t n, const char *text) -> void * {
    return parti_bound_key(tab, mem, keys, n, text);
  };
  o.pre_set_clip_flag = pre_set_clip_flag;
  set_tab_open_if(o);
  PartiIf p{};
  p.eval_bound = eval_bound;
  set_parti_if(p);
  SeqPartiIf s{};
  s.test_parti_cond = [](Table *t, const Key *lows, const Key *highs, int32_t n, int32_t p) {
    return test_parti_cond((const Table *)t, lows, highs, n, p);
  };
  s.test_subparti_cond = [](Table *t, const Key *lows, const Key *highs, int32_t n, int32_t sp) {
    return test_subparti_cond((const Table *)t, lows, highs, n, sp);
  };
  s.test_parti_name = [](Table *t, void *clip, int32_t p) {
    return test_parti_name(t, p, (const CataPartiClip *)clip);
  };
  // A PARTITION clause keeps every sub-partition of the partitions it
  // names; a SUBPARTITION clause names sub-partitions in every partition.
  s.test_subparti_name = [](Table *t, void *clip, int32_t, int32_t sp) {
    return test_subparti_name(t, sp, (const CataPartiClip *)clip);
  };
  set_seq_parti_if(s);
}
