// Flow instructions. Only GOTO is here yet (blocks with exception sections
// jump over their handlers with it); POP, REP, the NULL tests, counters and
// TEST IN/BETWEEN join this file.
#include "base/err.h"
#include "base/setup.h"
#include "pl/runtime/interp.h"

namespace {

constexpr int kLoopLimit = 1200;

// The loop bookkeeping of a counted jump to `t`: every hundredth jump
// checks the limit of the setting "g_max_loop_num".
void count_jump(Interp &in, int32_t t) {
  in.loop_count += 1;
  if (in.loop_count % 100 != 0) return;
  int32_t limit = g_max_loop_num;
  if (limit > 0 && in.loop_count > limit) {
    pl_restore_ids(in);
    // The position of the loop head.
    for (int32_t i = 0; in.proc && i < in.proc->n_srcpos; ++i) {
      const CodeSrcPos &e = in.proc->srcpos[i];
      if (t >= e.first && t <= e.last) {
        in.thd->err_start_loc = e.begin;
        in.thd->err_end_loc = e.end;
        break;
      }
    }
    zm_raise(ERROR, kLoopLimit, limit);
  }
}

void goto_op(Interp &in) {
  int32_t t = op_word(in);
  int32_t n = op_word(in);
  if (n > 0) {
    if (in.depth - n <= in.entry_depth) pl_raise_unavailable(in);
    CallFrame &lowest = in.frames[in.depth - n + 1];
    free_cells(in, lowest.top0, in.top);
    in.top = lowest.top0;
    in.depth -= n;
    pl_resume_frame(in);
  }
  in.ip = t;
  count_jump(in, t);
}

}  // namespace

void reg_flow_ops(OpTab &t) { t.fn[OP_GOTO] = goto_op; }
