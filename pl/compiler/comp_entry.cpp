// The compile entry: the thread fields a compilation changes and puts
// back, the buffers it starts with, and the routines' compile state.
//
// The state of each routine (ProcState) hangs on its ProcDef's x_word1, a
// field the node copier leaves empty, and only for as long as the
// compilation runs: compile takes every state it hung off again when it
// ends, so a tree compiled a second time never meets a state whose memory
// went with an earlier statement.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_temp.h"
#include "pl/compiler/comp_int.h"

CompileThdFields::CompileThdFields(Compiler *c) : thd_(curr_thd), c_(c) {
  params_ = thd_->params;
  param_num_ = thd_->param_num;
  internal_exec_ = thd_->internal_exec;
  compiler_ = thd_->compiler;
  thd_->params = nullptr;
  thd_->param_num = 0;
  thd_->internal_exec = 1;
  thd_->compiler = c;
}

CompileThdFields::~CompileThdFields() {
  release_states();
  thd_->params = params_;
  thd_->param_num = param_num_;
  thd_->internal_exec = internal_exec_;
  thd_->compiler = compiler_;
}

void CompileThdFields::release_states() {
  for (List *l = c_->proc_states; l; l = l->next) {
    auto *def = (ProcDef *)lfirst(l);
    // A compilation that ended early leaves its table descriptions on
    // the session's list, where later statements would find them.
    if (ProcState *st = proc_state(def))
      for (List *t = st->temp_tabs; t; t = t->next) {
        auto *rt = (RoutineTempTab *)lfirst(t);
        drop_temp_table_desc(rt->table);
        rt->table = nullptr;
      }
    def->x_word1 = nullptr;
  }
  freeList(c_->proc_states);
  c_->proc_states = nullptr;
}

ProcState *attach_proc_state(Compiler *c, ProcDef *def) {
  auto *st = proc_state(def);
  if (st == nullptr) {
    st = (ProcState *)mc_alloc0(curr_mem(), sizeof(ProcState));
    def->x_word1 = st;
  }
  c->proc_states = lappend(c->proc_states, def);
  return st;
}

void mark_trigger_body(ProcDef *def) {
  auto *st = proc_state(def);
  if (st == nullptr) {
    st = (ProcState *)mc_alloc0(curr_mem(), sizeof(ProcState));
    def->x_word1 = st;
  }
  st->is_trigger = true;
}

Compiler compile(MemCtx *mem, ProcDef *def, const char *source_text) {
  Compiler c;
  memset((void *)&c, 0, sizeof c);
  CompileThdFields fields(&c);
  c.mem_ctx = mem;
  c.req_params = fields.saved_params();
  c.req_param_num = fields.saved_param_num();
  MemCtx *cm = curr_mem();
  c.code = (int32_t *)mc_alloc0(cm, CODE_STEP);
  c.code_size = CODE_STEP;
  c.data = (uint8_t *)mc_alloc0(cm, DATA_STEP);
  c.data_size = DATA_STEP;
  c.source_text = source_text;
  c.in_trigger = attach_proc_state(&c, def)->is_trigger;
  compile_procedure(&c, def);
  if (c.src_map_count >= 2) sort_src_map(c.src_map, c.src_map_count);
  // Before the record leaves: a copy made on return must not carry the list.
  fields.release_states();
  return c;
}
