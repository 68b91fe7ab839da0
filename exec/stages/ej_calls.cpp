// The frame of the stage-creation calls: senders' scratch and targets,
// the receivers' per-stage build (see ej_calls.h).
#include "exec/stages/ej_calls.h"

#include <algorithm>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/rtrans/rtrans.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ship/robj_tab.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/txn/trans_visible.h"
#include "text/charset.h"

// Only the pointers to the PEs, keys, outputs and filter are stored, so the caller's arrays must
// outlive the header. Fields without an argument, such as lpu, keep their initial value.
EjHead ej_head_of(uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input, uint8_t eje_mode,
                  int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num, Eval **outs,
                  Eval *filter) {
  EjHead h{};
  h.dest_pe = dest_pe;
  h.tid = tid;
  h.step = step;
  h.aim_step = aim_step;
  h.aim_input = aim_input;
  // A thread without a character set of its own works in the server's.
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  if (!cs) cs = call_default_charset();
  h.charset_id = cs ? (uint16_t)cs->registry_index : 0;
  h.eje_mode = eje_mode;
  h.dest_num = dest_num;
  h.dests = dests;
  h.key_num = key_num;
  h.keys = keys;
  h.out_num = out_num;
  h.outs = outs;
  h.filter = filter;
  return h;
}

// Nodes 2, 1, 2 give 2, 1, so a node named by several PEs is addressed once.
std::vector<uint16_t> ej_pe_nodes(int n, const PE *pes) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) {
    if (pes[i].node == 0) zm_raise(ERROR, ERR_EJ_NODE_LOST);
    if (std::find(out.begin(), out.end(), pes[i].node) == out.end()) out.push_back(pes[i].node);
  }
  return out;
}

// The numbering is reset on both sides, so a message starts fresh and leaves nothing behind even
// when writing it throws.
EjSendScratch::EjSendScratch() { robj_tab().reset(); }
EjSendScratch::~EjSendScratch() { robj_tab().reset(); }

void ej_join_trans(uint16_t node) { rfc_trans_join(node); }

// --- Receivers ---------------------------------------------------------------------

namespace {

void free_link(LinkMem *m) {
  m->clear(m);
  mc_free(mc_owner(m), m);
}

}  // namespace

EjStageBuild::EjStageBuild() {
  Thd *t = curr_thd;
  saved = t->curr_mem;
  mem = create_link_mem(task_mem, false);
  t->curr_mem = mem;
  // Counting from zero makes the length that finish reads the stage's own.
  exec_thd()->frame_len = 0;
  robj_tab().reset();
}

EjStageBuild::~EjStageBuild() {
  curr_thd->curr_mem = saved;
  robj_tab().reset();
  // Still set only when finish failed partway, since a completed finish clears both pointers and
  // leaves nothing to free here.
  if (stage) {
    // A stage that owns its context frees it with itself.
    if (!stage->owner) stage->owner = mem;
    delete stage;
  } else if (mem) {
    free_link(mem);
  }
}

void EjStageBuild::finish(DataEj *s, const MsgBuff *req, const EjTransHead *trans) {
  finish(s, req->head.src, trans);
}

void EjStageBuild::finish(DataEj *s, uint16_t src, const EjTransHead *trans) {
  // Recorded before the steps that can throw, so that the destructor then deletes the stage and
  // not just its context.
  stage = s;
  s->owner = mem;
  s->owner_node = src;
  if (trans) s->trans = *trans;
  // Later commands of a reading command's transaction may insert while
  // the stage reads on: told apart from what is here now.
  if (trans && trans->cmd_mode) {
    s->ins_mark = mark_trans_inserts(trans->root, trans->trans_id, mem, trans->cmd_no);
    s->rec_mark = rec_id_issued();
  }
  s->frame_len = exec_thd()->frame_len;
  robj_tab().done();
  curr_thd->curr_mem = saved;
  // Ownership passes to the caller here, and the destructor will no longer free the stage or its
  // context.
  stage = nullptr;
  mem = nullptr;
}

// On node 1, the entries (node 1, lpu 0), (node 2, lpu 3), (node 1, lpu 5) give 0, 5. Repeated
// entries are kept, as each stands for a stage.
std::vector<uint8_t> ej_rmc_entries(MsgRmc *req) {
  int32_t at = call_cursor(req);
  std::vector<uint8_t> lpus;
  {
    // This build is never finished, so the context holding the decoded header is freed at the end
    // of the block; the result vector lives outside it.
    EjStageBuild scratch;
    EjHead h{};
    ej_get_head_fixed(req, &h, true);
    for (int32_t i = 0; i < h.dest_num; ++i)
      if (h.dests[i].node == (uint16_t)my_node_id) lpus.push_back(h.dests[i].lpu);
  }
  set_call_cursor(req, at);
  return lpus;
}

// `stage` must have been passed as a DataEj pointer, because the cast back from void makes no
// adjustment for a derived type.
int8_t set_rownum_ej(Eval *e, void *stage, void *) {
  if (e->kind == EV_STAGE_ROWNUM) ((EvStageRownum *)e)->stage = (DataEj *)stage;
  return -1;
}
