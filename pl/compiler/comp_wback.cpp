// Back-patching of forward jumps. A jump whose target is not known yet is
// emitted with 0 in its operand and remembered as a WriteBack record; when
// the target is reached the operand is filled in. A slot is patched only
// while it still holds 0, so the first patch wins: a condition's exit
// that an inner construct already sent somewhere keeps that target.
//
// The two exits of a condition carry kind 1 (taken when true) and 0 (when
// false); NOT flips `negated`, which swaps the roles without touching the
// code.
#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"

namespace {

WriteBack *new_write_back(void *target, int32_t kind, int32_t slot) {
  auto *wb = (WriteBack *)mc_alloc0(curr_mem(), sizeof(WriteBack));
  *wb = WriteBack{target, kind, slot, false};
  return wb;
}

// The kind a record answers to when the condition holds (`when_true`).
int32_t kind_for(const WriteBack *wb, bool when_true) { return (when_true != wb->negated) ? WB_TRUE : WB_FALSE; }

void patch_kind(Compiler *c, List *list, bool when_true, int32_t target) {
  for (List *l = list; l; l = l->next) {
    auto *wb = (WriteBack *)lfirst(l);
    if (wb->kind == kind_for(wb, when_true)) patch_word(c, wb->slot, target);
  }
}

}  // namespace

List *make_write_back_list(int32_t next) {
  List *list = lappend(nullptr, new_write_back(nullptr, WB_TRUE, next - 2));
  return lappend(list, new_write_back(nullptr, WB_FALSE, next - 1));
}

List *add_write_back(List *list, void *target, int32_t kind, int32_t slot) {
  return lappend(list, new_write_back(target, kind, slot));
}

void write_back_true(Compiler *c, List *list, int32_t target) { patch_kind(c, list, true, target); }

void write_back_false(Compiler *c, List *list, int32_t target) { patch_kind(c, list, false, target); }

void write_back_cond(Compiler *c, WriteBack *wb, int32_t true_target, int32_t false_target) {
  if (wb->kind == WB_TRUE)
    patch_word(c, wb->slot, wb->negated ? false_target : true_target);
  else if (wb->kind == WB_FALSE)
    patch_word(c, wb->slot, wb->negated ? true_target : false_target);
}
