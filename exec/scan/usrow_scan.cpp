// USRowScan: one local store's stored row images, deleted rows left out.
#include <cstring>

#include "base/err.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/scan/srow_scan.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"

namespace {

constexpr int kSRowNoStore = 847;

}  // namespace

USRowScan::USRowScan() {
  set_common(T_USRowScan, nullptr, 0, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
}

void USRowScan::init(char *frame) {
  init_state(frame, sizeof(State));
  new (&st(frame)->r.buf) BuffHandle();
}

bool USRowScan::begin(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  s->done = 0;
  head(frame)->rows = 0;
  if (s->node != (uint16_t)my_node_id) {
    // Pipe 23 to the store's node: not in this build yet.
    s->done = 1;
    exec_door_closed();
  }
  c.row_state = 0;
  c.row = nullptr;
  c.buf.release(1, false);
  Store copy{};
  c.store = get_store(s->store_no);
  if (c.store) get_store(s->store_no, copy);
  if (!c.store || copy.store_no != s->store_no) {
    c.store = nullptr;
    s->done = 1;
    zm_raise(SYSEX, kSRowNoStore);
  }
  c.gsto_no = copy.gsto_no;
  s->last_blk = copy.hot_blk_no;
  c.blk = -1;
  c.slot = -1;
  return true;
}

bool USRowScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  try {
    if (next_local(frame)) return true;
  } catch (...) {
    heap_row_let_go(s->r);
    throw;
  }
  heap_row_let_go(s->r);
  s->done = 1;
  exec_thd()->cur_row = nullptr;
  return false;
}

bool USRowScan::next_local(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  while (heap_row_step(c, s->last_blk)) {
    if (heap_row_flag_bits(c.row) & ROW_DELETED) continue;
    heap_row_mark(c);
    if (heap_row_flag_bits(c.row) & ROW_CONTINUED) {
      heap_row_copy(c);
      if (!c.row) continue;
    }
    heap_row_publish(c);
    ++head(frame)->rows;
    return true;
  }
  return false;
}

void USRowScan::pause(char *frame) {
  HeapRowCtx &c = st(frame)->r;
  if (!c.buf) return;
  heap_row_keep(c);
  c.buf.release(1, false);
}

void USRowScan::stop(char *frame) { heap_row_reset(st(frame)->r); }

void USRowScan::clean(char *frame) { heap_row_reset(st(frame)->r); }
