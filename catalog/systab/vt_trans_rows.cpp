// SYS_TRANS: the active transactions of this node (vt_storage.h).
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "base/pub_field.h"
#include "catalog/systab/vt_row.h"
#include "catalog/systab/vt_storage.h"
#include "runtime/sys_state.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"

namespace {

constexpr int64_t USECS = 1000000;
constexpr int RSTUBS_ROOM = 249;

}  // namespace

void trans_stubs_text(const TransStub *first, char *buf) {
  // A piece goes in only while the running count (each piece's length plus
  // one) stays within the room; one that does not fit is skipped and the
  // later ones still tried.
  int count = 0, len = 0;
  buf[0] = 0;
  for (const TransStub *s = first; s; s = s->next) {
    char piece[16];
    int n = snprintf(piece, sizeof piece, s->next ? "%d," : "%d", (int)s->node);
    if (count + n + 1 > RSTUBS_ROOM) continue;
    memcpy(buf + len, piece, (size_t)n + 1);
    len += n;
    count += n + 1;
  }
}

int64_t sys_trans_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_TRANS");
  MutexLock g(trans_act_lock);
  try {
    for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
      if (!t->active) continue;
      char stubs[RSTUBS_ROOM + 16];
      {
        MutexLock op(trans_op_mutex(t));
        trans_stubs_text(t->participants, stubs);
      }
      r.i4("NODEID", my_node_id);
      r.i8("TRANID", (int64_t)t->tid);
      r.time_us("START_T", t->start_time * USECS);
      r.str("RSTUBS", stubs);
      r.boolean("IS_PROXY", t->root_node != (uint16_t)my_node_id);
      r.i4("R_NODE", t->root_node);
      r.i8("R_TRANSID", (int64_t)t->root_tid);
      r.i4("WANT_SYNC", t->sync_want);
      r.i4("DONE_SYNC", t->sync_done);
      r.i4("DONE_DEL_IDX", t->idx_delay_done);
      r.i4("MODIFY_COUNT", t->modify_count);
      r.i4("CURR_CID", pub_load(t->cmd_no));
      r.emit();
    }
  } catch (ZMEx1 &) {
    // An ordinary error ends the listing with the rows made so far.
    clear_error();
  }
  return r.rows();
}
