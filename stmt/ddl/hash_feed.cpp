/*
 * Feeds a table's rows to the hash cache through three callbacks: feed_open starts a scan and
 * returns its state, feed_next passes out one row image per call until null, feed_close ends the
 * scan. The scan hands each row over through the thread's cur_row.
 */
#include "stmt/ddl/hash_feed.h"

#include "base/mem_ctx.h"
#include "catalog/table/tab_hash_cache.h"
#include "exec/exec_thd.h"
#include "exec/scan/srow_scan.h"
#include "storage/heap/row_image.h"

namespace {

struct FeedWalk {
  SRowScan *scan;
  char *frame;
  bool begun;
};

// The open may come in the middle of planning a statement: the scan's
// frame is reserved on counters of its own, the statement's put back.
void *feed_open(Table *tab) {
  ExecThd *ex = exec_thd();
  uint32_t frame_len = ex->frame_len;
  uint16_t step_no = ex->step_no;
  // From zero, the scan's constructor counts up just its own frame space, which then sizes the
  // frame.
  ex->frame_len = 0;
  MemCtx *mem = curr_mem();
  auto *w = (FeedWalk *)mc_alloc0(mem, sizeof(FeedWalk));
  try {
    w->scan = new (mem) SRowScan(tab);
    w->frame = exec_new_frame(mem, ex->frame_len);
  } catch (...) {
    ex->frame_len = frame_len;
    ex->step_no = step_no;
    throw;
  }
  ex->frame_len = frame_len;
  ex->step_no = step_no;
  try {
    w->scan->init(w->frame);
    w->begun = w->scan->begin(w->frame);
  } catch (...) {
    // The caller gets no handle when this throws, so feed_close could not end the scan.
    w->scan->stop(w->frame);
    w->scan->clean(w->frame);
    throw;
  }
  if (!w->begun) {
    w->scan->stop(w->frame);
    w->scan->clean(w->frame);
    return nullptr;
  }
  return w;
}

const uint8_t *feed_next(void *p, int *len) {
  auto *w = (FeedWalk *)p;
  if (!w->scan->next(w->frame)) return nullptr;
  const uint8_t *img = exec_thd()->cur_row;
  if (img == nullptr) return nullptr;
  *len = srow_len(img);
  return img;
}

void feed_close(void *p) {
  auto *w = (FeedWalk *)p;
  w->scan->stop(w->frame);
  w->scan->clean(w->frame);
  // cur_row may still point at the ended scan's last row.
  exec_thd()->cur_row = nullptr;
}

}  // namespace

void install_hash_row_source() { set_hash_row_source(HashRowSource{feed_open, feed_next, feed_close}); }
