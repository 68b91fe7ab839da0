// The dependency list of a compilation: the catalog objects its code uses
// (DependItem) beside the access-check trees its embedded SQL needs
// (AuthChk, sql/plan/plan.h), which the catalog registers when the unit is
// stored and checks when it runs.
//
// The two share one list. An AND or OR tree node starts with 57 or 58 and
// is passed over; a lone AuthChk leaf reads as an item with database,
// schema, object and kind 0 (its two null links), which no search names.
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "sql/plan/plan.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kKindType = 19;

}  // namespace

MemCtx *unit_mem(Compiler *c) { return c->mem_ctx ? c->mem_ctx : &curr_thd->own_mem; }

List *add_depend_item(Compiler *c, int32_t schema, int32_t obj, int32_t db, int32_t kind, int32_t mode) {
  for (List *l = c->depends; l; l = l->next) {
    auto *d = (DependItem *)lfirst(l);
    if (d->mode == AUTH_AND || d->mode == AUTH_OR) continue;
    if (d->schema_id == schema && d->obj_id == obj && d->db_id == db && d->obj_kind == kind) return l;
  }
  MemCtx *mem = unit_mem(c);
  auto *d = (DependItem *)mc_alloc0(mem, sizeof(DependItem));
  *d = DependItem{mode, 0, db, schema, obj, kind};
  c->depends = mc_lappend(mem, c->depends, d);
  return c->depends->tail;
}

void add_udt_depend_item(Compiler *c, const TType *type, int32_t mode) {
  if (type == nullptr || type->obj_id == 0) return;
  if (type->type_id != TID_OBJECT && type->type_id != TID_VARRAY && type->type_id != TID_NTABLE) return;
  add_depend_item(c, type->schema_id, type->obj_id, type->db_id, kKindType, mode);
}
