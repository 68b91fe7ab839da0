// Copy, equality, debug dump and SQL text of the analysed kinds
// (query_nodes.h). clone_node, equal, node_dump and node2str hand these
// tags over to the functions here.
//
// Recursion follows the operands only; expression depth is bounded by the
// analyser (2048 levels), so the stack use is bounded too.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "types/decimal.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

size_t expr_size(int32_t tag) {
  switch (tag) {
    case T_Expr: return sizeof(Expr);
    case T_ExprCast: return sizeof(ExprCast);
    case T_ExprRownum: return sizeof(ExprRownum);
    case T_ExprLevelPseudo: return sizeof(ExprLevelPseudo);
    case T_ExprSubLinkCol: return sizeof(ExprSubLinkCol);
    case T_ExprAttr: return sizeof(ExprAttr);
    case T_ExprIndexCol: return sizeof(ExprIndexCol);
    case T_ExprConst: return sizeof(ExprConst);
    case T_ExprCountStar: return sizeof(ExprCountStar);
    case T_ExprParam: return sizeof(ExprParam);
    case T_ExprConstructor: return sizeof(ExprConstructor);
    case T_ExprCall: return sizeof(ExprCall);
    case T_ExprOp: return sizeof(ExprOp);
    case T_ExprBetween: return sizeof(ExprBetween);
    case T_ExprAnd:
    case T_ExprOr: return sizeof(ExprBool);
    case T_ExprNot: return sizeof(ExprNot);
    case T_ExprMax2:
    case T_ExprMin2: return sizeof(ExprMax2);
    case T_ExprLeast:
    case T_ExprGreatest: return sizeof(ExprArgs);
    case T_ExprAggrRef: return sizeof(ExprAggrRef);
    case T_ExprSubLink: return sizeof(ExprSubLink);
    case T_ExprCase: return sizeof(ExprCase);
    case T_WhenNode: return sizeof(ExprWhen);
    case T_ExprNvl: return sizeof(ExprNvl);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return sizeof(ExprUnary);
    case T_ExprMemberObj:
    case T_ExprMemberRow:
    case T_ExprMemberCur: return sizeof(ExprMember);
    case T_ExprElemNTab:
    case T_ExprElemITab:
    case T_ExprElemVarray:
    case T_ExprElemCVarray: return sizeof(ExprElem);
    case T_ExprIn: return sizeof(ExprIn);
    case T_ExprVIn: return sizeof(ExprVIn);
    case T_ExprGrouping: return sizeof(ExprGrouping);
    case T_ExprGroupingId: return sizeof(ExprGroupingId);
    case T_ExprWindow: return sizeof(ExprWindow);
    default: return 0;
  }
}

class ExprCopier {
 public:
  explicit ExprCopier(MemCtx *ctx) : ctx_(ctx) {}

  Expr *copy(const Expr *e) {
    if (!e) return nullptr;
    size_t size = expr_size(e->tag);
    // Leaves are shared: references, constants, parameters, ROWNUM,
    // constructors, members and index columns stand for themselves.
    switch ((int)e->tag) {
      case T_ExprAttr:
      case T_ExprConst:
      case T_ExprParam:
      case T_ExprRownum:
      case T_ExprConstructor:
      case T_ExprIndexCol:
      case T_ExprMemberObj:
      case T_ExprMemberRow:
      case T_ExprMemberCur:
      case T_ExprElemNTab:
      case T_ExprElemITab:
      case T_ExprElemVarray:
      case T_ExprElemCVarray:
        return const_cast<Expr *>(e);
      case T_Expr:
      case T_ExprSubLinkCol:
      case T_ExprCountStar:
        printf("Not Supported type:%d\r\n", e->tag);
        return const_cast<Expr *>(e);
      default:
        break;
    }
    if (!size) {
      printf("Not Supported type:%d\r\n", e->tag);
      return const_cast<Expr *>(e);
    }
    auto *n = (Expr *)mc_alloc(ctx_, (uint32_t)size);
    memcpy(n, e, size);
    switch ((int)e->tag) {
      case T_ExprCast: {
        auto *c = (ExprCast *)n;
        c->arg = copy(c->arg);
        break;
      }
      case T_ExprIsNull:
      case T_ExprIsNotNull:
      case T_ExprPrior: {
        auto *u = (ExprUnary *)n;
        u->arg = copy(u->arg);
        break;
      }
      case T_ExprLevelPseudo: {
        auto *p = (ExprLevelPseudo *)n;
        p->arg1 = copy(p->arg1);
        break;
      }
      case T_ExprCall: {
        auto *c = (ExprCall *)n;
        c->args = list(c->args);
        break;
      }
      case T_ExprOp: {
        auto *o = (ExprOp *)n;
        o->left = copy(o->left);
        o->right = copy(o->right);
        break;
      }
      case T_ExprBetween: {
        auto *b = (ExprBetween *)n;
        b->x = copy(b->x);
        b->low = copy(b->low);
        b->high = copy(b->high);
        break;
      }
      case T_ExprAnd:
      case T_ExprOr: {
        auto *b = (ExprBool *)n;
        b->left = copy(b->left);
        b->right = copy(b->right);
        break;
      }
      case T_ExprMax2:
      case T_ExprMin2: {
        auto *m = (ExprMax2 *)n;
        m->left = copy(m->left);
        m->right = copy(m->right);
        break;
      }
      case T_ExprNot: {
        auto *x = (ExprNot *)n;
        x->arg = copy(x->arg);
        break;
      }
      case T_ExprLeast:
      case T_ExprGreatest: {
        auto *a = (ExprArgs *)n;
        a->args = list(a->args);
        break;
      }
      case T_ExprGroupingId: {
        auto *g = (ExprGroupingId *)n;
        g->args = list(g->args);
        break;
      }
      case T_ExprAggrRef: {
        // The item is shared; its argument is replaced in it by a copy.
        auto *r = (ExprAggrRef *)n;
        if (r->item) r->item->arg = copy(r->item->arg);
        break;
      }
      case T_ExprSubLink: {
        auto *s = (ExprSubLink *)n;
        s->lefts = list(s->lefts);
        s->corr_vals = list(s->corr_vals);
        s->link_cond = copy(s->link_cond);
        // The sub-query is shared; its targets and conditions are copied
        // in place.
        if (s->sub) {
          s->sub->targets = list(s->sub->targets);
          s->sub->where = copy(s->sub->where);
          s->sub->having = copy(s->sub->having);
        }
        break;
      }
      case T_ExprCase: {
        auto *c = (ExprCase *)n;
        c->whens = list(c->whens);
        c->else_expr = copy(c->else_expr);
        break;
      }
      case T_WhenNode: {
        auto *w = (ExprWhen *)n;
        w->cond = copy(w->cond);
        w->result = copy(w->result);
        break;
      }
      case T_ExprNvl: {
        auto *v = (ExprNvl *)n;
        v->arg = copy(v->arg);
        v->repl = copy(v->repl);
        v->third = copy(v->third);
        break;
      }
      case T_ExprIn: {
        auto *i = (ExprIn *)n;
        i->x = copy(i->x);
        i->values = list(i->values);
        break;
      }
      case T_ExprVIn: {
        auto *v = (ExprVIn *)n;
        v->xs = list(v->xs);
        List *rows = nullptr;
        for (List *c = v->rows; c; c = c->next) rows = mc_lappend(ctx_, rows, list((List *)c->data.ptr));
        v->rows = rows;
        break;
      }
      case T_ExprGrouping: {
        auto *g = (ExprGrouping *)n;
        g->arg = copy(g->arg);
        break;
      }
      case T_ExprWindow: {
        auto *w = (ExprWindow *)n;
        w->arg = copy(w->arg);
        w->partition_by = list(w->partition_by);
        break;
      }
      default:
        break;
    }
    return n;
  }

 private:
  List *list(const List *l) {
    List *out = nullptr;
    for (const List *c = l; c; c = c->next) out = mc_lappend(ctx_, out, copy((const Expr *)c->data.ptr));
    return out;
  }

  MemCtx *ctx_;
};

bool name_eq(const char *a, const char *b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

bool list_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (!expr_equal((const Expr *)a->data.ptr, (const Expr *)b->data.ptr)) return false;
  return !a && !b;
}

bool const_eq(const ExprConst *a, const ExprConst *b) {
  if (var_is_null(&a->val) != var_is_null(&b->val)) return false;
  if (var_is_null(&a->val)) return true;
  uint32_t la = var_len(&a->val);
  return la == var_len(&b->val) && memcmp(var_ptr(&a->val), var_ptr(&b->val), la) == 0;
}

// ---- text ----

void put_type_name(const TType *t, XString &out) { out += t && t->name ? t->name : "?"; }

void const_text(const ExprConst *c, XString &out) {
  const ZMVar *v = &c->val;
  if (var_is_null(v)) {
    out += "NULL";
    return;
  }
  int tid = c->type ? c->type->type_id : 0;
  char buf[64];
  switch (tid) {
    case TID_BOOL: out += var_ptr(v)[0] > 0 ? "TRUE" : var_ptr(v)[0] == 0 ? "FALSE" : "UNKNOWN"; return;
    case TID_I1: out += (int32_t)var_get<int8_t>(v); return;
    case TID_I2: out += (int32_t)var_get<int16_t>(v); return;
    case TID_I4: out += var_get<int32_t>(v); return;
    case TID_I8:
      snprintf(buf, sizeof buf, "%lld", (long long)var_get<int64_t>(v));
      out += buf;
      return;
    case TID_R4:
      snprintf(buf, sizeof buf, "%.9g", (double)var_get<float>(v));
      out += buf;
      return;
    case TID_R8:
      snprintf(buf, sizeof buf, "%.17g", var_get<double>(v));
      out += buf;
      return;
    case TID_NUM: {
      char text[DEC_TEXT_MAX];
      numeric2str(var_ptr(v), (int)var_len(v), text);
      out += text;
      return;
    }
    case TID_CHAR:
    case TID_CLOB: {
      out += '\'';
      const char *p = var_ptr(v);
      for (uint32_t i = 0; i < var_len(v); ++i) {
        if (p[i] == '\'') out += '\'';
        out += p[i];
      }
      out += '\'';
      return;
    }
    default:
      out += "X'";
      for (uint32_t i = 0; i < var_len(v); ++i) {
        snprintf(buf, sizeof buf, "%02X", (unsigned char)var_ptr(v)[i]);
        out += buf;
      }
      out += '\'';
      return;
  }
}

void args_text(const List *l, XString &out, const SubLinkText *sub) {
  out += '(';
  for (const List *c = l; c; c = c->next) {
    if (c != l) out += ", ";
    expr2str((const Expr *)c->data.ptr, out, sub);
  }
  out += ')';
}

void paren(const Expr *e, XString &out, const SubLinkText *sub) {
  out += '(';
  expr2str(e, out, sub);
  out += ')';
}

}  // namespace

Expr *expr_copy(MemCtx *ctx, const Expr *e) { return ExprCopier(ctx ? ctx : curr_mem()).copy(e); }

int expr_equal(const Expr *a, const Expr *b) {
  if (a == b) return 1;
  if (!a || !b || a->tag != b->tag) return 0;
  if (a->tag != T_WhenNode && a->tag != T_ExprAttr && (a->type != b->type || a->prec != b->prec))
    return 0;
  switch ((int)a->tag) {
    case T_ExprConst: return const_eq((const ExprConst *)a, (const ExprConst *)b);
    case T_ExprAttr: {
      auto *x = (const ExprAttr *)a, *y = (const ExprAttr *)b;
      if (x->rel || y->rel) return x->rel == y->rel && x->col_no == y->col_no && x->kind == y->kind;
      return x->kind == y->kind && x->col_no == y->col_no && name_eq(x->rel_name, y->rel_name);
    }
    case T_ExprParam: {
      auto *x = (const ExprParam *)a, *y = (const ExprParam *)b;
      return x->no == y->no && x->holder == y->holder;
    }
    case T_ExprRownum: return ((const ExprRownum *)a)->qry == ((const ExprRownum *)b)->qry;
    case T_ExprCast: return expr_equal(((const ExprCast *)a)->arg, ((const ExprCast *)b)->arg);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return expr_equal(((const ExprUnary *)a)->arg, ((const ExprUnary *)b)->arg);
    case T_ExprNot: return expr_equal(((const ExprNot *)a)->arg, ((const ExprNot *)b)->arg);
    case T_ExprLevelPseudo: {
      auto *x = (const ExprLevelPseudo *)a, *y = (const ExprLevelPseudo *)b;
      return x->sub_kind == y->sub_kind && expr_equal(x->arg1, y->arg1) && expr_equal(x->arg2, y->arg2);
    }
    case T_ExprCall: {
      auto *x = (const ExprCall *)a, *y = (const ExprCall *)b;
      return x->func == y->func && x->call_flags == y->call_flags && name_eq(x->fname, y->fname) &&
             list_eq(x->args, y->args);
    }
    case T_ExprOp: {
      auto *x = (const ExprOp *)a, *y = (const ExprOp *)b;
      return x->oper == y->oper && expr_equal(x->left, y->left) && expr_equal(x->right, y->right) &&
             expr_equal(x->third, y->third);
    }
    case T_ExprBetween: {
      auto *x = (const ExprBetween *)a, *y = (const ExprBetween *)b;
      return x->mode == y->mode && x->func == y->func && expr_equal(x->x, y->x) &&
             expr_equal(x->low, y->low) && expr_equal(x->high, y->high);
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto *x = (const ExprBool *)a, *y = (const ExprBool *)b;
      return expr_equal(x->left, y->left) && expr_equal(x->right, y->right);
    }
    case T_ExprMax2:
    case T_ExprMin2: {
      auto *x = (const ExprMax2 *)a, *y = (const ExprMax2 *)b;
      return x->cmp == y->cmp && expr_equal(x->left, y->left) && expr_equal(x->right, y->right);
    }
    case T_ExprLeast:
    case T_ExprGreatest: return list_eq(((const ExprArgs *)a)->args, ((const ExprArgs *)b)->args);
    case T_ExprAggrRef: return ((const ExprAggrRef *)a)->item == ((const ExprAggrRef *)b)->item;
    case T_ExprCase: {
      auto *x = (const ExprCase *)a, *y = (const ExprCase *)b;
      return list_eq(x->whens, y->whens) && expr_equal(x->else_expr, y->else_expr);
    }
    case T_WhenNode: {
      auto *x = (const ExprWhen *)a, *y = (const ExprWhen *)b;
      return expr_equal(x->cond, y->cond) && expr_equal(x->result, y->result);
    }
    case T_ExprNvl: {
      auto *x = (const ExprNvl *)a, *y = (const ExprNvl *)b;
      return expr_equal(x->arg, y->arg) && expr_equal(x->repl, y->repl) && expr_equal(x->third, y->third);
    }
    case T_ExprIn: {
      auto *x = (const ExprIn *)a, *y = (const ExprIn *)b;
      return x->negated == y->negated && expr_equal(x->x, y->x) && list_eq(x->values, y->values);
    }
    case T_ExprVIn: {
      auto *x = (const ExprVIn *)a, *y = (const ExprVIn *)b;
      if (x->negated != y->negated || !list_eq(x->xs, y->xs)) return 0;
      const List *r = x->rows, *s = y->rows;
      for (; r && s; r = r->next, s = s->next)
        if (!list_eq((const List *)r->data.ptr, (const List *)s->data.ptr)) return 0;
      return !r && !s;
    }
    case T_ExprGrouping: {
      auto *x = (const ExprGrouping *)a, *y = (const ExprGrouping *)b;
      return x->mask == y->mask && expr_equal(x->arg, y->arg);
    }
    case T_ExprGroupingId: {
      auto *x = (const ExprGroupingId *)a, *y = (const ExprGroupingId *)b;
      return x->mask == y->mask && list_eq(x->args, y->args);
    }
    case T_ExprMemberObj:
    case T_ExprMemberRow:
    case T_ExprMemberCur: {
      auto *x = (const ExprMember *)a, *y = (const ExprMember *)b;
      return x->no == y->no && expr_equal(x->base, y->base);
    }
    case T_ExprElemNTab:
    case T_ExprElemITab:
    case T_ExprElemVarray:
    case T_ExprElemCVarray: {
      auto *x = (const ExprElem *)a, *y = (const ExprElem *)b;
      return expr_equal(x->base, y->base) && expr_equal(x->index, y->index);
    }
    default:
      // Sub-links, windows, constructors and the planner's kinds are the
      // same only as the same node.
      return 0;
  }
}

void expr2str(const Expr *e, XString &out) { expr2str(e, out, nullptr); }

void expr2str(const Expr *e, XString &out, const SubLinkText *sub) {
  if (!e) return;
  switch ((int)e->tag) {
    case T_ExprConst: const_text((const ExprConst *)e, out); return;
    case T_ExprAttr: {
      auto *a = (const ExprAttr *)e;
      if (a->kind == ATTR_NEW) out += "NEW.";
      if (a->kind == ATTR_OLD) out += "OLD.";
      if (a->rel && a->rel->alias && a->rel->alias[0]) {
        std_name(a->rel->alias, out);
        out += '.';
      } else if (a->rel_name && a->rel_name[0]) {
        std_name(a->rel_name, out);
        out += '.';
      }
      std_name(a->col_name, out);
      return;
    }
    case T_ExprParam: {
      auto *p = (const ExprParam *)e;
      out += ':';
      if (e->name)
        out += e->name;
      else
        out += p->no + 1;
      return;
    }
    case T_ExprRownum: out += "ROWNUM"; return;
    case T_ExprLevelPseudo: {
      auto *p = (const ExprLevelPseudo *)e;
      out += e->name ? e->name : "LEVEL";
      if (p->arg1) {
        out += '(';
        expr2str(p->arg1, out, sub);
        if (p->arg2) {
          out += ", ";
          expr2str(p->arg2, out, sub);
        }
        out += ')';
      }
      return;
    }
    case T_ExprCast:
      out += "CAST(";
      expr2str(((const ExprCast *)e)->arg, out, sub);
      out += " AS ";
      put_type_name(e->type, out);
      out += ')';
      return;
    case T_ExprCall: {
      auto *c = (const ExprCall *)e;
      out += c->fname ? c->fname : "?";
      args_text(c->args, out, sub);
      return;
    }
    case T_ExprOp: {
      auto *o = (const ExprOp *)e;
      if (o->left) {
        paren(o->left, out, sub);
        out += ' ';
      }
      out += o->op;
      out += ' ';
      paren(o->right, out, sub);
      if (o->third) {
        out += " ESCAPE ";
        expr2str(o->third, out, sub);
      }
      return;
    }
    case T_ExprBetween: {
      auto *b = (const ExprBetween *)e;
      paren(b->x, out, sub);
      out += " BETWEEN ";
      paren(b->low, out, sub);
      out += " AND ";
      paren(b->high, out, sub);
      return;
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto *b = (const ExprBool *)e;
      paren(b->left, out, sub);
      out += e->tag == T_ExprAnd ? " AND " : " OR ";
      paren(b->right, out, sub);
      return;
    }
    case T_ExprNot:
      out += "NOT ";
      paren(((const ExprNot *)e)->arg, out, sub);
      return;
    case T_ExprIsNull:
    case T_ExprIsNotNull:
      paren(((const ExprUnary *)e)->arg, out, sub);
      out += e->tag == T_ExprIsNull ? " IS NULL" : " IS NOT NULL";
      return;
    case T_ExprPrior:
      out += "PRIOR ";
      paren(((const ExprUnary *)e)->arg, out, sub);
      return;
    case T_ExprLeast:
    case T_ExprGreatest:
      out += e->tag == T_ExprLeast ? "LEAST" : "GREATEST";
      args_text(((const ExprArgs *)e)->args, out, sub);
      return;
    case T_ExprCase: {
      auto *c = (const ExprCase *)e;
      out += "CASE";
      for (const List *l = c->whens; l; l = l->next) {
        auto *w = (const ExprWhen *)l->data.ptr;
        out += " WHEN ";
        expr2str(w->cond, out, sub);
        out += " THEN ";
        expr2str(w->result, out, sub);
      }
      if (c->else_expr) {
        out += " ELSE ";
        expr2str(c->else_expr, out, sub);
      }
      out += " END";
      return;
    }
    case T_ExprNvl: {
      auto *v = (const ExprNvl *)e;
      out += v->third ? "NVL2(" : "NVL(";
      expr2str(v->arg, out, sub);
      out += ", ";
      expr2str(v->repl, out, sub);
      if (v->third) {
        out += ", ";
        expr2str(v->third, out, sub);
      }
      out += ')';
      return;
    }
    case T_ExprIn: {
      auto *i = (const ExprIn *)e;
      paren(i->x, out, sub);
      out += i->negated ? " NOT IN " : " IN ";
      args_text(i->values, out, sub);
      return;
    }
    case T_ExprAggrRef: {
      auto *r = (const ExprAggrRef *)e;
      out += r->item && r->item->aggr ? r->item->aggr->name : "AGGR";
      out += '(';
      if (r->item && r->item->star)
        out += '*';
      else if (r->item)
        expr2str(r->item->arg, out, sub);
      out += ')';
      return;
    }
    case T_ExprSubLink:
      if (sub && sub->put) {
        sub->put((const ExprSubLink *)e, out, sub->arg);
        return;
      }
      out += e->name ? e->name : "?";
      return;
    default:
      out += e->name ? e->name : "?";
      return;
  }
}

// ---- dump ----

namespace {

class QueryDumper {
 public:
  explicit QueryDumper(std::string &out) : out_(out) {}

  void any(const void *n, int depth, const char *label) {
    indent(depth);
    out_ += label;
    if (!n) {
      out_ += "null\n";
      return;
    }
    if (printed_.count(n)) {
      out_ += "=> #" + std::to_string(id_of(n)) + "\n";
      return;
    }
    printed_.insert(n);
    out_ += "#" + std::to_string(id_of(n)) + " ";
    int32_t tag = node_tag(n);
    if (tag == T_Query)
      query((const Query *)n, depth);
    else if (is_relation_tag(tag))
      relation((const Relation *)n, depth);
    else if (is_expr_tag(tag))
      expr((const Expr *)n, depth);
    else {
      out_ += "<tag " + std::to_string(tag) + ">\n";
    }
  }

 private:
  void indent(int depth) { out_.append((size_t)depth * 2, ' '); }

  void list(const List *l, int depth, const char *label) {
    int i = 0;
    for (const List *c = l; c; c = c->next, ++i) {
      std::string lab = std::string(label) + "[" + std::to_string(i) + "]: ";
      any(c->data.ptr, depth, lab.c_str());
    }
  }

  void type(const Expr *e) {
    out_ += " :";
    out_ += e->type && e->type->name ? e->type->name : "?";
    if (e->prec != -1) out_ += "/" + std::to_string(e->prec);
  }

  void text(const Expr *e) {
    XString x;
    expr2str(e, x);
    char *s = x.copy_out();
    out_ += ' ';
    out_ += s;
    mc_free(mc_owner(s), s);
  }

  void expr(const Expr *e, int depth) {
    static const char *const names[] = {
        "Expr",      "Cast",     "Rownum",  "LevelPseudo", "SubLinkCol", "Attr",    "IndexCol",
        "Const",     "CountStar", "Param",  "Constructor", "Call",       "Op",      "Between",
        "And",       "Or",       "Not",     "Max2",        "Min2",       "Least",   "Greatest",
        "AggrRef",   "SubLink",  "Case",    "When",        "?",          "?",       "Nvl",
        "IsNull",    "IsNotNull", "Prior",  "Member",      "Member",     "Member",  "Elem",
        "Elem",      "Elem",     "Elem",    "In",          "VIn",        "Grouping", "GroupingId",
        "Window"};
    out_ += names[e->tag - 215];
    switch ((int)e->tag) {
      case T_ExprAttr: {
        auto *a = (const ExprAttr *)e;
        out_ += " " + std::string(a->rel_name ? a->rel_name : "") + "." +
                (a->col_name ? a->col_name : "") + " col=" + std::to_string(a->col_no);
        if (a->rel) out_ += " rel=#" + std::to_string(id_of(a->rel));
        if (a->kind) out_ += " kind=" + std::to_string(a->kind);
        break;
      }
      case T_ExprOp: out_ += std::string(" ") + ((const ExprOp *)e)->op; break;
      case T_ExprSubLink: {
        auto *s = (const ExprSubLink *)e;
        out_ += " kind=" + std::to_string(s->link_kind);
        if (s->cmp) out_ += " cmp=" + std::to_string(s->cmp);
        break;
      }
      case T_ExprConst:
      case T_ExprParam:
      case T_ExprCall:
      case T_ExprLevelPseudo:
      case T_ExprRownum: text(e); break;
      default: break;
    }
    type(e);
    if (e->name && e->tag != T_ExprAttr) out_ += " name=\"" + std::string(e->name) + "\"";
    out_ += '\n';
    int d = depth + 1;
    switch ((int)e->tag) {
      case T_ExprCast: any(((const ExprCast *)e)->arg, d, "arg: "); break;
      case T_ExprIsNull:
      case T_ExprIsNotNull:
      case T_ExprPrior: any(((const ExprUnary *)e)->arg, d, "arg: "); break;
      case T_ExprNot: any(((const ExprNot *)e)->arg, d, "arg: "); break;
      case T_ExprLevelPseudo: {
        auto *p = (const ExprLevelPseudo *)e;
        if (p->arg1) any(p->arg1, d, "arg1: ");
        if (p->arg2) any(p->arg2, d, "arg2: ");
        break;
      }
      case T_ExprCall: list(((const ExprCall *)e)->args, d, "args"); break;
      case T_ExprOp: {
        auto *o = (const ExprOp *)e;
        if (o->left) any(o->left, d, "left: ");
        any(o->right, d, "right: ");
        if (o->third) any(o->third, d, "third: ");
        break;
      }
      case T_ExprBetween: {
        auto *b = (const ExprBetween *)e;
        any(b->x, d, "x: ");
        any(b->low, d, "low: ");
        any(b->high, d, "high: ");
        break;
      }
      case T_ExprAnd:
      case T_ExprOr: {
        auto *b = (const ExprBool *)e;
        any(b->left, d, "left: ");
        any(b->right, d, "right: ");
        break;
      }
      case T_ExprLeast:
      case T_ExprGreatest: list(((const ExprArgs *)e)->args, d, "args"); break;
      case T_ExprCase: {
        auto *c = (const ExprCase *)e;
        list(c->whens, d, "when");
        if (c->else_expr) any(c->else_expr, d, "else: ");
        break;
      }
      case T_WhenNode: {
        auto *w = (const ExprWhen *)e;
        any(w->cond, d, "cond: ");
        any(w->result, d, "result: ");
        break;
      }
      case T_ExprNvl: {
        auto *v = (const ExprNvl *)e;
        any(v->arg, d, "arg: ");
        any(v->repl, d, "repl: ");
        if (v->third) any(v->third, d, "third: ");
        break;
      }
      case T_ExprIn: {
        auto *i = (const ExprIn *)e;
        any(i->x, d, "x: ");
        list(i->values, d, "values");
        break;
      }
      case T_ExprSubLink: {
        auto *s = (const ExprSubLink *)e;
        list(s->lefts, d, "left");
        any(s->sub, d, "sub: ");
        break;
      }
      default: break;
    }
  }

  void relation(const Relation *r, int depth) {
    static const char *const names[] = {"RTable", "RSubJoin", "RSubQry", "RSetOp", "RWithRef"};
    out_ += names[r->tag - 202];
    if (r->name) out_ += " name=" + std::string(r->name);
    if (r->alias) out_ += " alias=" + std::string(r->alias);
    if (r->tag == T_RSubJoin) out_ += " join=" + std::to_string(r->kind);
    out_ += '\n';
    int d = depth + 1;
    for (int i = 0; i < r->col_num; ++i) {
      const RelCol *c = r->cols[i];
      indent(d);
      out_ += "col[" + std::to_string(i) + "] " + (c->name ? c->name : "");
      if (c->disp_name && (!c->name || strcmp(c->disp_name, c->name))) out_ += " as " + std::string(c->disp_name);
      if (c->merged) out_ += " merged";
      out_ += '\n';
      if (r->tag != T_RTable && c->expr) any(c->expr, d + 1, "expr: ");
    }
    if (r->join_cond) any(r->join_cond, d, "join_cond: ");
    if (r->filter) any(r->filter, d, "filter: ");
    if (r->tag == T_RSubJoin) {
      any(((const RSubJoin *)r)->left, d, "left: ");
      any(((const RSubJoin *)r)->right, d, "right: ");
    } else if (r->tag == T_RSubQry) {
      any(((const RSubQry *)r)->query, d, "query: ");
    } else if (r->tag == T_RSetOp) {
      any(((const RSetOp *)r)->left, d, "left: ");
      any(((const RSetOp *)r)->right, d, "right: ");
    }
  }

  void query(const Query *q, int depth) {
    out_ += "Query kind=" + std::to_string(q->kind) + "\n";
    int d = depth + 1;
    list(q->from, d, "from");
    list(q->targets, d, "target");
    if (q->where) any(q->where, d, "where: ");
    if (q->having) any(q->having, d, "having: ");
    for (const List *c = q->order_by; c; c = c->next) {
      auto *s = (const SortClause *)c->data.ptr;
      any(s->expr, d, s->dir < 0 ? "order desc: " : "order: ");
    }
  }

  // Ids are given in the order nodes are first named, printed or not (a
  // column reference names its relation before the relation is printed).
  int id_of(const void *n) {
    auto it = ids_.find(n);
    if (it != ids_.end()) return it->second;
    int id = (int)ids_.size() + 1;
    ids_[n] = id;
    return id;
  }

  std::string &out_;
  std::unordered_map<const void *, int> ids_;
  std::unordered_set<const void *> printed_;
};

}  // namespace

std::string query_dump(const void *node) {
  std::string out;
  QueryDumper(out).any(node, 0, "");
  return out;
}
