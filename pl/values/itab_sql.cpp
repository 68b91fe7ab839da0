// A collection member read inside SQL (the executor's collection-member
// door): index-by members by key, a missing key NULL as SQL expects. The
// key expression is brought to the table's key type first, since the key
// compare reads a cell as that type. The result is a view of the member,
// which lives as long as the variable holding the table. The other
// collection kinds answer 245 until their element readers land.
#include "base/err.h"
#include "exec/expr/eval.h"
#include "pl/values/pls_itab.h"
#include "types/conv_matrix.h"

namespace {

constexpr int kTypeWrong = 361;

}  // namespace

void pl_coll_member(EvElem *node, ZMVar *coll, ZMVar *idx, ZMVar *res) {
  if (node->kind != EV_ITAB_MEMBER) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!(coll->len & (VF_OBJECT | VF_OUT_OF_LINE)) || !coll->data.ptr) {
    var_set_null(res);
    return;
  }
  auto *t = (PlsITab *)coll->data.ptr;
  int32_t from = node->idx ? node->idx->type : 0;
  if (from <= 0 || from == t->key_type) return get_pls_itab_member(t, idx, res);
  ZMVar src = *idx, key{};
  src.buf = nullptr;  // the conversion must not take the operand's buffer
  src.cap &= ~CF_OWNS_OBJECT;
  if (!convert_data(&src, from, &key, t->key_type, -1)) zm_raise(ERROR, kTypeWrong, from);
  get_pls_itab_member(t, &key, res);
  var_release(&key);
}
