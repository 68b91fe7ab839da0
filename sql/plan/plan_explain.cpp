// plan_explain_filter: the text of an operator's filter for EXPLAIN
// VERBOSE. The filter is printed from the analysed expression it was
// compiled from (kept while the statement was planned for EXPLAIN
// VERBOSE, sql/plan/explain_src.h); a sub-query in it prints as the label
// "SublkExpr_<n>" and its operator tree is listed for a section of its
// own. Conjunctions the planner built from compiled parts print part by
// part; a compiled node with no kept source prints "?".
#include <cstdio>

#include "sql/plan/explain_src.h"
#include "exec/expr/eval.h"
#include "exec/ops/sub_lk.h"
#include "sql/plan/plan.h"

namespace {

struct VerbCtx {
  VerbSubs *subs;
  uint32_t *counter;
};

const char *rop_text(int32_t cmp) {
  switch (cmp) {
    case ROP_EQ: return "=";
    case ROP_GT: return ">";
    case ROP_LT: return "<";
    case ROP_GE: return ">=";
    case ROP_LE: return "<=";
    case ROP_NE: return "<>";
    default: return "";
  }
}

void sublink_text(const ExprSubLink *s, XString &out, void *arg) {
  auto *v = (VerbCtx *)arg;
  SubLinkText sub{sublink_text, arg};
  char label[32];
  snprintf(label, sizeof label, "SublkExpr_%u", *v->counter);
  ++*v->counter;
  auto lefts = [&] {
    out += '(';
    for (const List *c = s->lefts; c; c = c->next) {
      if (c != s->lefts) out += ", ";
      expr2str((const Expr *)c->data.ptr, out, &sub);
    }
    out += ") ";
  };
  switch (s->link_kind) {
    case SLK_EXISTS:
    case SLK_ONE_EXISTS: out += "EXISTS ("; break;
    case SLK_NOT_EXISTS: out += "NOT EXISTS ("; break;
    case SLK_UNIQUE: out += "UNIQUE ("; break;
    case SLK_ALL:
    case SLK_ANY:
      lefts();
      out += rop_text(s->cmp);
      out += s->link_kind == SLK_ALL ? " ALL (" : " ANY (";
      break;
    case SLK_ONE_CMP:
    case SLK_ROW:
      lefts();
      out += rop_text(s->cmp);
      out += " (";
      break;
    default: out += '('; break;
  }
  out += label;
  out += ')';
  // The sub-query's operators hang off its compiled link.
  auto *ev = (const Eval *)s->eval;
  const Scan *tree = ev && ev->kind == EV_SUBLINK ? ((const EvSubLink *)ev)->link->sub : nullptr;
  verb_add_sub(v->subs, tree, label);
}

void filter_text(const Eval *f, XString &out, VerbCtx &v) {
  if (auto *src = (const Expr *)explain_src_of(f)) {
    SubLinkText sub{sublink_text, &v};
    expr2str(src, out, &sub);
    return;
  }
  switch (f->kind) {
    case EV_AND:
    case EV_OR: {
      auto *b = (const EvBool2 *)f;
      out += '(';
      filter_text(b->left, out, v);
      out += f->kind == EV_AND ? ") AND (" : ") OR (";
      filter_text(b->right, out, v);
      out += ')';
      return;
    }
    case EV_NOT:
      out += "NOT (";
      filter_text(((const EvUnary *)f)->arg, out, v);
      out += ')';
      return;
    default: out += '?'; return;
  }
}

}  // namespace

void plan_explain_filter(const Eval *filter, XString &out, VerbSubs *subs, uint32_t &counter) {
  VerbCtx v{subs, &counter};
  filter_text(filter, out, v);
}
