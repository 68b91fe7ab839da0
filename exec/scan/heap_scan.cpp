// HeapScan over a file table (heap_scan.h).
#include "exec/scan/heap_scan.h"

#include <unistd.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "exec/node_tag.h"
#include "storage/heap/file_tab.h"
#include "storage/txn/lock.h"

namespace {

char *dup_text(MemCtx *mem, const char *s) { return s ? mc_strdup(mem, s) : nullptr; }

}  // namespace

HeapScan::HeapScan(MemCtx *mem, const FileTable *t, Eval **tgts, int32_t count, Eval *flt, uint16_t step,
                   uint8_t side) {
  tab.path = dup_text(mem, t->path);
  tab.name = dup_text(mem, t->name);
  set_common(T_HeapScan, tgts, count, flt, step, side, sizeof(State));
}

void HeapScan::init(char *frame) {
  init_state(frame, sizeof(State));
  state<State>(frame)->fd = -1;
}

bool HeapScan::begin(char *frame) {
  ScanHead *h = head(frame);
  h->rows = 0;
  State *s = state<State>(frame);
  if (s->fd >= 0 || s->locked) stop(frame);
  if (const_filter_fails(frame)) return false;
  lock(file_tab_lock_id(tab.path), LOCK_IS, -1);
  s->locked = 1;
  s->fd = file_tab_open(tab.path);
  s->pos = 0;
  s->ended = s->fd < 0;
  h->no_rows = 0;
  return true;
}

bool HeapScan::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  ExecThd *ex = exec_thd();
  while (!s->ended && !h->no_rows) {
    if (s->img) {
      mc_free(mc_owner(s->img), s->img);
      s->img = nullptr;
    }
    int len = 0;
    s->img = file_tab_read(s->fd, &s->pos, curr_mem(), &len);
    if (!s->img) {
      s->ended = 1;
      break;
    }
    ex->cur_rec = nullptr;
    ex->cur_row = s->img;
    if (!filter_passes(frame)) continue;
    eval_targets(frame);
    return true;
  }
  release_cells(frame);
  return false;
}

void HeapScan::stop(char *frame) {
  State *s = state<State>(frame);
  ExecThd *ex = exec_thd();
  if (s->img && ex->cur_row == s->img) ex->cur_row = nullptr;
  if (s->img) {
    mc_free(mc_owner(s->img), s->img);
    s->img = nullptr;
  }
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
  if (s->locked) unlock(file_tab_lock_id(tab.path), LOCK_IS);
  s->locked = 0;
}

void HeapScan::clean(char *frame) { free_cells(frame); }
