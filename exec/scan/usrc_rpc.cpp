// The whole-store units' remote reads: codes 22 (index-build source, in
// the caller's transaction), 23 (stored rows), 24 and 25 (rows changed in
// a window, of a heap store and of an iotlet), both ends (scan_rpc.h), and
// the units' pipe sides.
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/isync_scan.h"
#include "exec/scan/srow_scan.h"
#include "exec/scan/sync_scan.h"
#include "exec/scan/uisrc_scan.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"

namespace {

// Runs whole-store scans on another node and brings their rows back over one pipe per scan. A
// unit's begin_remote sends the charset id, the store number, then any targets and window bounds;
// the called end reads them in that same order, builds the matching unit over its local store and
// streams the rows. Each row is a 16-bit length and an image, followed by the fields that unit
// adds, and a length of 0 ends the stream. next_remote takes one row per call, and end_pipe closes
// the pipe in the way the unit's done flag asks for.
constexpr int kUsrcBad = 570;
constexpr int kUsrcMaxTargets = 4096;

// Opens the pipe of `code` and writes the request up to the targets'
// end; the window bounds follow for 24.
RpcPipe *usrc_open(char *frame, int code, uint16_t node, uint32_t sto_no, int tgt_num, Eval **tgts,
                   const uint64_t *window) {
  RpcPipe *p = rpc_begin(node, code);
  try {
    // The called end makes its matching call, scan_rpc_touch_trans, before it reads the charset,
    // so this must stay ahead of every other field.
    if (code == RPC_UISRC_SCAN) rpc_touch_rtrans(p);
    rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
    rpc_send_val<uint32_t>(p, sto_no);
    // A stored-row scan sends no target count at all, and _rpc_usrow_scan reads none. The other
    // codes send the count even when it is 0.
    if (code != RPC_USROW_SCAN) {
      rpc_send_i2(p, (int16_t)tgt_num);
      for (int i = 0; i < tgt_num; ++i) rpc_send_eval(frame, p, tgts[i], false);
    }
    // Both sync scans pass a window; its low bound goes first, as rpc_sync_scan reads it.
    if (window) {
      rpc_send_val<uint64_t>(p, window[0]);
      rpc_send_val<uint64_t>(p, window[1]);
    }
    rpc_flush(p);
  } catch (ZMEx &) {
    // An error part way, one from sending a target included, leaves a half-written request, so the
    // pipe is dropped rather than stopped before the error goes on.
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

// The called end's targets, from the call's context, the frame length
// counted from 0 for the unit built next (restored when the call ends).
struct UsrcTargets {
  Eval **tgts = nullptr;
  int num = 0;
};
UsrcTargets usrc_read_targets(RpcPipe *p) {
  UsrcTargets t;
  t.num = rpc_read_i2(p);
  // The count comes from the pipe, so it is checked before it sizes the array: 4096 is accepted,
  // 4097 or a negative count raises 570.
  if (t.num < 0 || t.num > kUsrcMaxTargets) zm_raise(ERROR, kUsrcBad);
  // One slot more than the targets need, so a count of 0 still asks for a nonzero size.
  t.tgts = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(t.num + 1)));
  for (int i = 0; i < t.num; ++i) t.tgts[i] = rpc_read_eval(p);
  return t;
}

// Zeroes the thread's frame length and puts the old value back on every way out, a raised error
// included. It must be declared before the targets are read and the unit is built, because
// usrc_stream sizes the new frame from what they add up to.
struct FrameLen {
  ExecThd *ex = exec_thd();
  uint32_t saved = ex->frame_len;
  FrameLen() { ex->frame_len = 0; }
  ~FrameLen() { ex->frame_len = saved; }
  FrameLen(const FrameLen &) = delete;
  FrameLen &operator=(const FrameLen &) = delete;
};

// Runs `u` over local store `sto_no` and streams its rows; `extra` writes
// what follows each row.
template <class Unit, class Row, class Extra>
void usrc_stream(RpcPipe *p, Unit *u, uint32_t sto_no, Row row, Extra extra) {
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  u->init(frame);
  // Stops and then cleans the unit on every way out, an error from next or from a pipe write
  // included. It is set up after init, so neither call meets a state that was never prepared.
  struct Run {
    Unit *u;
    char *frame;
    ~Run() {
      u->stop(frame);
      u->clean(frame);
    }
  } run{u, frame};
  auto *s = u->st(frame);
  // USRowScan::begin and USyncScan::begin compare this field with my_node_id; naming this node
  // keeps the unit on its local path, so it opens no further pipe.
  s->node = (uint16_t)my_node_id;
  s->store_no = sto_no;
  if (u->begin(frame)) {
    std::vector<char> img(8192);
    while (u->next(frame)) {
      // No latch may be held while the next buffer waits for a receipt.
      if (rpc_no_credit(p)) u->pause(frame);
      row(frame, img);
      extra(s);
    }
  }
  // Sent also when begin returns false, so an empty result is the marker alone. An error skips
  // this line, so a stream that broke off is not ended like a complete one.
  rpc_send_val<uint16_t>(p, 0);
}

// The caller's read of one row: false at the end marker; else the image
// is in `cell`.
bool usrc_read_row(RpcPipe *p, ZMVar *cell, int &n) {
  n = rpc_read_val<uint16_t>(p);
  if (n == 0) return false;
  // Each read overwrites the image before it. USRowScan points cur_row straight into this cell, so
  // a row holds only until the next read.
  char *img = var_reserve(cell, (uint32_t)n);
  rpc_read(p, img, n);
  var_set_buf_len(cell, (uint32_t)n);
  return true;
}

// Closes a pipe at most once: the caller's pointer is cleared before the close, so a repeated
// call, or one after the close raised an error, finds null and returns. Without done the stream
// may still hold unread rows, so the pipe is dropped instead of stopped.
void usrc_end_pipe(void *&pipe, bool done) {
  RpcPipe *p = (RpcPipe *)pipe;
  if (!p) return;
  pipe = nullptr;
  if (done)
    rpc_stop(p);
  else
    scan_rpc_drop(p);
}

}  // namespace

RpcPipe *rpc_uisrc_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts) {
  return usrc_open(frame, RPC_UISRC_SCAN, node, sto_no, tgt_num, tgts, nullptr);
}

RpcPipe *rpc_usrow_scan(uint16_t node, uint32_t sto_no) {
  return usrc_open(nullptr, RPC_USROW_SCAN, node, sto_no, 0, nullptr, nullptr);
}

RpcPipe *rpc_usync_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts, uint64_t low,
                        uint64_t high) {
  const uint64_t w[2] = {low, high};
  return usrc_open(frame, RPC_USYNC_SCAN, node, sto_no, tgt_num, tgts, w);
}

RpcPipe *rpc_uisync_scan(char *frame, uint16_t node, uint32_t sto_no, int16_t tgt_num, Eval **tgts, uint64_t low,
                         uint64_t high) {
  const uint64_t w[2] = {low, high};
  return usrc_open(frame, RPC_UISYNC_SCAN, node, sto_no, tgt_num, tgts, w);
}

void _rpc_uisrc_scan(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  FrameLen fl;
  UsrcTargets t = usrc_read_targets(p);
  UISrcScan *u = new (curr_mem()) UISrcScan(t.tgts, t.num, nullptr);
  usrc_stream(
      p, u, sto_no,
      [&](char *frame, std::vector<char> &img) { scan_rpc_send_row(p, u->head(frame)->cells, t.num, img); },
      [&](UISrcScan::State *s) {
        // Eight bytes, then one: UISrcScan::next_remote reads the same widths in the same order.
        // Any difference would make it take these bytes for the next row's length.
        rpc_send_val<uint64_t>(p, s->row_word);
        rpc_send_val<uint8_t>(p, s->row_byte);
      });
}

void _rpc_usrow_scan(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  FrameLen fl;
  USRowScan *u = new (curr_mem()) USRowScan();
  usrc_stream(
      p, u, sto_no,
      [&](char *, std::vector<char> &) {
        // This unit has no targets, so the row goes out as the stored image that next left in
        // cur_row.
        const uint8_t *img = exec_thd()->cur_row;
        int n = srow_len(img);
        // The length travels in 16 bits. 65535 still fits, but 65536 would be cut to 0 and read as
        // the end marker.
        if (n > 0xFFFF) zm_raise(ERROR, 963);
        rpc_send_val<uint16_t>(p, (uint16_t)n);
        rpc_send(p, img, n);
      },
      [](USRowScan::State *) {});
}

namespace {

// The two sync scans read and answer alike: the targets, the key range
// [low, high], then per row its cells, writer and deleted mark.
template <class SyncScan>
void rpc_sync_scan(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  FrameLen fl;
  UsrcTargets t = usrc_read_targets(p);
  uint64_t low = rpc_read_val<uint64_t>(p);
  uint64_t high = rpc_read_val<uint64_t>(p);
  auto *u = new (curr_mem()) SyncScan(t.tgts, t.num, low, high);
  usrc_stream(
      p, u, sto_no,
      [&](char *frame, std::vector<char> &img) { scan_rpc_send_row(p, u->head(frame)->cells, t.num, img); },
      [&](typename SyncScan::State *s) {
        // USyncScan and UISyncScan both read the writer and then the mark after each image, so a
        // change here needs both next_remote methods changed.
        rpc_send_val<uint64_t>(p, s->writer);
        rpc_send_val<uint8_t>(p, s->deleted);
      });
}

}  // namespace

void _rpc_usync_scan(RpcPipe *p) { rpc_sync_scan<USyncScan>(p); }
void _rpc_uisync_scan(RpcPipe *p) { rpc_sync_scan<UISyncScan>(p); }

bool UISrcScan::begin_remote(char *frame) {
  State *s = st(frame);
  // A begin without a stop may find the earlier pipe still open; it is closed before its pointer
  // is overwritten.
  end_pipe(frame);
  s->pipe = rpc_uisrc_scan(frame, s->node, s->store_no, (int16_t)target_num, targets);
  return true;
}

bool UISrcScan::next_remote(char *frame) {
  State *s = st(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  int n = 0;
  // The two extra fields follow rows only, so nothing more is read after the end marker.
  if (!usrc_read_row(p, &s->pipe_row, n)) return end(frame);
  unpack_srow_cells(var_ptr(&s->pipe_row), n, head(frame)->cells, target_num);
  s->row_word = rpc_read_val<uint64_t>(p);
  s->row_byte = rpc_read_val<uint8_t>(p);
  ++head(frame)->rows;
  return true;
}

void UISrcScan::end_pipe(char *frame) {
  State *s = st(frame);
  if (!s->pipe) return;
  release_cells(frame);
  usrc_end_pipe(s->pipe, s->done);
}

bool USRowScan::begin_remote(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  s->pipe = rpc_usrow_scan(s->node, s->store_no);
  return true;
}

bool USRowScan::next_remote(char *frame) {
  State *s = st(frame);
  int n = 0;
  if (!usrc_read_row((RpcPipe *)s->pipe, &s->pipe_row, n)) {
    // The pipe stays set until end_pipe, so this flag is what keeps USRowScan::next from reading
    // past the end marker.
    s->done = 1;
    exec_thd()->cur_row = nullptr;
    return false;
  }
  const uint8_t *img = (const uint8_t *)var_ptr(&s->pipe_row);
  // The image states its own lengths, so they are held against the n bytes received before cur_row
  // exposes it. The tests run left to right: srow_len is asked only once the head is known to fit.
  if (n < 2 || srow_head_len(img) > n || srow_len(img) > n) zm_raise(ERROR, kUsrcBad);
  exec_thd()->cur_row = img;
  ++head(frame)->rows;
  return true;
}

void USRowScan::end_pipe(char *frame) {
  State *s = st(frame);
  if (!s->pipe) return;
  // cur_row may point into pipe_row, which clean releases right after this call.
  exec_thd()->cur_row = nullptr;
  usrc_end_pipe(s->pipe, s->done);
}

bool USyncScan::begin_remote(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  s->pipe = rpc_usync_scan(frame, s->node, s->store_no, (int16_t)target_num, targets, low, high);
  return true;
}

bool USyncScan::next_remote(char *frame) {
  State *s = st(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  int n = 0;
  if (!usrc_read_row(p, &s->pipe_row, n)) {
    s->done = 1;
    s->deleted = 0;
    release_cells(frame);
    return false;
  }
  unpack_srow_cells(var_ptr(&s->pipe_row), n, head(frame)->cells, target_num);
  s->writer = rpc_read_val<uint64_t>(p);
  // Any nonzero byte becomes 1, so the mark is 0 or 1 as in a local scan.
  s->deleted = rpc_read_val<uint8_t>(p) ? 1 : 0;
  ++head(frame)->rows;
  return true;
}

void USyncScan::end_pipe(char *frame) {
  State *s = st(frame);
  if (!s->pipe) return;
  release_cells(frame);
  usrc_end_pipe(s->pipe, s->done);
}

bool UISyncScan::begin_remote(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  s->pipe = rpc_uisync_scan(frame, s->node, s->store_no, (int16_t)target_num, targets, low, high);
  return true;
}

bool UISyncScan::next_remote(char *frame) {
  State *s = st(frame);
  RpcPipe *p = s->pipe;
  int n = 0;
  if (!usrc_read_row(p, &s->row_cell, n)) return end(frame);
  unpack_srow_cells(var_ptr(&s->row_cell), n, head(frame)->cells, target_num);
  s->writer = rpc_read_val<uint64_t>(p);
  s->deleted = rpc_read_val<uint8_t>(p) ? 1 : 0;
  ++head(frame)->rows;
  return true;
}

void UISyncScan::end_pipe(char *frame) {
  State *s = st(frame);
  if (!s->pipe) return;
  release_cells(frame);
  // The field is an RpcPipe pointer here, while usrc_end_pipe takes a reference to a void pointer.
  // A copy is passed instead, and the field itself has to be cleared by hand.
  void *pp = s->pipe;
  s->pipe = nullptr;
  usrc_end_pipe(pp, s->done);
}
