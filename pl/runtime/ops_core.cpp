// The loop's own instruction: NULLOP.
#include "pl/runtime/interp.h"

void reg_core_ops(OpTab &t) {
  t.fn[OP_NULLOP] = [](Interp &) {};
}
