// plan_targets: a query's target list into the result-column descriptors
// (Target) sent to the client: compiled value, name, type, precision and
// attribute bits. Targets that path planning made for itself (0x100) get
// no entry and no number; the hidden ROWID target (0x200) is shown.
#include <cstdio>

#include "exec/expr/eval.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_int.h"

namespace {

// Builds the array of result-column descriptors for a target list. plan_targets walks the list
// twice, first to check the entries and count the visible ones, then to compile values and fill in
// names, types and flags. Names come from target_name, which hands columns to plan_attr_name and
// falls back to EXPR1, EXPR2 and so on; the counter goes by reference through these calls, so one
// list shares one numbering.
constexpr int E_BAD_TARGET_TYPE = 1122;
constexpr int32_t ROWID_PREC = 24;

bool nonempty(const char *s) { return s && *s; }

int32_t column_bits(const CataCol &c) {
  int32_t f = TGT_COLUMN;
  if (c.not_null) f |= TGT_NOT_NULL;
  if (c.flag5) f |= TGT_COL_FLAG5;
  if (c.serial) f |= TGT_SERIAL;
  // A mark of 0 or 'n' sets no bit; another letter, such as 'u', does.
  if (c.auto_mark && c.auto_mark != 'n') f |= TGT_AUTO_VALUE;
  if (c.type && c.type->is_lob) f |= TGT_LOB;
  if (c.varying) f |= TGT_VARYING;
  return f;
}

char *next_expr_name(MemCtx *ctx, int &n) {
  char buf[32];
  snprintf(buf, sizeof buf, "EXPR%d", n++);
  return mc_strdup(ctx, buf);
}

char *fmt_name(MemCtx *ctx, const char *fmt, const char *a, const char *b, const char *c = nullptr,
               const char *d = nullptr) {
  // The first call only measures: "%s.%s" with T and C gives 3, so 4 bytes are allocated.
  // Arguments beyond the format's own are ignored, which lets c and d stay null for the shorter
  // formats.
  int len = snprintf(nullptr, 0, fmt, a, b, c, d);
  auto *out = (char *)mc_alloc(ctx, (uint32_t)len + 1);
  snprintf(out, (size_t)len + 1, fmt, a, b, c, d);
  return out;
}

}  // namespace

char *plan_attr_name(MemCtx *ctx, ExprAttr *a, int &n) {
  const char *alias = a->name, *tab = a->rel_name, *col = a->col_name;
  // An alias follows the column after a single percent sign: table T, column C and alias X give
  // T.C%X, or S.T.C%X when schema S is shown. An empty schema name falls through to the forms
  // without one.
  if (a->rel && a->rel->schema_id > 0 && nonempty(tab) && nonempty(col) && g_plan_door.show_schema()) {
    const char *schema = g_plan_door.schema_name(curr_thd->db_id, a->rel->schema_id);
    if (nonempty(schema))
      return nonempty(alias) ? fmt_name(ctx, "%s.%s.%s%%%s", schema, tab, col, alias)
                             : fmt_name(ctx, "%s.%s.%s", schema, tab, col);
  }
  if (nonempty(tab)) {
    if (nonempty(col))
      return nonempty(alias) ? fmt_name(ctx, "%s.%s%%%s", tab, col, alias) : fmt_name(ctx, "%s.%s", tab, col);
    const char *en = get_expr_name(a);
    return nonempty(en) ? mc_strdup(ctx, en) : next_expr_name(ctx, n);
  }
  if (nonempty(col)) return nonempty(alias) ? fmt_name(ctx, "%s%%%s", col, alias) : mc_strdup(ctx, col);
  const char *en = get_expr_name(a);
  return nonempty(en) ? mc_strdup(ctx, en) : next_expr_name(ctx, n);
}

namespace {

char *target_name(MemCtx *ctx, Expr *e, int &n) {
  if (e->tag == T_ExprAttr) return plan_attr_name(ctx, (ExprAttr *)e, n);
  if (nonempty(e->name)) return mc_strdup(ctx, e->name);
  if (e->tag == T_ExprRownum) return mc_strdup(ctx, "ROWNUM");
  return next_expr_name(ctx, n);
}

}  // namespace

Target *plan_targets(MemCtx *ctx, List *targets, int32_t *count) {
  int32_t visible = 0;
  for (List *c = targets; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (!e || !is_expr_tag(e->tag)) zm_raise(ERROR, ERR_PARSE);
    if (!(e->flags & TGT_PLANNER_COL)) ++visible;
  }
  // The spare entry keeps the size above zero when no target is visible.
  auto *out = (Target *)mc_alloc0(ctx, (uint32_t)(sizeof(Target) * (visible + 1)));
  int n = 1, i = 0;
  for (List *c = targets; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e->flags & TGT_PLANNER_COL) continue;
    Target &t = out[i++];
    t.value = plan_expr(ctx, e);
    if (!e->type) {
      XString text;
      expr2str(e, text);
      zm_raise(ERROR, E_BAD_TARGET_TYPE, text.copy_out());
    }
    t.out_func = e->type->output_func;
    t.name = target_name(ctx, e, n);
    t.type_id = e->type->type_id;
    t.flags = e->flags;
    // -1 stays when neither the catalogue nor a positive e->prec supplies a precision. A column of
    // a catalogue table does not look at e->prec.
    t.prec = -1;
    // The cast comes before the tag test, so a may be read only after T_ExprAttr is confirmed.
    auto *a = (ExprAttr *)e;
    if (e->tag == T_ExprAttr && a->rel && a->rel->tag == T_RTable && ((RTable *)a->rel)->table) {
      CataTable *tab = ((RTable *)a->rel)->table;
      if (a->col_no >= 0 && a->col_no < tab->col_num) {
        t.prec = tab->cols[a->col_no].prec;
        t.flags |= column_bits(tab->cols[a->col_no]);
      } else if (a->col_no == COL_ROWID) {
        t.prec = ROWID_PREC;
        t.flags |= TGT_ROWID_BITS;
      }
    } else if (e->prec > 0) {
      t.prec = e->prec;
    }
    if (is_expr_tag(e->tag) && (t.type_id == TID_OBJECT || t.type_id == TID_VARRAY || t.type_id == TID_NTABLE))
      t.value = make_udt_val(ctx, t.value, e->type->udt_id ? e->type->udt_id : t.type_id);
  }
  *count = visible;
  return out;
}
