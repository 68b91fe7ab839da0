// The position-fetch unit's remote read: code 19, both ends (scan_rpc.h),
// and the unit's pipe side.
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uidx_scan.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/store/store.h"

namespace {

// Lets a position fetch run on the node that holds the store. On the asking side begin_remote
// sends the request through rpc_uidx_scan and reads an answer byte, next_remote takes one row per
// call, and end_pipe closes the pipe. On the serving side _rpc_uidx_scan reads the request, runs a
// UIdxScan of its own over the positions and streams its rows. The request has no field tags, so
// the order of sends and the order of reads must change together.
constexpr int kUidxBad = 570;
// Bounds the target count a request may ask for, checked before the target array is allocated.
constexpr int kUidxMaxTargets = 4096;
constexpr int kTabGone = 1126;
constexpr int kIdxGone = 1127;

// Writes the fields in the order in which _rpc_uidx_scan reads them, with the index rows last
// because they are optional. The flush at the end matters: the caller next waits for the answer
// byte, which cannot come until the whole request has gone out.
void uidx_send_req(char *frame, RpcPipe *p, uint32_t sto_no, int tgt_num, Eval **tgts, const LPosTab &pos,
                   int32_t first, int32_t last, Eval *filter, bool lock, bool in_place, bool latest,
                   const uint8_t *const *ents, const BtIdx *idx) {
  rpc_touch_rtrans(p);
  rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
  rpc_send_val<uint32_t>(p, sto_no);
  rpc_send_i2(p, (int16_t)tgt_num);
  for (int i = 0; i < tgt_num; ++i) rpc_send_eval(frame, p, tgts[i], false);
  // Both bounds are inclusive: first 3 and last 7 send a count of 5, and positions 3 to 7 become 0
  // to 4 on the other side.
  rpc_send_val<int32_t>(p, last - first + 1);
  for (int32_t i = first; i <= last; ++i) rpc_send_val<uint64_t>(p, pos[i].v);
  rpc_send_eval(frame, p, filter, false);
  rpc_send_val<uint8_t>(p, lock ? 1 : 0);
  rpc_send_val<uint8_t>(p, in_place ? 1 : 0);
  rpc_send_val<uint8_t>(p, latest ? 1 : 0);
  rpc_send_val<uint8_t>(p, ents && idx ? 1 : 0);
  if (ents && idx) {
    rpc_send_val<int32_t>(p, idx->db_id);
    rpc_send_val<int32_t>(p, idx->table_id);
    rpc_send_val<int32_t>(p, idx->index_id);
    for (int32_t i = first; i <= last; ++i) {
      // Length 0 stands for a position without an index row. The receiver leaves that pointer
      // null, and names_row then makes no key test for it.
      uint16_t n = ents[i] ? (uint16_t)bt_lrow_len(ents[i]) : 0;
      rpc_send_val<uint16_t>(p, n);
      if (n) rpc_send(p, ents[i], n);
    }
  }
  rpc_flush(p);
}

// The B-tree of index `idx_id` of table `tab_id` on this node.
const BtIdx *uidx_open_index(int32_t db, int32_t tab_id, int32_t idx_id) {
  // The request carries ids because a BtIdx pointer has no meaning on another node. A table that
  // does not open raises 1126, a missing index or one without a B-tree 1127.
  Table *t = open_table(db, tab_id, LOCK_NONE);
  if (!t) zm_raise(ERROR, kTabGone);
  const Index *x = get_index(t, idx_id);
  if (!x || !x->bt_idx) zm_raise(ERROR, kIdxGone);
  return x->bt_idx;
}

}  // namespace

// Returns the pipe with the request sent and the answer still unread. The caller owns it from then
// on and must end it. If sending fails the pipe is dropped here, since the caller never receives
// the pointer.
RpcPipe *rpc_uidx_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts,
                       const LPosTab &pos, int32_t first, int32_t last, Eval *filter, bool lock, bool in_place,
                       bool latest, const uint8_t *const *ents, const BtIdx *idx) {
  RpcPipe *p = rpc_begin(node, RPC_UIDX_SCAN);
  try {
    uidx_send_req(frame, p, sto_no, tgt_num, tgts, pos, first, last, filter, lock, in_place, latest, ents, idx);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

// Serves one request. The reply is either 1, length-prefixed rows and a zero length, or 0, the
// global store number and an error code.
void _rpc_uidx_scan(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int tgt_num = rpc_read_i2(p);
  if (tgt_num < 0 || tgt_num > kUidxMaxTargets) zm_raise(ERROR, kUidxBad);
  ExecThd *ex = exec_thd();
  // The expressions and the unit are set up with the frame length counted from 0, so that the
  // frame made below is sized for this call alone. The destructor puts the worker's own length
  // back on a raise too.
  struct FrameLen {
    ExecThd *ex;
    uint32_t saved;
    ~FrameLen() { ex->frame_len = saved; }
  } fl{ex, ex->frame_len};
  ex->frame_len = 0;
  MemCtx *mem = curr_mem();
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(tgt_num + 1)));
  for (int i = 0; i < tgt_num; ++i) tgts[i] = rpc_read_eval(p);
  int32_t m = rpc_read_val<int32_t>(p);
  if (m < 0) zm_raise(ERROR, kUidxBad);
  // Pages come from the call's context and go with it.
  LPosTab pos;
  for (int32_t i = 0; i < m; ++i) {
    LPos l{rpc_read_val<uint64_t>(p)};
    pos.push_back(l);
  }
  Eval *flt = rpc_read_eval(p);
  bool lock = rpc_read_val<uint8_t>(p) != 0;
  bool in_place = rpc_read_val<uint8_t>(p) != 0;
  bool latest = rpc_read_val<uint8_t>(p) != 0;
  const BtIdx *ent_idx = nullptr;
  const uint8_t **ents = nullptr;
  if (rpc_read_val<uint8_t>(p) != 0) {
    int32_t db = rpc_read_val<int32_t>(p);
    int32_t tab_id = rpc_read_val<int32_t>(p);
    int32_t idx_id = rpc_read_val<int32_t>(p);
    ents = (const uint8_t **)mc_alloc0(mem, (uint32_t)(sizeof(uint8_t *) * (size_t)(m + 1)));
    for (int32_t i = 0; i < m; ++i) {
      uint16_t n = rpc_read_val<uint16_t>(p);
      if (n == 0) continue;
      // A row shorter than its header is refused before its length is read from that header. The
      // length found there must then fit the bytes received: a header claiming 40 bytes in a
      // 32-byte piece raises 570.
      if (n < BT_LROW_HEAD) zm_raise(ERROR, kUidxBad);
      auto *r = (uint8_t *)mc_alloc(mem, n);
      rpc_read(p, r, n);
      if (bt_lrow_len(r) > n) zm_raise(ERROR, kUidxBad);
      ents[i] = r;
    }
    ent_idx = uidx_open_index(db, tab_id, idx_id);
  }

  UIdxScan *u = new (mem) UIdxScan(tgts, tgt_num, flt, lock, in_place);
  u->latest = latest ? 1 : 0;
  // A move ends begin at once with error 1148 instead of a wait here. The retry belongs to the
  // asking node, which holds the positions to rewrite.
  u->report_move = 1;
  char *frame = exec_new_frame(mem, ex->frame_len);
  u->init(frame);
  // Declared after init, because stop and clean work on the state that init sets up. It is
  // destroyed before call_mem, so the unit is closed while its memory still exists.
  struct Run {
    UIdxScan *u;
    char *frame;
    ~Run() {
      u->stop(frame);
      u->clean(frame);
    }
  } run{u, frame};
  u->set_group(frame, pos, 0, m - 1);
  u->set_entries(frame, ents, ent_idx);
  UIdxScan::State *s = u->st(frame);
  // Must follow set_group, which fills node and store from the first position. Naming this node
  // makes begin take the local path rather than open another pipe.
  s->node = (uint16_t)my_node_id;
  s->store_no = sto_no;
  s->cur = -1;
  bool begun = u->begin(frame);
  // begin also returns false for an empty group, with err 0. That case is answered as a success
  // with no rows: 1, then the zero length.
  if (!begun && s->err != 0) {
    Store *sto = get_store(sto_no);
    rpc_send_val<uint8_t>(p, 0);
    rpc_send_val<int32_t>(p, sto ? (int32_t)sto->gsto_no : 0);
    rpc_send_val<int32_t>(p, s->err);
    return;
  }
  rpc_send_val<uint8_t>(p, 1);
  // One packing buffer serves all rows; a row that does not fit gets memory of its own in
  // scan_rpc_send_row.
  std::vector<char> img(8192);
  if (begun) {
    while (u->next(frame)) {
      // No latch may be held while the next buffer waits for a receipt.
      if (rpc_no_credit(p)) u->pause(frame);
      scan_rpc_send_row(p, u->head(frame)->cells, tgt_num, img);
    }
  }
  rpc_send_val<uint16_t>(p, 0);
}

bool UIdxScan::begin_remote(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  RpcPipe *p = rpc_uidx_scan(frame, s->node, s->store_no, (int16_t)target_num, targets, s->pos, s->first, s->last,
                             filter, for_update != 0, plain_read != 0, latest != 0, s->ents, s->ent_idx);
  // Stored before the answer is read, so that if the read raises, stop or clean still finds the
  // pipe and ends it.
  s->pipe = p;
  uint8_t ans = rpc_read_val<uint8_t>(p);
  if (ans == 1) {
    s->cur = s->first - 1;
    return true;
  }
  if (ans != 0) zm_raise(ERROR, kUidxBad);
  int32_t gsto = rpc_read_val<int32_t>(p);
  int32_t code = rpc_read_val<int32_t>(p);
  // A refusal carries no end marker: the pipe's end answer follows.
  s->done = 1;
  end_pipe(frame);
  // done was set just to make end_pipe close the pipe normally. It is cleared again because begin
  // may retry and succeed, and next returns false while it is set.
  s->done = 0;
  // Only a move goes back to begin's retry loop; other refusals raise here, a code of 0 as 570.
  if (code != 1148) zm_raise(ERROR, code ? code : kUidxBad);
  // The retry looks up the major copy by this number, which a group read remotely from the start
  // has not learned from a local store.
  if (gsto != 0) s->r.gsto_no = (uint32_t)gsto;
  return false;
}

// Each call overwrites pipe_row, into which the cells point, so a row's cells are good only until
// the next call. The zero length sets done, which lets end_pipe stop the pipe instead of aborting
// it.
bool UIdxScan::next_remote(char *frame) {
  State *s = st(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  uint16_t n = rpc_read_val<uint16_t>(p);
  if (n == 0) {
    s->done = 1;
    release_cells(frame);
    return false;
  }
  char *img = var_reserve(&s->pipe_row, n);
  rpc_read(p, img, n);
  var_set_buf_len(&s->pipe_row, n);
  unpack_srow_cells(img, n, head(frame)->cells, target_num);
  ++head(frame)->rows;
  return true;
}

// Does nothing without a pipe, so begin_remote, stop and clean can all call it. A reader that
// leaves before the end marker has done 0, and the pipe is then aborted with rows still unread.
void UIdxScan::end_pipe(char *frame) {
  State *s = st(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  if (!p) return;
  // Cleared before the pipe is closed: if rpc_stop raises, a later clean does not end the same
  // pipe twice.
  s->pipe = nullptr;
  // Cells may point into the last remote row.
  release_cells(frame);
  if (s->done) {
    rpc_stop(p);
    return;
  }
  scan_rpc_drop(p);
}
