// Helpers shared by the optimizer's files (opt_int.h).
#include <strings.h>

#include <algorithm>
#include <cmath>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "exec/ops/index_join.h"
#include "exec/ops/index_link.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/tab_stats.h"
#include "storage/sto_thd.h"
#include "text/charset.h"
#include "types/str_type.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace opt {

// probe_run_cost divides by IJ_BATCH_ROWS for index links as well as index joins, so the two sizes
// must stay equal. If they ever differ, the batch size has to become an argument.
static_assert(IJ_BATCH_ROWS == IDX_LINK_BATCH, "one batch size prices both probing operators");

// A probe counts as at least one entry, so an estimate of 0.2 visited entries costs the same as 1.
// With 100 driving rows and 3 entries per probe, each row costs 2 + 3 + 10 * 3 = 35, so 3500 is
// added to the batches' start cost.
double probe_run_cost(double driving, double visited) {
  double d = std::max(driving, 0.0);
  // The last, partly filled batch is charged in full, and an input of no rows still pays for one
  // start.
  double batches = std::max(1.0, std::ceil(d / IJ_BATCH_ROWS));
  return iscan_ini_cost * batches + (HASH_ONE_COST + ROW_MEM_COST + ISCAN_ONE_COST * std::max(1.0, visited)) * d;
}

namespace {

// Longest bound asked of like_range. The buffers hold one byte more, which takes the extra byte
// like_text_range may append to a low text of full length.
constexpr size_t kLikeRangeLen = 256;

ExprConst *text_const(const char *p, size_t n) {
  auto *c = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
  c->type = SysTypeChar;
  c->prec = -1;
  mcSetData(curr_mem(), &c->val, p, (uint32_t)n);
  return c;
}

struct RelWalk {
  Query *q;
  RelSet set;
};

int8_t add_rel_bits(Expr *e, void *p, void *) {
  auto *w = (RelWalk *)p;
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    // Columns of enclosing blocks add nothing. An expression reading only those has an empty set,
    // and path_owns_expr lets it be evaluated anywhere.
    if (a->level == w->q && a->rel) w->set |= RelSet{{a->rel->masks[0], a->rel->masks[1]}};
  }
  return -1;
}

// The relation set of a leaf path, or empty for a kind that is not a leaf.
bool leaf_rels(Path *p, RelSet &out) {
  // For other tags `out` stays untouched, and path_owns_expr goes on to look below the path.
  switch ((int)p->tag) {
    case 301:
    case 307:
    case 308:
    case 311:
    case 313: out = p->rels; return true;
    default: return false;
  }
}

}  // namespace

Table *rel_table(const RTable *r) { return r && r->table ? (Table *)r->table->handle : nullptr; }

// The catalog's table gives its own count when there is one, else the count in the relation's
// table record is used, and 0 without either.
double table_rows(const RTable *r) {
  if (Table *t = rel_table(r)) return (double)tab_row_num(t);
  return r && r->table ? (double)r->table->rows : 0;
}

RelSet expr_rel_set(Query *q, Expr *e) {
  RelWalk w{q, RelSet{}};
  traver_check_expr(e, add_rel_bits, &w, nullptr);
  return w.set;
}

// Searches down the path for one leaf that covers all of e. Over a join of a and b, a.x is owned,
// but a.x + b.y is not: neither leaf has both, and the join's own set is never tested. An explicit
// join that is a leaf can own an expression over both its sides.
bool path_owns_expr(Path *p, Query *q, Expr *e) {
  if (!p || !e) return false;
  RelSet s = expr_rel_set(q, e);
  if (s.empty()) return true;
  RelSet leaf{};
  if (leaf_rels(p, leaf)) return leaf.contains(s);
  switch ((int)p->tag) {
    case 302:
    case 304:
    case 305: {
      auto *j = (JoinPath *)p;
      return path_owns_expr(j->third, q, e) || path_owns_expr(j->second, q, e);
    }
    case 309:
    // Only the outer input is searched, so an expression over the linked side alone is not owned.
    case 310: return path_owns_expr(((LinkPath *)p)->outer, q, e);
    default: return false;
  }
}

// Appends to `into`, so a caller can gather several conditions in one list. A null e adds nothing,
// and an OR is kept whole as one term.
List *and_terms(Expr *e, List *into) {
  if (!e) return into;
  if (e->tag == T_ExprAnd) {
    into = and_terms(((ExprBool *)e)->left, into);
    return and_terms(((ExprBool *)e)->right, into);
  }
  return lappend(into, e);
}

const char *op_text(const Expr *e) { return e && e->tag == T_ExprOp ? ((const ExprOp *)e)->op : nullptr; }

bool is_const_or_param(const Expr *e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

void check_interrupt() {
  Thd *t = curr_thd;
  if (!t || !t->sto) return;
  // Reading and clearing are one atomic step: a request is taken once, and one that arrives just
  // afterwards stays for the next check.
  int32_t code = sto_thd(t)->cancel_code.exchange(0, std::memory_order_acq_rel);
  if (code == CANCEL_KILLED) zm_raise(ABORT, ERR_ABORT);
}

AssistantHint first_hint(Query *q) {
  if (!q || !q->hints) return AssistantHint{0, nullptr, nullptr};
  // Only the head of the list is looked at. If it is not an AssistantStmt the answer is "none",
  // whatever follows it.
  auto *h = (Node *)lfirst(q->hints);
  if (!h || h->tag != T_AssistantStmt) return AssistantHint{0, nullptr, nullptr};
  auto *a = (AssistantStmt *)h;
  return AssistantHint{a->kind, a->tables, a->indexes};
}

bool hint_names_rel(const char *name, const Relation *r) {
  if (!name || !r) return false;
  // An alias hides the table's name: for `emp e`, a hint naming e matches and one naming emp does
  // not.
  const char *own = r->alias ? r->alias : r->name;
  return own && strcasecmp(own, name) == 0;
}

bool like_text_range(const ExprOp *op, uint32_t tab_cs, Expr **low, Expr **high) {
  Expr *pat = op->right;
  if (!pat || pat->tag != T_ExprConst || var_is_null(&((ExprConst *)pat)->val)) return false;
  if (!pat->type || pat->type->type_id != TID_CHAR) return false;
  // 0 stands for no escape, and an ESCAPE that is NULL leaves it so.
  char esc = 0;
  if (Expr *e = op->third) {
    if (e->tag != T_ExprConst) return false;
    const ZMVar *ev = &((ExprConst *)e)->val;
    if (!var_is_null(ev)) {
      if (var_len(ev) != 1) return false;  // refused by LIKE itself
      esc = var_ptr(ev)[0];
    }
  }
  const ZMVar *pv = &((ExprConst *)pat)->val;
  const char *p = var_ptr(pv);
  size_t n = var_len(pv);
  // This test does not consider the escape. A pattern whose escape character is itself % or _ and
  // comes first gets no range either, which loses an estimate or a bound but no rows.
  if (n == 0 || p[0] == '%' || p[0] == '_') return false;
  const CharSet *cs = str_sess_cs();
  if (!cs || !cs->collation_handler->like_range || cs->id != tab_cs) return false;
  char mn[kLikeRangeLen + 1], mx[kLikeRangeLen + 1];
  size_t nl = 0, xl = 0;
  if (cs->collation_handler->like_range(cs, p, n, esc, '_', '%', kLikeRangeLen, mn, mx, &nl, &xl)) return false;
  // An open range's low text ends in 0x00 fill, which the text compare
  // drops before padding with spaces: "ab" + a tab would sort below a bare
  // "ab". One more byte keeps the fill, and no stored text runs that long.
  if (nl > 0 && nl <= kLikeRangeLen && mn[nl - 1] == 0) mn[nl++] = 1;
  *low = text_const(mn, nl);
  *high = text_const(mx, xl);
  return true;
}

}  // namespace opt
