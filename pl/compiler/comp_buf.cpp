// The compiler's growing buffers: code words, the source map and the
// variable table, with the thread's current source position. The data
// area's items are comp_data.cpp.
//
// Growth steps: code by 10240 bytes once 4 × code_count ≥ code_size − 32,
// the source map by 1024 entries when full, the variable table by
// max(k, 256) entries before k that would not fit. Grown blocks keep their
// contents; the code's new tail is not cleared, so every word is written
// before it is read (back-patch slots are written as 0 when emitted).
#include <cassert>
#include <exception>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"

namespace {

// Collects what the compiler produces: code words, the map from code ranges to source, and the
// variable table, each growing on demand. Statement compilers emit first and register afterwards,
// because the registering functions take the last emitted word as the end of the range. Jump
// targets not yet known are emitted as 0 and filled in later through patch_word. The source
// position is separate state, kept on the thread rather than in the Compiler.
template <class T>
T *grow_block(T *block, int64_t entries) {
  auto bytes = (uint32_t)(entries * (int64_t)sizeof(T));
  if (block == nullptr) return (T *)mc_alloc(curr_mem(), bytes);
  // Regrowing in the owner's context keeps the block there even if the current context has changed
  // since.
  return (T *)mc_realloc(mc_owner(block), block, bytes);
}

void lvars_reserve(Compiler *c, int32_t k) {
  // The test is strict, so an exact fit grows too: 250 entries plus 6 in a table of 256 make it
  // 512.
  if (c->lvar_count + k < c->lvar_size) return;
  int32_t size = c->lvar_size + (k > LVAR_STEP ? k : LVAR_STEP);
  c->lvars = grow_block(c->lvars, size);
  c->lvar_size = size;
}

int32_t routine_no_of(const ProcDef *def) {
  const ProcState *st = def ? proc_state(def) : nullptr;
  return st ? st->routine_no : 0;
}

int32_t typenam_id(const Node *t) { return t ? ((const Typenam *)t)->type_id : 0; }
int32_t typenam_mod(const Node *t) { return t ? ((const Typenam *)t)->typmod : 0; }

}  // namespace

void code_reserve(Compiler *c) {
  // code_size is in bytes but code_count in words. The 32 bytes kept free are 8 words, enough for
  // an opcode and 7 operands, so one check covers a whole instruction. With 10240 bytes, growth
  // comes at word 2552.
  if (4 * (int64_t)c->code_count < (int64_t)c->code_size - 32) return;
  int32_t size = c->code_size + CODE_STEP;
  c->code = (int32_t *)mc_realloc(mc_owner(c->code), c->code, (uint32_t)size);
  c->code_size = size;
}

void emit_word(Compiler *c, int32_t w) {
  code_reserve(c);
  c->code[c->code_count++] = w;
}

void emit_op(Compiler *c, int32_t op, std::initializer_list<int32_t> operands) {
  // More operands could run past the room that the single code_reserve below guarantees.
  assert(operands.size() <= 7);
  code_reserve(c);
  c->code[c->code_count++] = op;
  for (int32_t w : operands) c->code[c->code_count++] = w;
}

void emit_ptr(Compiler *c, const void *p) {
  code_reserve(c);
  // A pointer takes two code words, so the count moves by 2.
  put_code_ptr(c->code, c->code_count, p);
  c->code_count += 2;
}

void patch_word(Compiler *c, int32_t slot, int32_t value) {
  if (slot < 0 || slot >= c->code_count) return;
  // Only a slot still 0 is written, so the first patch wins and a later one changes nothing. Slots
  // outside the emitted code are ignored.
  if (c->code[slot] == 0) c->code[slot] = value;
}

void set_src_pos(const void *node) {
  Thd *thd = curr_thd;
  auto *n = (const ParseNode *)node;
  thd->err_start_pos = n->start_pos;
  thd->err_end_pos = n->end_pos;
  thd->err_start_loc = n->start_loc;
  thd->err_end_loc = n->end_loc;
}

void clear_src_pos() {
  Thd *thd = curr_thd;
  thd->err_start_pos = 0;
  thd->err_end_pos = 0;
  thd->err_start_loc = 0;
  thd->err_end_loc = 0;
}

SrcPosSave::SrcPosSave() : unwinding_(std::uncaught_exceptions()) {
  Thd *thd = curr_thd;
  pos_[0] = thd->err_start_pos;
  pos_[1] = thd->err_end_pos;
  pos_[2] = thd->err_start_loc;
  pos_[3] = thd->err_end_loc;
}

SrcPosSave::~SrcPosSave() {
  // Restores on a normal exit only. When an exception thrown after construction unwinds the scope,
  // the position stays where the error occurred. Comparing with the saved count lets an object
  // created during another unwinding still restore.
  if (std::uncaught_exceptions() <= unwinding_) restore();
}

void SrcPosSave::restore() {
  Thd *thd = curr_thd;
  thd->err_start_pos = pos_[0];
  thd->err_end_pos = pos_[1];
  thd->err_start_loc = pos_[2];
  thd->err_end_loc = pos_[3];
}

void reg_stmt_info(Compiler *c, int32_t first, int32_t begin, int32_t end) {
  if (c->src_map_count >= c->src_map_size) {
    int32_t size = c->src_map_size + SRC_MAP_STEP;
    c->src_map = grow_block(c->src_map, size);
    c->src_map_size = size;
  }
  // Both ends are inclusive: with first 40 and code_count 47 the entry covers words 40 to 46. Call
  // it after the statement's code is emitted.
  c->src_map[c->src_map_count++] = CodeSrcPos{first, c->code_count - 1, begin, end};
}

void reg_stmt_info(Compiler *c, int32_t first, const Node *stmt) {
  auto *n = (const ParseNode *)stmt;
  reg_stmt_info(c, first, n->start_loc, n->end_loc);
}

void reg_local_var_info(Compiler *c, int32_t owner, List *decls) {
  int32_t k = 0;
  for (List *l = decls; l; l = l->next)
    if (is_a(lfirst(l), T_VarDef)) ++k;
  if (k == 0) return;
  lvars_reserve(c, k);
  int32_t routine_no = routine_no_of(nearest_routine(c));
  for (List *l = decls; l; l = l->next) {
    if (!is_a(lfirst(l), T_VarDef)) continue;
    auto *v = (VarDef *)lfirst(l);
    c->lvars[c->lvar_count++] = LVarEntry{v->var_name, typenam_id(v->type), typenam_mod(v->type), owner,
                                          c->code_count - 1, v->x_int, routine_no};
  }
}

void reg_proc_para_info(Compiler *c, int32_t owner, ProcDef *def) {
  int32_t k = length(def->args);
  if (k == 0) return;
  lvars_reserve(c, k);
  // The number comes from def itself, not from the nearest routine as for local variables; it is 0
  // without a state.
  int32_t routine_no = routine_no_of(def);
  for (List *l = def->args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    c->lvars[c->lvar_count++] = LVarEntry{a->name, typenam_id(a->type), typenam_mod(a->type), owner,
                                          c->code_count - 1, a->x_int, routine_no};
  }
}
