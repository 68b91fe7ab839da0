// Cursor attributes: c%FOUND, c%NOTFOUND (also written NOFOUND), c%ISOPEN
// and c%ROWCOUNT of a declared cursor or a REF CURSOR variable, and the
// same of SQL, the last statement run.
#include <strings.h>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kErrCursorAttr = 720, kErrSqlAttr = 721;

struct AttrRow {
  const char *word;
  int32_t no;
};
constexpr AttrRow kAttrs[] = {{"FOUND", 0}, {"NOTFOUND", 1}, {"NOFOUND", 1}, {"ISOPEN", 2}, {"ROWCOUNT", 3}};

int32_t attr_no(const char *word) {
  if (!word) return -1;
  for (const AttrRow &r : kAttrs)
    if (pl_name_eq(word, r.word)) return r.no;
  return -1;
}

// A cursor's variable number, or -1 when `name` is not a cursor.
int32_t cursor_slot(Compiler *c, const char *name) {
  Node *d = get_var_node(c, name);
  if (is_a(d, T_CursorDef)) return ((CursorDef *)d)->x_int;
  PlDType v = get_var_dtype(c, name);
  if (v.type && v.type->type_id == TID_REFCUR) return v.pos;
  return -1;
}

}  // namespace

PlDType compile_ident_attr(Compiler *c, Node *node) {
  auto *ca = (CursorAttr *)node;
  auto *id = (Ident *)ca->cursor;
  const char *name = is_a(id, T_Ident) && !id->next ? id->name : nullptr;
  int32_t no = attr_no(ca->attr);
  PlDType result{0, no == 3 ? SysTypeI4 : SysTypeBool, -1, false};
  if (name && strcasecmp(name, "SQL") == 0 && !get_var_node(c, name)) {
    if (no < 0) {
      add_parse_error(kErrSqlAttr, ca->attr ? ca->attr : "");
      return PlDType{};
    }
    emit_op(c, OP_GET_SQL_ATTR, {no});
    return result;
  }
  int32_t slot = name ? cursor_slot(c, name) : -1;
  if (slot < 0) {
    add_parse_error(CE_VAR_UNDEFINED, name ? name : node_text(ca->cursor));
    return PlDType{};
  }
  if (no < 0) {
    add_parse_error(kErrCursorAttr, name, ca->attr ? ca->attr : "");
    return PlDType{};
  }
  emit_op(c, OP_GET_CUR_ATTR, {slot, no});
  return result;
}
