// UNION, INTERSECT and EXCEPT: one tree of RSetOp nodes over RSubQry
// leaves (one per SELECT branch) as the only FROM item of a block whose
// targets read the tree's columns. Column types are unified by casting the
// branch targets themselves, so every leaf yields the common types.
#include "base/mem_ctx.h"
#include "sql/analyze/an_int.h"
#include "sql/nodes/print.h"
#include "types/conv_matrix.h"

namespace {

RelCol **new_col_array(int n) {
  // At least one slot is allocated, so a relation without columns still gets a valid array; the
  // slots start as null.
  return (RelCol **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RelCol *) * (size_t)(n ? n : 1)));
}

// Falls back to an empty string, so callers can compare or print the result without a null test.
const char *disp_of(const RelCol *c) { return c->disp_name ? c->disp_name : c->name ? c->name : ""; }

const char *setop_word(int kind) { return kind == 2 ? "INTERSECT" : kind == 3 ? "EXCEPT" : "UNION"; }

bool is_lob(const TType *t) { return t && (t->type_id == TID_CLOB || t->type_id == TID_BLOB); }

template <class F>
void each_leaf(Relation *r, F &&f) {
  if (r->tag == T_RSubQry) {
    f((RSubQry *)r);
    return;
  }
  // Whatever is not an RSubQry is taken for an RSetOp without a check, so the tree may hold no
  // other node. Leaves are visited from left to right.
  auto *s = (RSetOp *)r;
  each_leaf(s->left, f);
  each_leaf(s->right, f);
}

RSubQry *wrap_branch(Query *sub) {
  auto *r = (RSubQry *)newNode(sizeof(RSubQry), T_RSubQry);
  r->query = sub;
  r->col_num = length(sub->targets);
  r->cols = new_col_array(r->col_num);
  int i = 0;
  for (List *c = sub->targets; c; c = c->next, ++i) {
    auto *e = (Expr *)c->data.ptr;
    const char *nm = get_expr_name(e);
    // Column i and target i describe the same expression. The functions below that change a branch
    // keep the two in step.
    r->cols[i] = make_rel_col(e->type, e->prec, nm, nm, e, get_orig_expr(e));
  }
  return r;
}

}  // namespace

void truncate_target(Relation *r, int n) {
  each_leaf(r, [&](RSubQry *leaf) {
    List *kept = nullptr;
    int i = 0;
    for (List *c = leaf->query->targets; c && i < n; c = c->next, ++i) kept = lappend(kept, c->data.ptr);
    leaf->query->targets = kept;
    leaf->col_num = n;
  });
}

void cast_src_expr(Relation *r, int i, DType &type) {
  each_leaf(r, [&](RSubQry *leaf) {
    List *c = leaf->query->targets;
    for (int k = 0; k < i && c; ++k) c = c->next;
    if (!c) return;
    // The cast replaces the target in its list cell and in the leaf's column together, within the
    // branch's own block. Changing one of them alone would make the leaf announce a type its query
    // does not deliver.
    Expr *e = cast_expr(leaf->query, (Expr *)c->data.ptr, type.type, type.word);
    c->data.ptr = e;
    leaf->cols[i]->expr = e;
    leaf->cols[i]->type = type.type;
    leaf->cols[i]->prec = type.word;
  });
}

void rearrange_target(Relation *r, int *order, int n) {
  each_leaf(r, [&](RSubQry *leaf) {
    List *targets = nullptr;
    // order[k] is the old position of the new column k: from a, b, c the order 2, 0 gives c, a. A
    // fresh array is filled because writing in place could overwrite a column still to be read.
    RelCol **cols = new_col_array(n);
    for (int k = 0; k < n; ++k) {
      targets = lappend(targets, nth(order[k], leaf->query->targets));
      cols[k] = leaf->cols[order[k]];
    }
    leaf->query->targets = targets;
    leaf->cols = cols;
    leaf->col_num = n;
  });
}

namespace {

struct DepthUp {
  Query *q;
  explicit DepthUp(Query *qq) : q(qq) {
    if (++q->depth > MAX_EXPR_DEPTH) {
      // A constructor that throws gets no destructor call, so the count is taken back here before
      // raising.
      --q->depth;
      zm_raise(ERROR, 1216, MAX_EXPR_DEPTH);
    }
  }
  ~DepthUp() { --q->depth; }
};

// The common type of one pair of columns, cast into both sides.
RelCol *unify(RSetOp *s, int li, int ri, const char *name, bool keep_equal) {
  RelCol *l = s->left->cols[li], *r = s->right->cols[ri];
  DType t = {l->type, l->prec};
  // With keep_equal, two columns of the same type and precision are taken as they are, without
  // asking for a common type.
  if (!(keep_equal && l->type == r->type && l->prec == r->prec)) {
    t = get_common_dtype(DType{l->type, l->prec}, DType{r->type, r->prec});
    if (!t.type) zm_raise(ERROR, 649, l->type ? l->type->name : "", r->type ? r->type->name : "");
  }
  // Without ALL the operation has to compare rows to remove duplicates, which is refused for CLOB
  // and BLOB columns. The test uses the common type, so it also covers a pair that becomes a LOB
  // by conversion.
  if (is_lob(t.type) && !s->all) zm_raise(ERROR, 711, disp_of(l), disp_of(r));
  if (t.type != l->type || t.word != l->prec) cast_src_expr(s->left, li, t);
  if (t.type != r->type || t.word != r->prec) cast_src_expr(s->right, ri, t);
  return make_rel_col(t.type, t.word, name, name, nullptr, nullptr);
}

int find_col(Relation *r, const char *name, const char *report) {
  int found = -1;
  for (int i = 0; i < r->col_num; ++i)
    if (an_name_eq(disp_of(r->cols[i]), name)) {
      // A name that occurs twice on one side cannot be paired, so it raises; -1 means the name is
      // absent, and the caller decides whether that is an error.
      if (found >= 0) zm_raise(ERROR, 443, report);
      found = i;
    }
  return found;
}

bool in_order(const int *idx, int n) {
  for (int i = 0; i < n; ++i)
    if (idx[i] != i) return false;
  return true;
}

void corresponding(RSetOp *s, List *by) {
  int n = s->left->col_num, m = s->right->col_num;
  int cap = n > m ? n : m;
  int *li = (int *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int) * (size_t)(cap ? cap : 1)));
  int *ri = (int *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int) * (size_t)(cap ? cap : 1)));
  RelCol **cols = new_col_array(cap);
  int pairs = 0;
  // A list whose first entry is null stands for CORRESPONDING without BY, which pairs the columns
  // by the names both sides share, in the left side's order.
  bool with_by = by && by->data.ptr;
  if (with_by) {
    for (List *c = by; c; c = c->next) {
      auto *name = (const char *)c->data.ptr;
      int l = n ? find_col(s->left, name, name) : -1;
      int r = m ? find_col(s->right, name, name) : -1;
      if (l < 0 || r < 0) zm_raise(ERROR, 968, name);
      // BY may repeat a name, so pairs could outgrow the arrays, which are sized for the wider
      // side. The branch without BY adds at most one pair per left column and needs no such test.
      if (pairs >= cap) zm_raise(ERROR, 443, name);
      li[pairs] = l;
      ri[pairs] = r;
      cols[pairs++] = unify(s, l, r, name, false);
    }
  } else {
    for (int l = 0; l < n; ++l) {
      const char *name = disp_of(s->left->cols[l]);
      int r = find_col(s->right, name, name);
      if (r < 0) continue;
      li[pairs] = l;
      ri[pairs] = r;
      cols[pairs++] = unify(s, l, r, name, false);
    }
  }
  if (!pairs) zm_raise(ERROR, 967);
  // Columns move only after all pairs are unified, since li and ri hold the old positions. For
  // left a, b, c and right c, a the pairs are a and c, li is 0, 2 and ri is 1, 0, so both sides
  // are rearranged. A side whose pairs are its first columns in order is just cut.
  if (!in_order(li, pairs))
    rearrange_target(s->left, li, pairs);
  else if (n > pairs)
    truncate_target(s->left, pairs);
  if (!in_order(ri, pairs))
    rearrange_target(s->right, ri, pairs);
  else if (m > pairs)
    truncate_target(s->right, pairs);
  s->col_num = pairs;
  s->cols = cols;
}

}  // namespace

Relation *parse_setop_tree(Query *q, SelectStmt *s) {
  if (s->into_table) zm_raise(ERROR, 121);
  if (s->for_update) zm_raise(ERROR, 119);
  DepthUp depth(q);
  // A leaf is an ordinary SELECT analyzed as a block nested in q.
  if (!s->set_op) return wrap_branch(parse_select(q, (Node *)s, q->mode, nullptr));
  auto *r = (RSetOp *)newNode(sizeof(RSetOp), T_RSetOp);
  r->kind = s->set_op;
  r->all = s->set_all;
  r->left = parse_setop_tree(q, (SelectStmt *)s->larg);
  r->right = parse_setop_tree(q, (SelectStmt *)s->rarg);
  if (s->corresponding) {
    corresponding(r, s->corresponding);
    return r;
  }
  int n = r->left->col_num;
  // Without CORRESPONDING, columns pair by position, so both sides need the same number; the
  // result takes its names from the left side.
  if (n != r->right->col_num) zm_raise(ERROR, 123, setop_word(s->set_op));
  r->col_num = n;
  r->cols = new_col_array(n);
  for (int i = 0; i < n; ++i) r->cols[i] = unify(r, i, i, disp_of(r->left->cols[i]), true);
  return r;
}

Query *parse_setop(Query *outer, Node *node, int8_t mode, List *params) {
  auto *s = (SelectStmt *)node;
  PosGuard pos;
  PosGuard::set(s);
  Query *q = make_query(QK_SELECT, outer, mode);
  q->caller_params = params;
  if (outer) {
    q->caller_params = outer->caller_params;
  } else {
    q->param_num = 0;
    q->lock_wait = s->wait;
    q->read_only = !s->for_update;
  }
  q->level = q;
  // WITH items are registered before the branches are parsed, so that the branches can refer to
  // them.
  if (s->with_clause) parse_with_list(q, s->with_clause);
  // An INTO written in the first SELECT applies to the whole result. It is taken from the leftmost
  // branch and cleared there before the tree is parsed, because parse_setop_tree raises 121 on a
  // branch that still has into_table.
  auto *leftmost = s;
  while (leftmost->set_op) leftmost = (SelectStmt *)leftmost->larg;
  q->into_table = leftmost->into_table;
  q->into_opt = (uint8_t)(leftmost->into_temp | (leftmost->into_if_not_exists ? INTO_IF_NOT_EXISTS : 0));
  List *into = leftmost != s ? leftmost->into : nullptr;
  leftmost->into_table = nullptr;
  leftmost->into = nullptr;
  if (s->for_update) zm_raise(ERROR, 119);
  Relation *tree = parse_setop_tree(q, s);
  q->setop = tree;
  q->from = lappend(nullptr, tree);
  // The block's targets are plain references to the tree's columns with their unified types. They
  // must exist before parse_order, which resolves positions such as ORDER BY 1 among them.
  for (int i = 0; i < tree->col_num; ++i) {
    auto *a = (ExprAttr *)make_expr_attr(nullptr, tree, i);
    a->level = q;
    a->type = tree->cols[i]->type;
    a->prec = tree->cols[i]->prec;
    q->targets = lappend(q->targets, a);
    q->attrs = lcons(a, q->attrs);
  }
  q->phase = PH_ORDER;
  set_top_n(q, s);
  parse_order(q, s->sort);
  q->phase = PH_DONE;
  if (s->into) {
    q->into = s->into;
    q->bulk = s->bulk;
  } else if (into) {
    q->into = into;
    q->bulk = leftmost->bulk;
  }
  check_target_list(q);
  // Read as a SELECT reads them, so that a parameter is never taken for
  // a literal.
  q->limit = limit_value(q, s->limit_count, -1);
  q->offset = limit_value(q, s->limit_offset, 0);
  if (q->serial_only) {
    Query *top = q;
    while (top->outer) top = top->outer;
    top->serial_only = 1;
  }
  return q;
}
