#include "pl/objects/proc_depends.h"

#include <cstdint>

#include "catalog/depend/depend.h"
#include "catalog/depend/depend_items.h"
#include "catalog/obj/obj_reg.h"
#include "pl/compiler/compiler.h"
#include "sql/nodes/list.h"
#include "sql/plan/plan.h"

void reg_proc_depends(int db, List *depends, int owner, int id, int kind) {
  // The list mixes DependItem records with access trees: a tree node
  // starts with 57 or 58, a lone access leaf has null links where an item
  // has its database.
  for (List *l = depends; l; l = l->next) {
    auto *w = (const int32_t *)lfirst(l);
    auto *d = (const DependItem *)w;
    if (w[0] == AUTH_AND || w[0] == AUTH_OR || d->db_id == 0) {
      reg_proc_depend_items(db, (const DependNode *)w, kind, owner, id);
      continue;
    }
    if (d->db_id != db || d->obj_id <= 0) continue;
    ObjInfo oi = get_obj_info(db, d->obj_id);
    reg_depend(db, d->obj_kind, (int)oi.user_id, d->obj_id, kind, owner, id);
  }
}
