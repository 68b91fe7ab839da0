// The handler table of the interpreter loop, built once from the areas of
// op_areas.def. Numbers no area registers stay null: the loop raises 870
// for them.
#include "pl/runtime/interp.h"

#define OP_AREA(area) void reg_##area##_ops(OpTab &t);
#include "pl/runtime/op_areas.def"
#undef OP_AREA

namespace {

OpTab build() {
  OpTab t{};
#define OP_AREA(area) reg_##area##_ops(t);
#include "pl/runtime/op_areas.def"
#undef OP_AREA
  return t;
}

}  // namespace

const OpTab &op_tab() {
  // Built on first use; a function-local static is initialised once even
  // when several threads get here together.
  static const OpTab tab = build();
  return tab;
}
