// Heap-row operations over streaming pipes (rpc_heap.h): senders and
// receivers.
#include "cluster/remote/rpc_heap.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rfc_row_wire.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_BAD = ERR_CALL_MSG_SHORT;   // 570, level 3
constexpr int ERR_STORE_SWITCH = 847;

// The caller's end: aborted unless stopped, whatever the way out.
struct PipeEnd {
  // Opened by the constructor and owned here. A sender that leaves by an exception before stop()
  // has the pipe aborted in the destructor, so no sender needs its own cleanup path.
  RpcPipe *p;
  bool done = false;
  explicit PipeEnd(uint16_t node, int code) : p(rpc_begin(node, (uint64_t)code)) {}
  ~PipeEnd() {
    if (done) return;
    // A destructor that lets an exception out ends the process, so an error from the abort is
    // dropped; the error already under way is the one the caller sees.
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
  }
  void stop() {
    // Set before the call: if rpc_stop raises, the destructor must not abort a pipe whose stop has
    // already been tried.
    done = true;
    rpc_stop(p);
  }
  // Two copies would each end the same pipe.
  PipeEnd(const PipeEnd &) = delete;
  PipeEnd &operator=(const PipeEnd &) = delete;
};

// ---- sync report ------------------------------------------------------------

void send_sync_report(RpcPipe *p) {
  StoThd *st = curr_thd->sto;
  int32_t n = st ? st->sync_num : 0;
  // A count outside 0..2 goes out as 0 with no nodes, since merge_sync_report raises 570 on it.
  if (n < 0 || n > 2) n = 0;
  rpc_send_val<int32_t>(p, n);
  // Both node slots travel even when n is 1: the reader takes 4 bytes for a nonzero count,
  // whatever it is.
  if (n) rpc_send(p, st->sync_nodes, 4);
  rpc_send_val<uint64_t>(p, st ? st->dup_node_mask : 0);
}

void merge_sync_report(RpcPipe *p) {
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0 || n > 2) zm_raise(ERROR, ERR_BAD);
  uint16_t nodes[2] = {0, 0};
  if (n) rpc_read(p, nodes, 4);
  // The mask is the last part of the report and is read here in the argument list. The peer's
  // number goes along to tell the merge which node reported.
  rfc_merge_sync(p->peer_node, n, nodes, rpc_read_val<uint64_t>(p));
}

// ---- senders ----------------------------------------------------------------

// Opens the pipe and writes the transaction header, the store and the row's
// place.
void begin_row(PipeEnd &e, uint32_t sto_no, int16_t blk, int16_t slot) {
  // The transaction header comes first because the receiver takes it up before it looks for the
  // store or touches a row.
  rpc_touch_rtrans(e.p);
  rpc_send_val<uint32_t>(e.p, sto_no);
  rpc_send_val<int16_t>(e.p, blk);
  rpc_send_val<int16_t>(e.p, slot);
}

// Shared body of the three copy senders, which differ only in the pipe code. The cell is filled
// before the stop, so an error raised by the stop finds it already holding the value.
void copy_call(int code, uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  PipeEnd e(node, code);
  begin_row(e, sto_no, blk, slot);
  rpc_flush(e.p);
  rpc_read_heap_cell(e.p, cell);
  e.stop();
}

// One field entry of pipe 50.
void send_field(RpcPipe *p, int16_t i, const ZMVar *c) {
  // The value is read through a reference, while the null branch below takes its length from the
  // field itself.
  const ZMVar *v = var_deref(const_cast<ZMVar *>(c));
  rpc_send_val<int16_t>(p, i);
  if (var_is_null(v)) {
    rpc_send_val<uint8_t>(p, 1);
    rpc_send_val<uint16_t>(p, (uint16_t)(var_len(c) & 0xFFFF));
    return;
  }
  if (!(v->len & VF_OBJECT)) {
    rpc_send_val<uint8_t>(p, 0);
    rpc_send_heap_cell(p, v);
    return;
  }
  // An object's pointers mean nothing there: the bytes a row stores for it.
  const uint8_t *b = nullptr;
  int len = 0;
  // The returned image is held until the scope ends, after the bytes at b have been sent. An
  // object without stored bytes goes as a null of length 0.
  SRow *img = rfc_stored_form(v, b, len);
  struct Free {
    SRow *img;
    ~Free() { mc_free(mc_owner(img), img); }
  } free_img{img};
  if (!b) {
    rpc_send_val<uint8_t>(p, 1);
    rpc_send_val<uint16_t>(p, 0);
    return;
  }
  ZMVar out{};
  var_point_bytes(&out, b, (uint32_t)len);
  rpc_send_val<uint8_t>(p, 0);
  rpc_send_heap_cell(p, &out);
}

// ---- receivers ----------------------------------------------------------------

struct BlkSlot {
  Store *store;
  int16_t blk, slot;
};

Store *read_store(RpcPipe *p) {
  Store *s = get_store(rpc_read_val<uint32_t>(p));
  if (!s) zm_raise(SYSEX, ERR_STORE_SWITCH);
  return s;
}

// Reads what begin_row wrote, in the same order. Being first in its receivers, it puts the thread
// into the caller's transaction before the row routine runs.
BlkSlot read_target(RpcPipe *p) {
  rpc_touch_trans_head(p);
  BlkSlot t;
  t.store = read_store(p);
  t.blk = rpc_read_val<int16_t>(p);
  t.slot = rpc_read_val<int16_t>(p);
  return t;
}

// A cell filled here, released once it is sent.
struct CellHold {
  ZMVar v{};
  ~CellHold() { var_release(&v); }
};

void recv_copy(RpcPipe *p, int code) {
  BlkSlot t = read_target(p);
  CellHold c;
  if (code == RPC_COPY_HEAP_VI) {
    copy_vi_row(t.store, t.blk, t.slot, &c.v);
  } else if (code == RPC_COPY_HEAP_AI) {
    copy_ai_row(t.store, t.blk, t.slot, &c.v);
  } else {
    // Only this form needs the block locked by its caller. The guard ends with the branch, so the
    // lock is gone before the cell is sent and a slow peer does not hold up the block.
    Buffer *b = lock_store_buff(t.store, t.blk, 1);
    struct Release {
      Buffer *b;
      ~Release() { unlock_buff(b, 1, false); }
    } rel{b};
    copy_bi_row(t.store, b, t.slot, &c.v);
  }
  rpc_send_heap_cell(p, &c.v);
  rpc_flush(p);
}

// A registered receiver gets nothing but the pipe, so these three supply the code that picks the
// image.
void _rpc_copy_heap_vi(RpcPipe *p) { recv_copy(p, RPC_COPY_HEAP_VI); }
void _rpc_copy_heap_ai(RpcPipe *p) { recv_copy(p, RPC_COPY_HEAP_AI); }
void _rpc_copy_heap_bi(RpcPipe *p) { recv_copy(p, RPC_COPY_HEAP_BI); }

void _rpc_insert_heap_row(RpcPipe *p) {
  rpc_touch_trans_head(p);
  Store *s = read_store(p);
  uint32_t len = rpc_read_val<uint32_t>(p);
  // The length comes from the peer: bounded before it sizes the buffer.
  if (len <= (uint32_t)ROW_HEAD_LEN || len > (uint32_t)HEAP_MAX_STORED) zm_raise(ERROR, ERR_BAD);
  MemCtx *mem = curr_mem();
  Row *row = (Row *)mc_alloc(mem, len);
  struct Free {
    MemCtx *mem;
    Row *row;
    ~Free() { mc_free(mem, row); }
  } free_row{mem, row};
  rpc_read(p, row, (int)len);
  // insert_heap_row is given only the pointer and goes by the length inside the image, so that
  // length must equal the number of bytes received.
  if ((uint32_t)row_len(row) != len) zm_raise(ERROR, ERR_BAD);
  int16_t pctfree = rpc_read_val<int16_t>(p), flags = rpc_read_val<int16_t>(p);
  ROWID id{0, 0};
  int r = insert_heap_row(s, row, pctfree, id, flags);
  // Built after the insert so that it covers what the insert added; the same order holds in the
  // update and delete receivers.
  send_sync_report(p);
  rpc_send_val<int64_t>(p, id.pos);
  rpc_send_val<int64_t>(p, id.rec_id);
  rpc_send_val<int32_t>(p, r);
  rpc_flush(p);
}

// The Record of pipe 50: its fields own what they hold, freed at scope end.
struct RecHold {
  Record rec{};
  ~RecHold() {
    for (int i = 0; i < rec.col_num; ++i) var_release(&rec.vals[i]);
    if (rec.vals) mc_free(mc_owner(rec.vals), rec.vals);
  }
};

void _rpc_update_heap_row(RpcPipe *p) {
  BlkSlot t = read_target(p);
  int16_t flags = rpc_read_val<int16_t>(p);
  int16_t n = rpc_read_val<int16_t>(p), sent = rpc_read_val<int16_t>(p);
  // n is the record's full width, sent the number of entries that follow. With 5 fields of which 1
  // and 3 changed, n is 5 and sent is 2; the other three stay without the changed mark.
  if (n < 0 || sent < 0 || sent > n) zm_raise(ERROR, ERR_BAD);
  RecHold h;
  h.rec.kind = UDT_REC_TAG;
  h.rec.col_num = (uint16_t)n;
  if (n) h.rec.vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)n));
  for (int k = 0; k < sent; ++k) {
    int16_t i = rpc_read_val<int16_t>(p);
    if (i < 0 || i >= n) zm_raise(ERROR, ERR_BAD);
    // If a field number comes twice, the first value is released and the later entry wins.
    ZMVar *v = &h.rec.vals[i];
    uint8_t null = rpc_read_val<uint8_t>(p);
    if (null > 1) zm_raise(ERROR, ERR_BAD);
    if (null) {
      var_release(v);
      v->len = rpc_read_val<uint16_t>(p);   // stays NULL: only its length
    } else {
      rpc_read_heap_cell(p, v);
    }
    // Set after the cell is read, because reading replaces the whole cell, its marks included.
    v->cap |= CF_CHANGED;
  }
  int r = update_heap_row(t.store, t.blk, t.slot, &h.rec, flags);
  send_sync_report(p);
  rpc_send_val<int32_t>(p, r);
  rpc_flush(p);
}

void _rpc_copy_delete_heap_row(RpcPipe *p) {
  BlkSlot t = read_target(p);
  int16_t flags = rpc_read_val<int16_t>(p);
  CellHold c;
  // The image is taken before the delete, so the reply holds the row as this delete found it.
  copy_ai_row(t.store, t.blk, t.slot, &c.v);
  int r = delete_heap_row(t.store, t.blk, t.slot, flags);
  send_sync_report(p);
  rpc_send_heap_cell(p, &c.v);
  rpc_send_val<int32_t>(p, r);
  rpc_flush(p);
}

}  // namespace

// Works on a copy of the cell, leaving the caller's untouched. A 20-byte out-of-line value goes as
// the cell with a zero address and then 20 bytes; a 4-byte inline one is the cell alone. An object
// must be turned into bytes first, as send_field does, or the reader refuses it.
void rpc_send_heap_cell(RpcPipe *p, const ZMVar *v) {
  v = var_deref(const_cast<ZMVar *>(v));
  ZMVar head = *v;
  // A null has no bytes after it even if the flag is set; the reader likewise tests for null
  // before the flag.
  const bool out = !var_is_null(v) && (v->len & VF_OUT_OF_LINE);
  head.len &= ~VF_REF;
  head.cap &= ~VAR_CAP_MASK;
  if (out) head.data.u64 = 0;   // addresses never leave the node
  head.buf = nullptr;
  rpc_send(p, &head, (int)sizeof head);
  if (out) rpc_send(p, v->data.ptr, (int)var_len(v));
}

// The old value is released first and the new one assigned only when complete, so a failed read
// leaves the cell released, not half filled.
void rpc_read_heap_cell(RpcPipe *p, ZMVar *cell) {
  var_release(cell);
  ZMVar head;
  rpc_read(p, &head, (int)sizeof head);
  if (head.len & (VF_REF | VF_OBJECT)) zm_raise(ERROR, ERR_BAD);
  // The sender's buffer and object are its own: only the deleted and
  // changed marks are kept.
  head.cap &= (CF_DELETED | CF_CHANGED);
  head.buf = nullptr;
  if (var_is_null(&head)) {
    head.len &= ~VF_OUT_OF_LINE;
    head.data.u64 = 0;
    *cell = head;
    return;
  }
  uint32_t n = var_len(&head);
  if (!(head.len & VF_OUT_OF_LINE)) {
    // An inline value lives in the 8 data bytes of the cell, so a greater length cannot be true.
    if (n > 8) zm_raise(ERROR, ERR_BAD);
    *cell = head;
    return;
  }
  if (n > (uint32_t)HEAP_MAX_STORED) zm_raise(ERROR, ERR_BAD);
  // A short value is moved inline and needs no buffer. For 5 bytes the data word is cleared first,
  // which leaves the last 3 bytes zero.
  if (n <= 8) {
    head.data.u64 = 0;
    rpc_read(p, head.data.b, (int)n);
    head.len &= ~VF_OUT_OF_LINE;
    *cell = head;
    return;
  }
  MemCtx *mem = curr_mem();
  char *buf = (char *)mc_alloc(mem, n);
  try {
    // No cell owns the buffer yet, so a failed read has to free it here.
    rpc_read(p, buf, (int)n);
  } catch (...) {
    mc_free(mem, buf);
    throw;
  }
  head.data.ptr = buf;
  head.buf = buf;
  // The mask above left only the two marks in this word, so OR-ing in n records the buffer's
  // capacity exactly.
  head.cap |= n;
  *cell = head;
}

void rpc_copy_heap_vi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  copy_call(RPC_COPY_HEAP_VI, node, sto_no, blk, slot, cell);
}

void rpc_copy_heap_ai(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  copy_call(RPC_COPY_HEAP_AI, node, sto_no, blk, slot, cell);
}

void rpc_copy_heap_bi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  copy_call(RPC_COPY_HEAP_BI, node, sto_no, blk, slot, cell);
}

int rpc_insert_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags) {
  PipeEnd e(node, RPC_INSERT_HEAP_ROW);
  rpc_touch_rtrans(e.p);
  uint32_t len = (uint32_t)row_len(row);
  rpc_send_val<uint32_t>(e.p, sto_no);
  rpc_send_val<uint32_t>(e.p, len);
  rpc_send(e.p, row, (int)len);
  rpc_send_val<int16_t>(e.p, (int16_t)pctfree);
  rpc_send_val<int16_t>(e.p, (int16_t)flags);
  rpc_flush(e.p);
  merge_sync_report(e.p);
  // Assigned only after the report has been read: an error raised up to there leaves the caller's
  // rowid as it was.
  rowid.pos = rpc_read_val<int64_t>(e.p);
  rowid.rec_id = rpc_read_val<int64_t>(e.p);
  int32_t r = rpc_read_val<int32_t>(e.p);
  e.stop();
  return r;
}

int rpc_update_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, Record *rec, int flags) {
  PipeEnd e(node, RPC_UPDATE_HEAP_ROW);
  begin_row(e, sto_no, blk, slot);
  int16_t sent = 0;
  // The count precedes the entries on the wire, hence two passes. Both must use the same test, or
  // the receiver would read entries out of step.
  for (int i = 0; i < rec->col_num; ++i)
    if (rec->vals[i].cap & CF_CHANGED) ++sent;
  rpc_send_val<int16_t>(e.p, (int16_t)flags);
  rpc_send_val<int16_t>(e.p, (int16_t)rec->col_num);
  rpc_send_val<int16_t>(e.p, sent);
  for (int i = 0; i < rec->col_num; ++i)
    if (rec->vals[i].cap & CF_CHANGED) send_field(e.p, (int16_t)i, &rec->vals[i]);
  rpc_flush(e.p);
  merge_sync_report(e.p);
  int32_t r = rpc_read_val<int32_t>(e.p);
  e.stop();
  return r;
}

int rpc_copy_delete_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell, int flags) {
  PipeEnd e(node, RPC_COPY_DELETE_HEAP_ROW);
  begin_row(e, sto_no, blk, slot);
  rpc_send_val<int16_t>(e.p, (int16_t)flags);
  rpc_flush(e.p);
  merge_sync_report(e.p);
  // Read before the result, so the caller gets the row image whatever the result says.
  rpc_read_heap_cell(e.p, cell);
  int32_t r = rpc_read_val<int32_t>(e.p);
  e.stop();
  return r;
}

// Each code here must be the one its sender passes to PipeEnd, since the code alone selects the
// receiver.
void init_rpc_heap() {
  set_rpc_code_fn(RPC_COPY_HEAP_VI, _rpc_copy_heap_vi);
  set_rpc_code_fn(RPC_COPY_HEAP_AI, _rpc_copy_heap_ai);
  set_rpc_code_fn(RPC_COPY_HEAP_BI, _rpc_copy_heap_bi);
  set_rpc_code_fn(RPC_INSERT_HEAP_ROW, _rpc_insert_heap_row);
  set_rpc_code_fn(RPC_UPDATE_HEAP_ROW, _rpc_update_heap_row);
  set_rpc_code_fn(RPC_COPY_DELETE_HEAP_ROW, _rpc_copy_delete_heap_row);
}
