// A collection member read inside SQL (the executor's collection-member
// door): index-by members by key, a missing key NULL as SQL expects. The
// result is a view of the member, which lives as long as the variable
// holding the table. The other collection kinds answer 245 until their
// element readers land.
#include "base/err.h"
#include "exec/expr/eval.h"
#include "pl/values/pls_itab.h"

void pl_coll_member(EvElem *node, ZMVar *coll, ZMVar *idx, ZMVar *res) {
  if (node->kind != EV_ITAB_MEMBER) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!(coll->len & (VF_OBJECT | VF_OUT_OF_LINE)) || !coll->data.ptr) {
    var_set_null(res);
    return;
  }
  get_pls_itab_member((PlsITab *)coll->data.ptr, idx, res);
}
