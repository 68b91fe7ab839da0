// get_param_data: a statement parameter by name, else by position, in
// the wanted type. The parameters are the thread's (exec_thd.h).
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "types/conv_matrix.h"
#include "types/sess_lob_if.h"
#include "types/ttype.h"

namespace {

const char *type_name(int32_t id) {
  const TType *t = get_type_by_id(id);
  return t && t->name ? t->name : "UNKNOWN";
}

bool same_name(const char *a, const char *b) {
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

}  // namespace

void get_param_data(EvParam *n, ZMVar *res) {
  Thd *thd = curr_thd;
  ParamEntry *params = exec_params(thd);
  int32_t num = params ? thd->param_num : 0;
  ParamEntry *p = nullptr;
  if (n->name && num > 0)
    for (int32_t i = 0; i < num && !p; ++i)
      if (params[i].name && same_name(params[i].name, n->name)) p = &params[i];
  if (!p) {
    if (n->pos < 0 || num <= 0) {
      if (n->name) zm_raise(ERROR, 533, n->name);
      zm_raise(ERROR, 534, n->pos + 1);
    }
    if (n->pos >= num) return var_set_null(res);
    p = &params[n->pos];
  }
  if (var_is_null(&p->val)) return var_set_null(res);
  int32_t want = n->type;
  // A value still on the client goes to a LOB as it is (the row layer
  // streams it in).
  bool stream = p->type_id == TID_LOB_STREAM && (want == TID_CLOB || want == TID_BLOB);
  if (want == p->type_id || stream) {
    // A stream holder is handed as its bytes (the token), never as an
    // object a copy would have to clone.
    res->len = stream ? p->val.len & ~VF_OBJECT : p->val.len;
    res->data = p->val.data;
    res->cap &= ~CF_OWNS_OBJECT;
    return;
  }
  if (want >= SYS_DTYPE_NUM || p->type_id >= SYS_DTYPE_NUM)
    zm_raise(ERROR, ERR_TYPE_CONVER, type_name(p->type_id), type_name(want));
  // The conversion reads a reference so the parameter keeps its value.
  ZMVar src{};
  src.len = p->val.len;
  src.data = p->val.data;
  int ok = convert_data(&src, p->type_id, res, want, -1);
  if (src.buf) var_release(&src);
  if (!ok) zm_raise(ERROR, ERR_TYPE_CONVER, type_name(p->type_id), type_name(want));
}
