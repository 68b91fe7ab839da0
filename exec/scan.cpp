// Scan and TabScan: the default slots, allocation, the frame helpers every
// operator shares (scan.h).
#include "exec/scan.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/stmt_cancel.h"

// Supplies do-nothing defaults for the operator slots and the frame helpers that concrete
// operators build on. A constructor reserves its state block through set_common, init_state clears
// that block and allocates the target cells, a pass fills them with eval_targets and tests the
// filter, and free_cells gives them back. The tree object holds just the offset of the block, so
// the values of a run stay in the frame. Operators themselves come zero-filled from a memory
// context, and delete asks the block for its owner.
char *exec_new_frame(MemCtx *mem, uint32_t len) {
  return (char *)mc_alloc0(mem, len < 8 ? 8 : len);
}

void Scan::init(char *) {}
bool Scan::begin(char *) { return false; }
bool Scan::next(char *) { return false; }
bool Scan::marked(char *) { return false; }
void Scan::mark(char *) {}
void Scan::label(char *) {}
void Scan::rewind(char *) {}
void Scan::pause(char *) {}
void Scan::stop(char *) {}
void Scan::clean(char *) {}
int Scan::is_tab_scan() { return 0; }
int Scan::run(char *, uint64_t, int, PE *, unsigned, PE *, int, int, Eval **, EjeList *,
              EjeList *) {
  return 0;
}
int Scan::get_matched(char *frame) { return head(frame)->matched; }

int TabScan::is_tab_scan() { return 1; }
bool TabScan::isdel(char *) { return false; }
void TabScan::set_lock_wait(int32_t ms) { lock_wait = ms; }
void TabScan::set_plain_read(uint8_t v) { plain_read = v; }

void *Scan::operator new(size_t size) { return mc_alloc0(curr_mem(), (uint32_t)size); }
void *Scan::operator new(size_t size, MemCtx *mem) { return mc_alloc0(mem, (uint32_t)size); }
void Scan::operator delete(void *p) {
  if (p) mc_free(mc_owner(p), p);
}
void Scan::operator delete(void *p, MemCtx *) { Scan::operator delete(p); }

void Scan::eval_targets(char *frame) {
  compute_targets(targets, target_num, head(frame)->cells, frame);
}

void Scan::set_common(int32_t kind, Eval **tgts, int32_t tgt_num, Eval *flt, uint16_t step,
                      uint8_t side, uint32_t own) {
  tag = kind;
  targets = tgts;
  target_num = tgt_num;
  filter = flt;
  step_no = step;
  input_side = side;
  // Covers the 24-byte common head plus the class's own bytes, so an own state of 40 bytes
  // reserves 64. init_state clears the same span, so both calls must be given the same size.
  state_off = exec_reserve_frame((uint32_t)sizeof(ScanHead) + own);
}

void TabScan::set_parti_ranges(IKey **p_low, IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high,
                               int32_t sp_num) {
  parti_num = p_num;
  parti_low = p_low;
  parti_high = p_high;
  subparti_num = sp_num;
  subparti_low = sp_low;
  subparti_high = sp_high;
}

void Scan::init_state(char *frame, uint32_t own) {
  // Clearing drops the old cells pointer, so a repeated init needs a clean before it.
  memset(frame + state_off, 0, sizeof(ScanHead) + own);
  if (target_num > 0)
    head(frame)->cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * target_num));
}

bool Scan::const_filter_fails(char *frame) {
  // Only a constant can be judged before a row is current; false for other filters means
  // undecided, and they are left to the per-row test.
  if (!filter || filter->kind != EV_CONST) return false;
  ZMVar r{};
  compute_expr(filter, &r, frame);
  if (var_is_true(&r)) return false;
  head(frame)->no_rows = 1;
  return true;
}

void Scan::check_cancel(char *frame) {
  if (stmt_cancel_take()) {
    // The virtual stop runs before the raise, so the concrete operator ends its work while its
    // frame state is still in place.
    stop(frame);
    zm_raise(ABORT, ERR_ABORT);
  }
}

bool Scan::cond_passes(Eval *cond, char *frame) {
  if (!cond) return true;
  ZMVar r{};
  compute_expr(cond, &r, frame);
  bool ok = var_is_true(&r);
  var_release(&r);
  return ok;
}

void Scan::release_cells(char *frame) {
  ZMVar *cells = head(frame)->cells;
  if (!cells) return;
  for (int32_t i = 0; i < target_num; ++i) {
    // Cells refer to rows and constants; only what a cell owns is freed.
    if (cells[i].buf || (cells[i].cap & CF_OWNS_OBJECT))
      var_release(&cells[i]);
    else
      memset(&cells[i], 0, sizeof(ZMVar));
  }
}

void Scan::free_cells(char *frame) {
  ScanHead *h = head(frame);
  if (!h->cells) return;
  release_cells(frame);
  mc_free(mc_owner(h->cells), h->cells);
  // The null pointer makes a second call return at once instead of freeing the array twice.
  h->cells = nullptr;
}
