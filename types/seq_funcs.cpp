// NEXTVAL(database id, sequence id): the next value of a sequence, drawn
// by the sequence layer (late_hooks.h), whose errors pass through. No such
// sequence gives NULL.
#include <cstdint>

#include "types/late_funcs.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

void next_seq_val(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return;
  }
  const SeqHooks *h = seq_hooks("NEXTVAL: sequences");
  int64_t v;
  if (!h->next_val(var_get<int32_t>(a), var_get<int32_t>(a + 1), &v)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<int64_t>(r, v);
}
