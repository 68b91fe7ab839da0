// srow2vars and the kill test (op_rows.h).
#include "exec/ops/op_rows.h"

#include <cstring>

#include "base/thd.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "types/zm_var.h"

namespace {
}

// Turns a packed row image back into cells, one per column. The count comes from the image itself,
// so cells must have room for every column the row was built with.
void srow2vars(const uint8_t *srow, ZMVar *cells) {
  int n = srow_col_num(srow);
  for (int i = 0; i < n; ++i) {
    ZMVar *v = &cells[i];
    const uint8_t *p;
    int len;
    if (!srow_field(srow, i, &p, &len)) {
      v->len &= ~(VF_NOT_NULL | VAR_LEN_MASK);
      v->data.u64 = 0;
      continue;
    }
    if (v->cap & CF_OWNS_OBJECT) var_release(v);
    v->cap &= VAR_CAP_MASK;
    var_point_bytes(v, p, (uint32_t)len);
  }
}
