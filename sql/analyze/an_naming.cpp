// Type names and naming: parse_typenam with the default precisions, the
// display and underlying expressions of a column, quoted names, dotted
// names to identifier chains and back, and the sequence call expression.
#include "sql/analyze/an_int.h"
#include "sql/nodes/copy.h"
#include "types/registry.h"

namespace {

// Default precision word of a plain type written without one.
int32_t default_word(int tid, bool varying, int32_t written) {
  // Interval and numeric defaults pack two numbers into one word, the first in the high 16 bits
  // and the second in the low ones: 7 << 16 | 6 is 458758. CHAR gets length 1, or -1 when varying.
  // Types not listed keep what was written.
  switch (tid) {
    case TID_NUM: return 12 << 16;
    case TID_TIME:
    case TID_TIMEZ: return 3;
    case TID_DT:
    case TID_DTZ: return 6;
    case TID_Y:
    case TID_MON:
    case TID_D:
    case TID_H:
    case TID_MI: return 9 << 16;
    case TID_Y2M: return 8 << 16;
    case TID_D2H:
    case TID_H2M: return 7 << 16;
    case TID_D2M: return 6 << 16;
    case TID_D2S: return 6 << 16 | 6;
    case TID_H2S:
    case TID_M2S: return 7 << 16 | 6;
    case TID_S: return 9 << 16 | 6;
    case TID_CHAR: return varying ? -1 : 1;
    default: return written;
  }
}

}  // namespace

// A result with a null type means that the name could not be resolved, and callers must test for
// it. Only the plain named type is remembered in the Typenam, so a second call returns at the
// first test; records and nested tables are built anew on each call and yield a different
// descriptor every time.
DType parse_typenam(int32_t db, Typenam *t, void *domain_out) {
  DType r = {nullptr, -1};
  if (t->resolved_type) return {(TType *)t->resolved_type, t->typmod};
  switch (t->type_id) {
    case 0: {
      TType *ty = get_type(t->name);
      // Domains and package types belong to the catalog and the stored
      // programs; until they answer, an unknown name resolves to nothing.
      if (!ty) return r;
      // A negative typmod means that no precision was written, and only then is the default used.
      // The chosen word is stored back, so the Typenam is altered by this call.
      int32_t w = t->typmod < 0 ? default_word(ty->type_id, t->varying, t->typmod) : t->typmod;
      t->resolved_type = ty;
      t->type_id = ty->type_id;
      t->typmod = w;
      return {ty, w};
    }
    case TID_RECORD: {
      int n = length(t->fields);
      // One member more than needed is allocated, so that a record without fields still asks for a
      // nonzero size.
      auto *members = (TMember *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TMember) * (size_t)(n + 1)));
      int i = 0;
      for (List *c = t->fields; c; c = c->next, ++i) {
        auto *v = (VarDef *)c->data.ptr;
        DType m = parse_typenam(db, (Typenam *)v->type, domain_out);
        // One field of unknown type leaves the whole record unresolved. Fields are handled
        // recursively, so records and tables may nest.
        if (!m.type) return r;
        members[i].name = mc_strdup(curr_mem(), v->var_name);
        members[i].flags[0] = v->is_constant;
        members[i].flags[1] = v->not_null;
        members[i].type = m.type;
        members[i].prec = m.word;
        members[i].def_expr = clone_node(curr_mem(), v->default_expr);
      }
      auto *rec = (TRecordType *)mc_alloc0(curr_mem(), sizeof(TRecordType));
      rec->tag = 12;
      rec->type_id = TID_RECORD;
      rec->name = "RECORD";
      rec->fixed_len = -1;
      rec->member_num = n;
      rec->members = members;
      return {rec, -1};
    }
    case TID_NTABLE: {
      DType e = parse_typenam(db, (Typenam *)t->elem_type, domain_out);
      if (!e.type) return r;
      auto *tab = (TTableType *)mc_alloc0(curr_mem(), sizeof(TTableType));
      tab->tag = 13;
      tab->type_id = TID_NTABLE;
      tab->name = "TABLE";
      tab->fixed_len = -1;
      tab->elem = e.type;
      tab->elem_prec = e.word;
      tab->chunk = 1000;
      return {tab, -1};
    }
    case TID_REFCUR: return {SysTypeRefCur, -1};
    case 1010: {
      // Splits at the last dot: "s.t.c" gives table "s.t" and column "c". A name without any dot
      // raises 675. The part before the dot is opened as a table first and as a view if that
      // fails; an unknown object or column gives the unresolved result.
      const char *dot = t->name ? strrchr(t->name, '.') : nullptr;
      if (!dot) zm_raise(ERROR, 675, t->name ? t->name : "");
      size_t n = (size_t)(dot - t->name);
      char *table = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
      memcpy(table, t->name, n);
      table[n] = 0;
      CataTable *tab = g_cata_door.open_table(db, table, LK_IS, -1);
      if (!tab) tab = g_cata_door.open_view(db, table, LK_S, -1, nullptr);
      if (!tab) return r;
      int32_t i = get_field_no(tab, dot + 1);
      if (i < 0) return r;
      return {tab->cols[i].type, tab->cols[i].prec};
    }
    default:
      // %ROWTYPE needs the procedural compiler's row type, and other
      // kinds are domains: their subsystems are not in yet.
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return r;
  }
}

// Writes a quoted name into the caller's buffer: a.b becomes "a"."b", and a quote inside a name is
// doubled. A null name is treated as empty and gives just the two quotes.
char *std_name(const char *name, char *out, size_t cap) {
  size_t k = 0;
  auto put = [&](char c) {
    // Keeps one byte free for the terminator written at the end. The name a needs a cap of at
    // least 4: two quotes, the letter and the zero. Anything smaller raises 963.
    if (k + 1 >= cap) zm_raise(ERROR, 963);
    out[k++] = c;
  };
  put('"');
  for (const char *p = name ? name : ""; *p; ++p) {
    if (*p == '"') {
      put('"');
      put('"');
    } else if (*p == '.') {
      put('"');
      put('.');
      put('"');
    } else {
      put(*p);
    }
  }
  put('"');
  out[k] = 0;
  return out;
}

// Never returns null; an expression without a name gives "". For a column the select alias comes
// first, then the relation's display name, then its plain name, then the name stored in the
// reference. Pseudo columns stop earlier, because their negative number cannot index cols.
const char *get_expr_name(Expr *e) {
  if (!e) return "";
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    if (an_nonempty(e->name)) return e->name;
    if (a->col_no < 0) return a->col_name ? a->col_name : "";
    if (a->rel && a->col_no < a->rel->col_num) {
      RelCol *c = a->rel->cols[a->col_no];
      if (an_nonempty(c->disp_name)) return c->disp_name;
      if (c->name) return c->name;
    }
    return a->col_name ? a->col_name : "";
  }
  if (e->tag == T_ExprRownum) return e->name ? e->name : "ROWNUM";
  return e->name ? e->name : "";
}

// Gives the expression that a column stands for below an unaliased join or sub-query. An alias or
// a view hides what is below, so the reference itself is returned then. Anything but a column
// reference gives null.
Expr *get_orig_expr(Expr *e) {
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto *a = (ExprAttr *)e;
  if (a->col_no >= 0 && a->rel && a->col_no < a->rel->col_num) {
    RelCol *c = a->rel->cols[a->col_no];
    bool view = a->rel->tag == T_RSubQry && a->rel->is_view;
    if (c->orig && !an_nonempty(a->rel->alias) && !view) return c->orig;
  }
  return e;
}

const char *get_detail_expr_name(Expr *e) {
  if (!e || e->tag != T_ExprAttr) return get_expr_name(e);
  const char *n = get_expr_name(e);
  if (!n[0]) return "";
  auto *a = (ExprAttr *)e;
  // The result lives in the current memory context. Longer names are cut by snprintf to 511
  // characters plus the terminator.
  char *out = (char *)mc_alloc0(curr_mem(), 512);
  if (an_nonempty(a->rel_name))
    snprintf(out, 512, "%s.%s", a->rel_name, n);
  else
    snprintf(out, 512, "%s", n);
  return out;
}

// Stops at an argument list or at a part without a name, so a.b(1) gives "a.b".
char *ident2names(Ident *id) {
  XString s;
  bool first = true;
  for (; id && id->kind != 5 && id->name; id = (Ident *)id->next) {
    if (!first) s += '.';
    s += id->name;
    first = false;
  }
  return s.copy_out();
}

// Reverses ident2names. All parts point into a single copy of the text whose dots are overwritten
// with zeros, so the parts must not be freed one by one. Null text gives one node without a name.
// Quotes have no special meaning, so a dot inside quotes splits too.
Ident *names2ident(const char *text) {
  auto *head = make_node<Ident>();
  if (!text) return head;
  char *copy = mc_strdup(curr_mem(), text);
  head->name = copy;
  Ident *tail = head;
  for (char *p = copy; *p; ++p) {
    if (*p != '.') continue;
    *p = 0;
    auto *n = make_node<Ident>();
    n->name = p + 1;
    tail->next = (Node *)n;
    tail = n;
  }
  return head;
}

// Makes a new call on every use and does not look for an equal one. With a query, the call is also
// entered in its shared expressions and in seq_calls; a null q yields a call that is registered
// nowhere.
Expr *make_seq_expr(Query *q, CataSeq *seq, const char *text) {
  auto *c = new_expr<ExprCall>(T_ExprCall);
  c->name = const_cast<char *>(text);
  c->fname = const_cast<char *>("NEXTVAL");
  c->type = SysTypeI8;
  c->prec = -1;
  c->argc = 2;
  // NEXTVAL takes the database id, then the sequence id.
  for (int32_t v : {seq->db_id, seq->seq_id}) {
    auto *k = new_expr<ExprConst>(T_ExprConst);
    k->type = SysTypeI4;
    k->prec = -1;
    var_set_scalar<int32_t>(&k->val, v);
    c->args = lappend(c->args, k);
  }
  TType *args[2] = {SysTypeI4, SysTypeI4};
  c->func = get_method("NEXTVAL", args, 2, true);
  c->call_flags = 0;
  if (q) {
    add_shared(q, c);
    q->seq_calls = lappend(q->seq_calls, c);
  }
  return c;
}
