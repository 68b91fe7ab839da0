// The heap store unit's remote read: code 18, both ends (scan_rpc.h), the
// unit's pipe side, and the catalog cursor's remote store read.
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cscan_remote.h"
#include "catalog/table/table.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/rtrans/rtrans.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_cols.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/seq_scan.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "text/charset.h"

namespace {

// Runs a heap store scan on the node that holds the store and brings the rows back. rpc_useq_scan
// sends the request, and _rpc_useq_scan serves it with a USeqScan of its own. Two readers use the
// stream: the unit's begin_remote and next_remote, and the catalog cursor's cscan_remote_seq. Both
// expect the same reply: an answer byte, then rows each led by a two-byte length, then a zero
// length. The scan_rpc helpers for transaction, charset and rows are shared with the position
// fetch.
constexpr int kUseqBad = 570;
constexpr int kUseqNoStore = 847;
constexpr int kUseqRowLong = 963;
constexpr int kUseqMaxTargets = 4096;

// Must match the reads in _rpc_useq_scan field by field, as nothing in the stream marks where a
// field begins. The flush sends the request off before the caller waits for the answer.
void useq_send_req(char *frame, RpcPipe *p, uint32_t sto_no, int tgt_num, Eval **tgts, Eval *filter, bool lock,
                   bool in_place, bool latest) {
  rpc_touch_rtrans(p);
  rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
  rpc_send_val<uint32_t>(p, sto_no);
  rpc_send_i2(p, (int16_t)tgt_num);
  for (int i = 0; i < tgt_num; ++i) rpc_send_eval(frame, p, tgts[i], false);
  rpc_send_eval(frame, p, filter, false);
  rpc_send_val<uint8_t>(p, lock ? 1 : 0);
  rpc_send_val<uint8_t>(p, in_place ? 1 : 0);
  rpc_send_val<uint8_t>(p, latest ? 1 : 0);
  rpc_flush(p);
}

// Reads the answer byte of a sequential read: 0 and the refusal code when
// the storage node's unit refused to begin.
int32_t useq_read_answer(RpcPipe *p) {
  uint8_t ans = rpc_read_val<uint8_t>(p);
  if (ans == 1) return 0;
  if (ans != 0) zm_raise(ERROR, kUseqBad);
  int32_t code = rpc_read_val<int32_t>(p);
  // A refusal with code 0 would look like success to the callers, so it is turned into 570.
  return code ? code : kUseqBad;
}

// The catalog cursor's read of a store on `node`: every visible row, its
// columns, ROWID and ROWVER.
void cscan_remote_seq(uint16_t node, uint32_t store_no, Table *tab, CScanRowSink sink, void *arg) {
  ScanCallMem call_mem;
  MemCtx *mem = curr_mem();
  // The two extra targets follow the columns: a table with 5 fields sends 7 targets, ROWID at
  // index 5 and ROWVER at index 6.
  int n = tab->field_num + 2;
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)n));
  for (int i = 0; i < tab->field_num; ++i) tgts[i] = scan_field(mem, tab, i);
  tgts[n - 2] = scan_field(mem, tab, COL_ROWID);
  tgts[n - 1] = scan_field(mem, tab, COL_ROWVER);
  // No frame is passed: the targets are bare columns and there is no filter.
  RpcPipe *p = rpc_useq_scan(nullptr, node, store_no, (int16_t)n, tgts, nullptr, false, false, false);
  std::vector<uint8_t> img;
  try {
    // Raised inside the try, so that the pipe is dropped on a refusal too.
    if (int32_t code = useq_read_answer(p)) zm_raise(ERROR, code);
    for (;;) {
      uint16_t len = rpc_read_val<uint16_t>(p);
      if (len == 0) break;
      img.resize(len);
      rpc_read(p, img.data(), len);
      const uint8_t *s = img.data();
      // The checks go from the outside in: two bytes must be there before the header length is
      // read, the header must fit before the row length is used, and then the columns are counted.
      // A one-byte row is refused by the first test alone.
      if (len < 2 || srow_head_len(s) > len || srow_len(s) > len || srow_col_num(s) < n) zm_raise(ERROR, kUseqBad);
      // The sink must finish with the row before it returns, because the next row reuses the same
      // buffer.
      sink(arg, s, len);
    }
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  rpc_stop(p);
}

}  // namespace

// Errors from the abort itself are swallowed. The callers' catch blocks rethrow the error that
// brought them here, and a second one would hide it.
void scan_rpc_drop(RpcPipe *p) {
  try {
    rpc_abort(p);
  } catch (ZMEx &) {
  }
}

// 0 means that no client charset is set, and scan_rpc_set_charset then leaves the serving side's
// charset as it is.
uint32_t scan_rpc_charset_id() {
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  return cs ? cs->registry_index : 0;
}

void scan_rpc_set_charset(uint32_t id) {
  // The request loop set the server's own before this request.
  if (id == 0) return;
  const CharSet *cs = charset_by_index(id);
  if (!cs) zm_raise(ERROR, kUseqBad);
  curr_thd->client_cs = cs;
}

// Reads the transaction part that opens each request. A transaction id of 0 stands alone, with no
// further fields behind it, so returning early leaves the pipe at the right place.
void scan_rpc_touch_trans(RpcPipe *p) {
  uint64_t tid = rpc_read_val<uint64_t>(p);
  if (tid == 0) return;
  uint64_t parent = rpc_read_val<uint64_t>(p);
  uint16_t home = rpc_read_val<uint16_t>(p);
  uint16_t sp = rpc_read_val<uint16_t>(p);
  int32_t cmd = rpc_read_val<int32_t>(p);
  uint16_t iso = rpc_read_val<uint16_t>(p);
  uint8_t begin_ro = rpc_read_val<uint8_t>(p);
  uint8_t cmd_ro = rpc_read_val<uint8_t>(p);
  uint64_t clock = rpc_read_val<uint64_t>(p);
  // Checked before the worker is bound to the transaction. With max_node_num 4, home must be 1 to
  // 4; the isolation value must be 0 to 4.
  if (home == 0 || home > max_node_num || iso > 4) zm_raise(ERROR, kUseqBad);
  // The request loop binds the worker back to its own when the call ends.
  rfc_touch_trans(p->peer_node, home, tid, parent, (int16_t)sp, cmd, (int16_t)iso, begin_ro != 0, cmd_ro != 0, clock);
}

void scan_rpc_send_row(RpcPipe *p, ZMVar *cells, int n, std::vector<char> &img) {
  // Goes in as the size of the buffer and is used afterwards as the length of the packed row.
  int got = (int)img.size();
  SRow *r = make_srow(cells, n, img.data(), got);
  // A row that did not fit in img comes back at another address and must be freed, which the guard
  // does even if a send raises.
  bool temp = (char *)r != img.data();
  struct Free {
    SRow *r;
    bool temp;
    ~Free() {
      if (temp) mc_free(mc_owner(r), r);
    }
  } fr{r, temp};
  // The length travels in two bytes: 65535 still fits, 65536 raises 963. The test comes before the
  // first send, so no cut-off length reaches the reader.
  if (got > 0xFFFF) zm_raise(ERROR, kUseqRowLong);
  rpc_send_val<uint16_t>(p, (uint16_t)got);
  rpc_send(p, r, got);
}

// The caller gets an open pipe with the answer unread and has to end it. A failure while sending
// drops the pipe here.
RpcPipe *rpc_useq_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts, Eval *filter,
                       bool lock, bool in_place, bool latest) {
  RpcPipe *p = rpc_begin(node, RPC_USEQ_SCAN);
  try {
    useq_send_req(frame, p, sto_no, tgt_num, tgts, filter, lock, in_place, latest);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

// Serves one scan request. A missing store raises 847, while a store that has moved is answered
// with 0 and the unit's code.
void _rpc_useq_scan(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  if (!get_store(sto_no)) zm_raise(SYSEX, kUseqNoStore);
  int tgt_num = rpc_read_i2(p);
  if (tgt_num < 0 || tgt_num > kUseqMaxTargets) zm_raise(ERROR, kUseqBad);
  ExecThd *ex = exec_thd();
  uint32_t saved_len = ex->frame_len;
  ex->frame_len = 0;
  // Restores the worker's frame length on every way out. In between it counts from 0, and the
  // frame made below is sized by it.
  struct FrameLen {
    ExecThd *ex;
    uint32_t saved;
    ~FrameLen() { ex->frame_len = saved; }
  } fl{ex, saved_len};
  MemCtx *mem = curr_mem();
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(tgt_num + 1)));
  for (int i = 0; i < tgt_num; ++i) tgts[i] = rpc_read_eval(p);
  Eval *flt = rpc_read_eval(p);
  bool lock = rpc_read_val<uint8_t>(p) != 0;
  bool in_place = rpc_read_val<uint8_t>(p) != 0;
  bool latest = rpc_read_val<uint8_t>(p) != 0;

  USeqScan *u = new (mem) USeqScan(tgts, tgt_num, flt, lock, in_place);
  u->latest = latest ? 1 : 0;
  char *frame = exec_new_frame(mem, ex->frame_len);
  u->init(frame);
  // Set up only once init has run, since stop and clean use the frame's state.
  struct Run {
    USeqScan *u;
    char *frame;
    ~Run() {
      u->stop(frame);
      u->clean(frame);
    }
  } run{u, frame};
  USeqScan::State *s = u->st(frame);
  // Naming this node sends begin down the local path, not into another pipe.
  s->node = (uint16_t)my_node_id;
  s->store_no = sto_no;
  if (!u->begin(frame)) {
    rpc_send_val<uint8_t>(p, 0);
    rpc_send_val<int32_t>(p, s->err);
    return;
  }
  rpc_send_val<uint8_t>(p, 1);
  // Reused for each row, so that rows which fit need no allocation of their own.
  std::vector<char> img(8192);
  while (u->next(frame)) {
    // No latch may be held while the next buffer waits for a receipt.
    if (rpc_no_credit(p)) u->pause(frame);
    scan_rpc_send_row(p, u->head(frame)->cells, tgt_num, img);
  }
  rpc_send_val<uint16_t>(p, 0);
}

bool USeqScan::begin_remote(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  RpcPipe *p = rpc_useq_scan(frame, s->node, s->store_no, (int16_t)target_num, targets, filter, for_update != 0,
                             plain_read != 0, latest != 0);
  // Kept in the state before the answer is read, so that stop or clean can end the pipe if that
  // read raises.
  s->pipe = p;
  int32_t code = useq_read_answer(p);
  if (code == 0) return true;
  // A refusal carries no end marker: the pipe's end answer follows.
  s->done = 1;
  s->err = code;
  end_pipe(frame);
  return false;
}

// Unpacks the next row into the cells, which then point into pipe_row and last until the next
// call. The zero length goes through end_store, whose done flag later makes end_pipe stop the pipe
// instead of aborting it.
bool USeqScan::next_remote(char *frame) {
  State *s = st(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  uint16_t n = rpc_read_val<uint16_t>(p);
  if (n == 0) return end_store(frame);
  char *img = var_reserve(&s->pipe_row, n);
  rpc_read(p, img, n);
  var_set_buf_len(&s->pipe_row, n);
  unpack_srow_cells(img, n, head(frame)->cells, target_num);
  ++head(frame)->rows;
  return true;
}

void USeqScan::end_pipe(char *frame) {
  State *s = st(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  if (!p) return;
  // Forgotten before closing, so a raise from rpc_stop cannot lead to a second close by clean.
  s->pipe = nullptr;
  // Cells may point into the last remote row.
  release_cells(frame);
  if (s->done) {
    rpc_stop(p);
    return;
  }
  scan_rpc_drop(p);
}

// Ties each scan code to its serving function. cscan_remote_seq has internal linkage, so the
// catalog cursor can reach it only through the pointer handed over here.
void init_useq_rpc() {
  set_rpc_code_fn(RPC_USEQ_SCAN, _rpc_useq_scan);
  set_rpc_code_fn(RPC_UIDX_SCAN, _rpc_uidx_scan);
  set_rpc_code_fn(RPC_UISRC_SCAN, _rpc_uisrc_scan);
  set_rpc_code_fn(RPC_USROW_SCAN, _rpc_usrow_scan);
  set_rpc_code_fn(RPC_USYNC_SCAN, _rpc_usync_scan);
  set_rpc_code_fn(RPC_UISYNC_SCAN, _rpc_uisync_scan);
  set_rpc_code_fn(RPC_VTAB_USCAN, _rpc_vtab_uscan);
  set_cscan_remote_seq_fn(cscan_remote_seq);
}
