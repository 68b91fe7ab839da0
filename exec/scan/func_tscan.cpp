// FuncTScan (func_tscan.h).
#include "exec/scan/func_tscan.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "types/ttype.h"

namespace {

// With `need` set, raises unless all three collection callbacks are installed, so callers can use
// them without testing each one.
const ExecDoors &doors_or_raise(bool need) {
  const ExecDoors &d = exec_doors();
  if (need && (!d.coll_count || !d.coll_exists || !d.coll_elem)) exec_door_closed();
  return d;
}

}  // namespace

FuncTScan::FuncTScan(MemCtx *mem, Eval *coll, const TType *coll_type, bool rows, int32_t members,
                     Eval **tgts, int32_t count, Eval *flt, uint16_t step, uint8_t side) {
  int32_t tid = coll_type ? coll_type->type_id : 0;
  // Values of these types are wrapped to become typed objects, since begin refuses a result
  // without the object flag. The type's own id is used when it has one, otherwise the general type
  // id.
  if (tid == TID_OBJECT || tid == TID_VARRAY || tid == TID_NTABLE)
    coll = make_udt_val(mem, coll, coll_type->udt_id ? coll_type->udt_id : tid);
  coll_eval = coll;
  member_rows = rows;
  member_num = members;
  set_common(T_FuncTScan, tgts, count, flt, step, side, sizeof(State));
}

void FuncTScan::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = state<State>(frame);
  // Room for every member of the element type, so no element writes past
  // its record.
  s->elem_room = member_rows && member_num > 0 ? member_num : 1;
  // Zeroed memory lets release_elem run over all the slots before any element has been stored.
  s->elem_rec.vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * s->elem_room));
  s->elem_rec.col_num = 1;
  ExecThd *ex = exec_thd();
  ex->cur_rec = nullptr;
  ex->cur_row = nullptr;
}

// Also rewinds `cur` to 0, which is how begin restarts the walk.
void FuncTScan::release_elem(State *s) {
  var_release(&s->elem_val);
  for (int32_t i = 0; i < s->elem_room; ++i) var_release(&s->elem_rec.vals[i]);
  s->cur = 0;
  s->cur_rec = nullptr;
  s->elem_rec.col_num = 1;
}

bool FuncTScan::begin(char *frame) {
  ScanHead *h = head(frame);
  if (h->no_rows) return false;
  h->rows = 0;
  if (const_filter_fails(frame)) return false;
  State *s = state<State>(frame);
  // The expression is computed only while no collection is held. A repeated begin walks the same
  // one again, until stop releases it.
  if (var_is_null(&s->coll)) {
    ZMVar v{};
    compute_expr(coll_eval, &v, frame);
    if (!var_is_null(&v)) {
      // A packed image the runtime did not rebuild is no collection to walk.
      if (!(v.len & VF_OBJECT)) {
        var_release(&v);
        exec_door_closed();
      }
      // An owned object is taken over; a borrowed one is copied, because the State holds it across
      // later calls.
      if (v.cap & CF_OWNS_OBJECT)
        var_move(&s->coll, &v);
      else
        var_copy(&s->coll, &v);  // deep copy of the object
      s->elem_num = doors_or_raise(true).coll_count(s->coll.data.ptr);
    }
    var_release(&v);
  }
  release_elem(s);
  return s->elem_num > 0;
}

bool FuncTScan::next(char *frame) {
  ScanHead *h = head(frame);
  ++h->rows;
  State *s = state<State>(frame);
  ExecThd *ex = exec_thd();
  check_cancel(frame);
  for (;;) {
    if (h->no_rows || var_is_null(&s->coll) || s->cur >= s->elem_num) {
      release_cells(frame);
      return false;
    }
    const ExecDoors &d = doors_or_raise(true);
    void *coll = s->coll.data.ptr;
    // Positions count from 1, and the step comes before the tests so that each `continue` moves
    // on. With elem_num 3 the loop visits 1, 2 and 3.
    ++s->cur;
    if (!d.coll_exists(coll, s->cur)) continue;
    if (!member_rows) {
      d.coll_elem(coll, s->cur, &s->elem_rec.vals[0]);
      s->elem_rec.col_num = 1;
      s->cur_rec = &s->elem_rec;
    } else {
      // The element stays in the state while it is the current row: the
      // row's cells may refer into it.
      var_release(&s->elem_val);
      d.coll_elem(coll, s->cur, &s->elem_val);
      // In member mode a null element gives no row at all.
      if (var_is_null(&s->elem_val)) continue;
      if (!(s->elem_val.len & VF_OBJECT)) exec_door_closed();
      if (!d.object_members) exec_door_closed();
      int32_t n = d.object_members(s->elem_val.data.ptr, s->elem_rec.vals, s->elem_room);
      if (n < 0) {
        s->cur_rec = (Record *)s->elem_val.data.ptr;  // a record value is the row itself
      } else {
        // Clamped to the slots allocated at init: 5 members with room for 3 give 3 columns.
        s->elem_rec.col_num = (uint16_t)(n < s->elem_room ? n : s->elem_room);
        s->cur_rec = &s->elem_rec;
      }
    }
    // Published before the filter and the targets run, as both are evaluated against the thread's
    // current record.
    ex->cur_rec = s->cur_rec;
    ex->cur_row = nullptr;
    if (!filter_passes(frame)) continue;
    eval_targets(frame);
    return true;
  }
}

// Dropping the collection makes the next begin compute the expression anew.
void FuncTScan::stop(char *frame) {
  State *s = state<State>(frame);
  var_release(&s->coll);
  if (s->elem_rec.vals) release_elem(s);
}

void FuncTScan::clean(char *frame) {
  State *s = state<State>(frame);
  free_cells(frame);
  // The null test lets clean run on a state whose slots are already freed.
  if (s->elem_rec.vals) {
    release_elem(s);
    mc_free(mc_owner(s->elem_rec.vals), s->elem_rec.vals);
    s->elem_rec.vals = nullptr;
  }
  s->cur = 0;
  s->cur_rec = nullptr;
}
