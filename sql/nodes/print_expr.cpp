// The SQL printer of print.h, expressions, names, literals and types, and
// the dispatch over node kinds; queries and statements are in
// print_stmt.cpp. One walk (print_int.h) serves node2str and, with a
// sub-query hook, the EXPLAIN VERBOSE printer.
//
// The layout is the stored text layout; where it alone would not read back
// to the same tree the walk writes what the grammar needs: SET before FROM
// in UPDATE, NOCYCLE, ESCAPE after every LIKE form, type names in the
// grammar's own spelling, named call arguments, the operand of a simple
// CASE, the MATCH option, and every name quoted. Kinds with no entry here
// (the DDL, administration and security statements other than DROP and
// TRUNCATE) print nothing, so a statement that carries a password or a key
// never reaches stored text through it.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "base/setup.h"
#include "sql/nodes/print_int.h"
#include "sql/nodes/query_nodes.h"
#include "sql/parser/parse_svc.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace sql_print {

const CharSet *utf8_set() { return &zm_charset_utf8_general_ci; }

// The set string literals are held in after lexing.
static const CharSet *literal_set() { return svc_session_cs(); }

// Interval type names as the grammar stores them, in type-id order 15..27,
// with their printed qualifier: without leading precision, and with it.
struct IntervalPrint {
  const char *name;
  const char *plain;  // typmod < 0x10000 (%d: fraction)
  const char *full;   // %d: leading (and fraction)
  bool seconds;
};
static constexpr IntervalPrint kIntervals[13] = {
    {"INTERVAL YEAR", " YEAR", " YEAR(%d)", false},
    {"INTERVAL YEAR TO MONTH", " YEAR TO MONTH", " YEAR(%d) TO MONTH", false},
    {"INTERVAL MONTH", " MONTH", " MONTH(%d)", false},
    {"INTERVAL DAY", " DAY", " DAY(%d)", false},
    {"INTERVAL DAY TO HOUR", " DAY TO HOUR", " DAY(%d) TO HOUR", false},
    {"INTERVAL HOUR", " HOUR", " HOUR(%d)", false},
    {"INTERVAL DAY TO MINUTE", " DAY TO MINUTE", " DAY(%d) TO MINUTE", false},
    {"INTERVAL HOUR TO MINUTE", " HOUR TO MINUTE", " HOUR(%d) TO MINUTE", false},
    {"INTERVAL MINUTE", " MINUTE", " MINUTE(%d)", false},
    {"INTERVAL DAY TO SECOND", " DAY TO SECOND(%d)", " DAY(%d) TO SECOND(%d)", true},
    {"INTERVAL HOUR TO SECOND", " HOUR TO SECOND(%d)", " HOUR(%d) TO SECOND(%d)", true},
    {"INTERVAL MINUTE TO SECOND", " MINUTE TO SECOND(%d)", " MINUTE(%d) TO SECOND(%d)", true},
    {"INTERVAL SECOND", " SECOND(%d,%d)", " SECOND(%d,%d)", true},
};

static const IntervalPrint *interval_form(const char *type_name) {
  if (!type_name) return nullptr;
  for (const IntervalPrint &f : kIntervals)
    if (!astricmp(type_name, f.name)) return &f;
  return nullptr;
}

// The qualifier of an interval type; a lone SECOND without a leading
// precision is printed with the default one, 9, which is what the type
// holds and what the text reads back as.
static void put_interval_qualifier(XString &out, const IntervalPrint &f, int typmod) {
  char buf[64];
  int lead = (int)((uint32_t)typmod >> 16);
  int frac = typmod & 0xFFFF;
  bool lone_second = f.plain[1] == 'S';
  if (typmod < 0x10000) {
    if (lone_second)
      snprintf(buf, sizeof buf, f.plain, 9, frac);
    else if (f.seconds)
      snprintf(buf, sizeof buf, f.plain, frac);
    else
      snprintf(buf, sizeof buf, "%s", f.plain);
  } else {
    if (f.seconds)
      snprintf(buf, sizeof buf, f.full, lead, frac);
    else
      snprintf(buf, sizeof buf, f.full, lead);
  }
  out += buf;
}

// len bytes of s in single quotes, each single quote doubled.
void put_quoted(XString &out, const char *s, size_t len) {
  out += '\'';
  while (len > 0) {
    auto *q = (const char *)memchr(s, '\'', len);
    size_t run = q ? (size_t)(q - s) + 1 : len;
    out.append(s, run);
    if (q) out += '\'';
    s += run;
    len -= run;
  }
  out += '\'';
}

// A string literal: converted to UTF-8, in single quotes, quotes doubled.
static void put_string(XString &out, const char *s) {
  if (!s) s = "";
  int len = (int)strlen(s);
  const CharSet *from = literal_set();
  if (from == utf8_set()) {
    put_quoted(out, s, (size_t)len);
    return;
  }
  char *u = strconv(curr_mem(), from, utf8_set(), s, len, &len);
  put_quoted(out, u, (size_t)len);
  mc_free(curr_mem(), u);
}

// The spatial predicates the grammar also reads in call form, word(a, b):
// printed so, since the infix form is a condition that cannot stand as an
// operand (CONTAINS(a, b) >= 1).
// A NULL literal without a type, which comparisons fold away when parsed.
static bool untyped_null(const Node *n) {
  if (!is_a(n, T_ConstExpr)) return false;
  auto *c = (const ConstExpr *)n;
  return c->val.tag == T_Null && !c->type_name;
}

static bool is_spatial_call(const char *op) {
  static const char *const kWords[] = {
      "CONTAINS", "WITHIN", "TOUCHES", "DISJOINT", "CROSSES", "INTERSECTS", "EQUALS",
      "BCONTAINS", "BWITHIN", "BINTERSECTS", "BOVERLAPS", "ABOVE", "UNDER", "LEFTOF",
      "RIGHTOF", "LOVERLAPS", "ROVERLAPS", "AOVERLAPS", "UOVERLAPS"};
  for (const char *w : kWords)
    if (!astricmp(op, w)) return true;
  return false;
}



void Printer::list(const List *l, const char *sep) {
  for (const List *c = l; c; c = c->next) {
    if (c != l) out_ += sep;
    node(c->data.ptr);
  }
}

void Printer::names(const List *l, const char *sep) {
  for (const List *c = l; c; c = c->next) {
    if (c != l) out_ += sep;
    name((const char *)c->data.ptr);
  }
}

// ---- tables and clauses ----

void Printer::relation_ref(const RelationRef *r) {
  if (r->table_func) {
    out_ += " TABLE(";
    node(r->table_func);
    out_ += ") ";
  } else {
    name(r->rel_name);
    node(r->parti_clip);
    if (r->link_name) {
      out_ += '@';
      name(r->link_name);
    }
  }
  alias(r->alias);
}

// " AS alias(cols)" of a table reference.
void Printer::alias(const Node *a) {
  auto *al = (const AliasClause *)a;
  if (!al || !al->alias_name) return;
  out_ += " AS ";
  name(al->alias_name);
  if (al->col_names) {
    out_ += '(';
    names(al->col_names, ",");
    out_ += ')';
  }
}

void Printer::join(const JoinNode *j) {
  out_ += '(';
  node(j->larg);
  if (j->is_natural) out_ += " NATURAL ";
  switch (j->join_type) {
    case 0:
      out_ += j->quals || j->is_natural || j->using_cols ? " INNER JOIN " : " CROSS JOIN ";
      break;
    case 1: out_ += " LEFT JOIN "; break;
    case 2: out_ += " FULL JOIN "; break;
    case 3: out_ += " RIGHT JOIN "; break;
    case 4: out_ += " UNION JOIN "; break;
    default: break;
  }
  node(j->rarg);
  if (j->using_cols && !j->is_natural) {
    out_ += " USING (";
    names(j->using_cols, ",");
    out_ += ')';
  } else if (j->quals) {
    out_ += " ON ";
    node(j->quals);
  }
  out_ += ')';
  alias(j->alias);
}

void Printer::sort_item(const SortItem *s) {
  node(s->expr);
  // "<" is the default order; any other operator than ">" keeps its USING.
  if (s->use_op && !strcmp(s->use_op, ">"))
    out_ += " DESC ";
  else if (s->use_op && strcmp(s->use_op, "<")) {
    out_ += " USING ";
    out_ += s->use_op;
  }
  if (s->nulls_order == 1)
    out_ += " NULLS FIRST";
  else if (s->nulls_order == 2)
    out_ += " NULLS LAST";
}

// ---- expressions ----

void Printer::a_expr(const A_Expr *e) {
  switch (e->kind) {
    case 0: {
      const char *op = e->op_name ? e->op_name : "";
      // CONTAINS(a, b, options): the third argument rides in `escape`.
      // OVERLAPS reads back as this node only in its call form: in
      // parentheses on both sides it is the row OVERLAPS of two pairs. The
      // call form with a parameter stays a call, so then the infix form.
      bool overlaps_call = !astricmp(op, "OVERLAPS") && e->lexpr && !is_a(e->lexpr, T_RParam) &&
                           !is_a(e->rexpr, T_RParam);
      if (e->lexpr && e->outer_join == 0 && (is_spatial_call(op) || overlaps_call)) {
        out_ += op;
        out_ += '(';
        node(e->lexpr);
        out_ += ',';
        node(e->rexpr);
        if (e->escape) {
          out_ += ',';
          node(e->escape);
        }
        out_ += ')';
        return;
      }
      // A comparison with a bare NULL reads back as the UNKNOWN constant;
      // only its one-element IN form reads back as this comparison.
      if (e->lexpr && e->outer_join == 0 && (!strcmp(op, "=") || !strcmp(op, "<>")) &&
          (untyped_null(e->lexpr) || untyped_null(e->rexpr))) {
        out_ += '(';
        node(e->lexpr);
        out_ += op[0] == '=' ? ") IN (" : ") NOT IN (";
        node(e->rexpr);
        out_ += ')';
        return;
      }
      if (e->lexpr) {
        out_ += '(';
        node(e->lexpr);
        out_ += ") ";
      }
      if (e->outer_join == 3) out_ += "(+)";
      bool like = false;
      if (!astricmp(op, "NOTLIKE")) {
        out_ += "NOT LIKE";
        like = true;
      } else if (!astricmp(op, "NOTILIKE")) {
        out_ += "NOT ILIKE";
        like = true;
      } else {
        out_ += op;
        like = !astricmp(op, "LIKE") || !astricmp(op, "ILIKE");
      }
      out_ += " (";
      node(e->rexpr);
      out_ += ')';
      if (e->outer_join == 1) out_ += "(+)";
      if (e->escape && like) {
        out_ += " ESCAPE ";
        node(e->escape);
        out_ += ' ';
      }
      return;
    }
    case 1:
      out_ += '(';
      node(e->lexpr);
      out_ += ") AND (";
      node(e->rexpr);
      out_ += ')';
      return;
    case 2: {
      // OR groups to the left; a right operand that is itself an OR keeps
      // its parentheses so the tree reads back the same.
      node(e->lexpr);
      out_ += " OR ";
      bool nested = is_a(e->rexpr, T_A_Expr) && ((const A_Expr *)e->rexpr)->kind == 2;
      if (nested) out_ += '(';
      node(e->rexpr);
      if (nested) out_ += ')';
      return;
    }
    case 3:
      out_ += "NOT (";
      node(e->rexpr);
      out_ += ')';
      return;
    case 4:
      node(e->lexpr);
      out_ += " ISNULL ";
      return;
    case 5:
      node(e->lexpr);
      out_ += " NOTNULL ";
      return;
    default:
      return;
  }
}

void Printer::value(const Value &v) {
  switch (v.tag) {
    case T_Boolean:
      // 255 is the unknown of a comparison with NULL, which the grammar
      // folds from exactly that comparison.
      out_ += v.val.ival == 255 ? "NULL = NULL" : v.val.ival ? "TRUE" : "FALSE";
      return;
    case T_Integer:
      out_ += v.val.ival;
      return;
    case T_Numeric:
      out_ += v.val.str;
      return;
    case T_String:
      put_string(out_, v.val.str);
      return;
    case T_Null:
      out_ += " NULL ";
      return;
    case T_MaxValue:
      out_ += " MAXVALUE ";
      return;
    default:
      zm_raise(3, 850);
  }
}

void Printer::const_expr(const ConstExpr *c) {
  const char *tn = c->type_name;
  // The grammar types TRUE and FALSE as BOOLEAN itself; no cast around them.
  if (!tn || (c->val.tag == T_Boolean && !astricmp(tn, "BOOLEAN"))) {
    value(c->val);
    return;
  }
  bool interval = !strncasecmp(tn, "INTERVAL", 8);
  out_ += interval ? "INTERVAL " : "CAST(";
  value(c->val);
  if (interval) {
    if (const IntervalPrint *f = interval_form(tn)) put_interval_qualifier(out_, *f, c->typmod);
    return;
  }
  char buf[64];
  if (!astricmp(tn, "NUMERIC")) {
    if (c->typmod >= 1) {
      snprintf(buf, sizeof buf, " AS NUMERIC(%d,%d)) ", (int)((uint32_t)c->typmod >> 16),
               c->typmod & 0xFFFF);
      out_ += buf;
    } else {
      out_ += " AS NUMERIC)";
    }
    return;
  }
  out_ += " AS ";
  out_ += tn;
  if (c->typmod >= 1) {
    out_ += '(';
    out_ += c->typmod;
    out_ += ')';
  }
  out_ += ") ";
}

void Printer::ident(const Ident *id) {
  if (id->is_param) {
    out_ += ':';
    out_ += id->param_no + 1;
    // The type analysis attached: system types and REF CURSOR by id.
    // User-defined types (ids from 1014) are found through the stored-
    // program cache, which this layer cannot reach; they print no type.
    int32_t t = id->param_type;
    if (t > 0 && (t <= 47 || t == 1008)) {
      if (const TType *type = get_type_by_id(t)) {
        out_ += " :: ";
        if (t == 12)
          name(type->name);
        else
          out_ += type->name;
      }
    }
    return;
  }
  if (id->kind == 6) {
    out_ += ':';
    if (!id->name) {
      out_ += id->param_no;
      return;
    }
    name(id->name);
    auto *next = (const Ident *)id->next;
    if (next && next->name) {
      out_ += '.';
      name(next->name);
    }
    return;
  }
  if (id->name) name(id->name);
  for (auto *p = (const Ident *)id->next; p; p = (const Ident *)p->next) {
    if (p->name) {
      out_ += '.';
      name(p->name);
      continue;
    }
    if (!p->args && !p->star && p->kind != 5) continue;
    out_ += '(';
    if (p->distinct) out_ += "DISTINCT ";
    if (p->star)
      out_ += '*';
    else
      list(p->args, ",");
    out_ += ')';
  }
}

// A type name in the grammar's own spelling.
void Printer::type_name(const Typenam *t) {
  switch (t->type_id) {
    case 1003:
      out_ += "RECORD(";
      list(t->fields, ",");
      out_ += ')';
      return;
    case 1004:
      out_ += "VARRAY(";
      out_ += t->max_size;
      out_ += ") OF ";
      node(t->elem_type);
      return;
    case 1005:
    case 1006:
      out_ += "TABLE OF ";
      node(t->elem_type);
      if (t->index_type) {
        out_ += " INDEX BY ";
        node(t->index_type);
      }
      return;
    case 1008:
      out_ += "REF CURSOR";
      return;
    case 1009:
      name(t->name);
      out_ += "%ROWTYPE";
      return;
    case 1010:
      name(t->name);
      out_ += "%TYPE";
      return;
    default:
      break;
  }
  const char *n = t->name ? t->name : "";
  int tm = t->typmod;
  if (const IntervalPrint *f = interval_form(n)) {
    out_ += "INTERVAL";
    put_interval_qualifier(out_, *f, tm);
    return;
  }
  if (!astricmp(n, "NUMERIC")) {
    out_ += "NUMERIC";
    if (tm >= 1) {
      out_ += '(';
      out_ += (int32_t)((uint32_t)tm >> 16);
      out_ += ',';
      out_ += tm & 0xFFFF;
      out_ += ')';
    }
    return;
  }
  if (!astricmp(n, "CHAR") || !astricmp(n, "BIT")) {
    bool bit = !astricmp(n, "BIT");
    out_ += bit ? "BIT" : t->varying ? "VARCHAR" : "CHAR";
    if (bit && t->varying) out_ += " VARYING";
    if (t->charset) {
      out_ += " CHARACTER SET ";
      name(t->charset);
    }
    if (tm >= 0) {
      out_ += '(';
      out_ += tm;
      out_ += ')';
    }
    return;
  }
  bool time = !astricmp(n, "TIME") || !astricmp(n, "TIME WITH TIME ZONE");
  bool dtime = !astricmp(n, "DATETIME") || !astricmp(n, "DATETIME WITH TIME ZONE");
  if (time || dtime) {
    out_ += t->is_timestamp ? "TIMESTAMP" : time ? "TIME" : "DATETIME";
    if (tm >= 0) {
      out_ += '(';
      out_ += tm;
      out_ += ')';
    }
    if (strchr(n, ' ')) out_ += " WITH TIME ZONE";
    if (t->auto_update == 'u') out_ += " AUTO UPDATE";
    return;
  }
  if (!astricmp(n, "BINARY")) {
    // BINARY(n) is written RAW(n).
    if (tm >= 0) {
      out_ += "RAW(";
      out_ += tm;
      out_ += ')';
    } else {
      out_ += "BINARY";
    }
    return;
  }
  if (!astricmp(n, "DATE") || !astricmp(n, "FLOAT") || !astricmp(n, "DOUBLE")) {
    out_ += n;
    return;
  }
  // Any other name is a generic type name (possibly qualified).
  name(n);
  if (tm >= 1) {
    out_ += '(';
    out_ += tm;
    out_ += ')';
  }
}

void Printer::cast(const CastExpr *c) {
  out_ += "CAST(";
  node(c->arg);
  out_ += " AS ";
  if (is_a(c->type, T_Typenam)) type_name((const Typenam *)c->type);
  out_ += ')';
}

void Printer::sublink(const SubqueryExpr *s) {
  int t = s->sub_type;
  if (t != 0 && t != 2 && (t < 3 || t > 9 || t == 5)) return;
  char label[24] = {0};
  if (scans_) {
    snprintf(label, sizeof label, "SublkExpr_%u", (unsigned)*counter_);
    ++*counter_;
  }
  switch (t) {
    case 0: out_ += " EXISTS ("; break;
    case 2: out_ += " NOT EXISTS ("; break;
    case 7: out_ += '('; break;
    case 8: out_ += " UNIQUE ("; break;
    case 3:
    case 4:
    case 6:
    case 9:
      if (!s->no_lhs) {
        out_ += '(';
        list(s->lhs, ",");
        out_ += ") ";
      }
      if (t == 9) {
        // MATCH [UNIQUE] [PARTIAL | FULL]: bit 16 UNIQUE, low bits the kind.
        out_ += "MATCH ";
        if (s->match_type & 0x10000) out_ += "UNIQUE ";
        int k = s->match_type & 0xFFFF;
        out_ += k == 1 ? "PARTIAL " : k == 2 ? "FULL " : "";
      } else if (s->op_name) {
        out_ += s->op_name;
      }
      out_ += t == 3 ? " ALL(" : t == 4 ? " ANY (" : " (";
      break;
    default:
      return;
  }
  if (scans_) {
    out_ += label;
    VerbScan v{};
    v.sub_plan = s->subselect;
    memcpy(v.label, label, sizeof label);
    v.kind = 1;
    scans_->add(v);
  } else {
    node(s->subselect);
  }
  out_ += ')';
}

void Printer::case_node(const CaseNode *c) {
  out_ += " CASE ";
  // A simple CASE keeps its operand, unless analysis has already turned
  // its WHEN values into conditions on that very operand.
  if (c->arg && c->whens) {
    auto *w = (const WhenClause *)c->whens->data.ptr;
    bool rewritten = is_a(w->cond, T_A_Expr) && ((const A_Expr *)w->cond)->lexpr == c->arg;
    if (!rewritten) {
      node(c->arg);
      out_ += ' ';
    }
  }
  for (const List *l = c->whens; l; l = l->next) node(l->data.ptr);
  if (c->default_result) {
    out_ += " ELSE ";
    node(c->default_result);
  }
  out_ += " END ";
}

void Printer::frame_bound(const WindowCall *w, bool start) {
  bool rows = w->frame_flags & 4;
  int off = start ? w->start_offset : w->end_offset;
  const Node *e = start ? w->start_expr : w->end_expr;
  if (rows && (off != 0 || !e))
    out_ += off;
  else
    node(e);
}

void Printer::window(const WindowCall *w) {
  node(w->func);
  out_ += " OVER(";
  if (w->partition_by) {
    out_ += " PARTITION BY ";
    list(w->partition_by, ",");
    out_ += ' ';
  }
  if (w->order_by) {
    out_ += " ORDER BY ";
    list(w->order_by, ",");
    out_ += ' ';
  }
  int f = w->frame_flags;
  if (f) {
    // Bit 0x10: written with BETWEEN; without it the frame is one start
    // bound running to the current row, and is written so.
    bool between = f & 0x10;
    const char *and_ = between ? " AND " : "";
    if (f & 4)
      out_ += between ? " ROWS BETWEEN " : " ROWS ";
    else if (f & 2)
      out_ += between ? " RANGE BETWEEN " : " RANGE ";
    if (f & 0x20) {
      out_ += " UNBOUNDED PRECEDING";
      out_ += and_;
    } else if (f & 0x80) {
      out_ += " UNBOUNDED FOLLOWING";
      out_ += and_;
    } else if (f & 0x200) {
      out_ += " CURRENT ROW";
      out_ += and_;
    } else if (f & 0x800) {
      frame_bound(w, true);
      out_ += " PRECEDING";
      out_ += and_;
    } else if (f & 0x2000) {
      frame_bound(w, true);
      out_ += " FOLLOWING";
      out_ += and_;
    }
    if (!between) {
      // the end is the current row
    } else if (f & 0x40) {
      out_ += " UNBOUNDED PRECEDING";
    } else if (f & 0x100) {
      out_ += " UNBOUNDED FOLLOWING";
    } else if (f & 0x400) {
      out_ += " CURRENT ROW";
    } else if (f & 0x1000) {
      frame_bound(w, false);
      out_ += " PRECEDING";
    } else if (f & 0x4000) {
      frame_bound(w, false);
      out_ += " FOLLOWING";
    }
  }
  out_ += ')';
}

void Printer::text_pattern(const TextPattern *t) {
  switch (t->op) {
    case '&':
    case '|':
    case '^':
      out_ += '(';
      node(t->left);
      out_ += t->op == '&' ? "," : t->op == '|' ? "|" : "^";
      node(t->right);
      out_ += ')';
      return;
    case '[':
      out_ += '[';
      out_ += (const char *)t->left;
      out_ += ']';
      return;
    case 't':
      out_ += (const char *)t->left;
      return;
    default:
      return;
  }
}

void Printer::node(const void *vp) {
  if (!vp) return;
  if (depth_ >= kMaxPrintDepth) zm_raise(3, TANTO_NEST_LEVEL, kMaxPrintDepth);
  struct Level {
    int &d;
    explicit Level(int &x) : d(x) { ++d; }
    ~Level() { --d; }
  } level(depth_);
  auto *n = (const Node *)vp;
  if (is_expr_tag(n->tag)) {
    expr2str((const Expr *)n, out_);
    return;
  }
  switch (n->tag) {
    case T_Boolean:
    case T_Integer:
    case T_Numeric:
    case T_String:
    case T_BitString:
    case T_Null:
    case T_MaxValue:
      value(*(const Value *)n);
      return;
    case T_RelationRef: relation_ref((const RelationRef *)n); return;
    case T_PartiClip: {
      auto *p = (const PartiClip *)n;
      out_ += p->is_sub ? " SUBPARTITION (" : " PARTITION (";
      names(p->names, ",");
      out_ += ')';
      return;
    }
    case T_JoinNode: join((const JoinNode *)n); return;
    case T_SubqueryRef: {
      auto *r = (const SubqueryRef *)n;
      out_ += '(';
      node(r->subquery);
      out_ += ')';
      alias(r->alias);
      return;
    }
    case T_SortItem: sort_item((const SortItem *)n); return;
    case T_GroupingSet: {
      auto *g = (const GroupingSet *)n;
      out_ += g->kind == 1 ? "ROLLUP" : g->kind == 2 ? "CUBE" : g->kind == 3 ? "GROUPING SETS" : "";
      out_ += '(';
      list(g->items, ",");
      out_ += ')';
      return;
    }
    case T_A_Expr: a_expr((const A_Expr *)n); return;
    case T_PriorExpr:
      out_ += "PRIOR ";
      node(((const PriorExpr *)n)->arg);
      return;
    case T_AliasClause: {
      auto *a = (const AliasClause *)n;
      if (a->alias_name && !strcmp(a->alias_name, "*")) {
        out_ += '*';
      } else {
        name(a->alias_name);
        out_ += '.';
      }
      if (a->col_names) {
        auto *c = (const char *)a->col_names->data.ptr;
        if (c && !strcmp(c, "*"))
          out_ += '*';
        else
          name(c);
      }
      return;
    }
    case T_ConstExpr: const_expr((const ConstExpr *)n); return;
    case T_Ident: ident((const Ident *)n); return;
    case T_CursorAttr: {
      auto *c = (const CursorAttr *)n;
      node(c->cursor);
      out_ += '%';
      out_ += c->attr;
      return;
    }
    case T_InList: {
      auto *l = (const InList *)n;
      node(l->expr);
      out_ += l->negated ? " NOT IN (" : " IN (";
      list(l->values, ",");
      out_ += ')';
      return;
    }
    case T_VectorInList: {
      auto *v = (const VectorInList *)n;
      out_ += '(';
      list(v->exprs, ",");
      out_ += ") ";
      out_ += v->negated ? " NOT IN (" : " IN (";
      for (const List *r = v->values; r; r = r->next) {
        if (r != v->values) out_ += ',';
        out_ += '(';
        list((const List *)r->data.ptr, ",");
        out_ += ')';
      }
      out_ += ')';
      return;
    }
    case T_LeastExpr:
    case T_GreatestExpr:
      out_ += n->tag == T_LeastExpr ? " LEAST (" : " GREATEST (";
      list(n->tag == T_LeastExpr ? ((const LeastExpr *)n)->args : ((const GreatestExpr *)n)->args, ",");
      out_ += ')';
      return;
    case T_WindowCall: window((const WindowCall *)n); return;
    case T_TargetItem: {
      auto *t = (const TargetItem *)n;
      if (t->val)
        node(t->val);
      else
        out_ += "Default";
      if (t->name) {
        out_ += " AS ";
        name(t->name);
      }
      return;
    }
    case T_CastExpr: cast((const CastExpr *)n); return;
    case T_SubqueryExpr: sublink((const SubqueryExpr *)n); return;
    case T_CaseNode: case_node((const CaseNode *)n); return;
    case T_WhenClause: {
      auto *w = (const WhenClause *)n;
      out_ += " WHEN ";
      node(w->cond);
      out_ += " THEN ";
      node(w->result);
      return;
    }
    case T_NvlExpr: {
      auto *v = (const NvlExpr *)n;
      out_ += v->if_not_null ? " NVL2(" : " NVL(";
      node(v->arg);
      out_ += ',';
      if (v->if_not_null) {
        node(v->if_not_null);
        out_ += ',';
      }
      node(v->if_null);
      out_ += ')';
      return;
    }
    case T_TextPattern: text_pattern((const TextPattern *)n); return;
    case T_ParamExpr: {
      auto *p = (const ParamExpr *)n;
      if (!p->is_named) {
        out_ += '?';
      } else {
        out_ += ':';
        if (p->name)
          name(p->name);
        else
          out_ += p->number;
      }
      return;
    }
    case T_BetweenExpr: {
      auto *b = (const BetweenExpr *)n;
      node(b->expr);
      out_ += b->negated ? " NOT BETWEEN " : " BETWEEN ";
      node(b->low);
      out_ += " AND ";
      node(b->high);
      return;
    }
    case T_RParam: {
      // A named argument: name => value.
      auto *r = (const RParam *)n;
      name(r->name);
      out_ += " => ";
      node(r->expr);
      return;
    }
    case T_Typenam: type_name((const Typenam *)n); return;
    case T_InsertStmt: insert((const InsertStmt *)n); return;
    case T_InsertMultiTabStmt: insert_multi((const InsertMultiTabStmt *)n); return;
    case T_MergeIntoStmt: merge((const MergeIntoStmt *)n); return;
    case T_DeleteStmt: del((const DeleteStmt *)n); return;
    case T_UpdateStmt: update((const UpdateStmt *)n); return;
    case T_SelectStmt: select((const SelectStmt *)n); return;
    case T_ViewStmt: view((const ViewStmt *)n); return;
    case T_ExecuteStmt: execute((const ExecuteStmt *)n); return;
    default:
      other_stmt(n);
      return;
  }
}

static char *print_to_text(const void *node, XVector<VerbScan> *scans, int32_t *counter,
                    const char *source = nullptr, const CharSet *source_cs = nullptr) {
  XString out;
  Printer p(out, scans, counter);
  p.set_source(source, source_cs);
  p.node(node);
  return out.copy_out();
}

}  // namespace sql_print

using sql_print::Printer;
using sql_print::print_to_text;

void std_name(const char *name, XString &out) {
  out += '"';
  if (name) {
    for (const char *p = name; *p; ++p) {
      switch (*p) {
        case '"': out += "\"\""; break;
        case '.': out += "\".\""; break;
        case '\x01': out += '.'; break;
        default: out += *p; break;
      }
    }
  }
  out += '"';
}

void node2str(const void *node, XString &out) { Printer(out, nullptr, nullptr).node(node); }

char *strof(const void *node) { return print_to_text(node, nullptr, nullptr); }

char *strof(const void *node, const char *source, const CharSet *source_cs) {
  return print_to_text(node, nullptr, nullptr, source, source_cs);
}

void verb_node2str(const void *node, XString &out, XVector<VerbScan> &scans, int32_t &counter) {
  Printer(out, &scans, &counter).node(node);
}

char *verb_strof(const void *node, XVector<VerbScan> &scans, int32_t &counter) {
  return print_to_text(node, &scans, &counter);
}

