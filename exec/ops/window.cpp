// Window (window.h).
#include "exec/ops/window.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/grp_util.h"
#include "exec/ops/op_rows.h"
#include "exec/ops/wind_frame.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/window_calls.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

// keep_row raises this for both causes: the byte count passing its limit and the allocator
// returning null.
constexpr int kSgaShort = 1040;

// dst refers to src's value; dst keeps its own buffer for later use.
void win_ref(ZMVar *dst, const ZMVar *src) {
  // An owned object must go before data is overwritten, or its pointer would be lost.
  if (dst->cap & CF_OWNS_OBJECT) var_release(dst);
  dst->cap &= VAR_CAP_MASK;
  if (var_is_null(src)) {
    dst->len = 0;
    dst->data.u64 = 0;
    return;
  }
  // With these flags cleared, dst is not taken for the owner of src's object. The reference holds
  // only until src is next written or released.
  dst->len = src->len & ~(VF_REF | VF_OBJECT);
  dst->data = src->data;
}

// Column `col` of an image into an output cell (a reference for values
// over 8 bytes).
void win_load(const uint8_t *row, int32_t col, ZMVar *v) {
  if (v->cap & CF_OWNS_OBJECT) var_release(v);
  v->cap &= VAR_CAP_MASK;
  // Zeroing first keeps the unused bytes defined: a 4-byte value fills half of the 8 and leaves
  // the rest 0.
  v->data.u64 = 0;
  const uint8_t *p;
  int len;
  if (!srow_field(row, col, &p, &len)) {
    v->len = 0;
    return;
  }
  if (len <= 8) {
    memcpy(v->data.b, p, (size_t)len);
    v->len = VF_NOT_NULL | (uint32_t)len;
  } else {
    // The pointer leads into the image itself, so the cell must not be read after the image's
    // memory is reused.
    v->data.ptr = (void *)p;
    v->len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
  }
}

CmpItem *new_item(MemCtx *mem, const CmpItem &from) {
  // The struct copy also takes over from's link, so next is cleared to keep the copy out of the
  // source list.
  auto *it = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
  *it = from;
  it->next = nullptr;
  return it;
}

}  // namespace

Window::Window(MemCtx *mem, Scan *c, Eval **p, int32_t pn, WindGrp *g, int32_t gn, uint16_t step,
               uint8_t side)
    : child(c), pass_num(pn), grp_num(gn), pass(p), grps(g) {
  TType *i4 = get_type_by_id(TID_I4);
  CmpItem by_arrival{};
  by_arrival.col_no = 0;
  by_arrival.dir = 1;
  by_arrival.type_id = TID_I4;
  by_arrival.cmp = i4 ? i4->cmp_func : nullptr;
  arrival = new_item(mem, by_arrival);
  int32_t col = 1, funs = 0;
  for (int32_t i = 0; i < gn; ++i) {
    WindGrp &w = g[i];
    // Key columns count from 1 within a group, so base is one less than the image column of its
    // first key. With key_num 3 and 2 and two pass-through values, the bases are 0 and 3, the keys
    // take columns 1-3 and 4-5, the pass-through values 6-7, and img_cols is 8.
    w.base = col - 1;
    col += w.key_num;
    funs += w.fun_num;
    // The sort order: the group's items in image columns, then arrival.
    CmpItem **tail = &w.sort_keys;
    // Only the copies are shifted to image columns. w.cmp keeps the group's numbering, because
    // load_partition hands it to wind_cmp_rows together with base.
    for (CmpItem *it = w.cmp; it; it = it->next) {
      *tail = new_item(mem, *it);
      (*tail)->col_no += w.base;
      tail = &(*tail)->next;
    }
    *tail = new_item(mem, by_arrival);
  }
  img_cols = col + pn;
  set_common(T_Window, nullptr, funs + pn, nullptr, step, side, sizeof(State));
}

int32_t Window::fun_total() const {
  int32_t n = 0;
  for (int32_t i = 0; i < grp_num; ++i) n += grps[i].fun_num;
  return n;
}

void Window::init(char *frame) {
  init_state(frame, sizeof(State));
  // A length of 0 would count as a waiting image in load_partition, so "none" has to be negative.
  st(frame)->carry_len = -1;
  child->init(frame);
}

// Growing drops the old cells without copying them, so a caller must fill the array again, and an
// earlier returned pointer is dead after a call with a larger n.
ZMVar *Window::cells_of(char *frame, int32_t n) {
  State *s = st(frame);
  if (n <= s->val_cap) return s->vals;
  auto *v = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * n));
  if (s->vals) {
    for (int32_t i = 0; i < s->val_cap; ++i) var_release(&s->vals[i]);
    mc_free(mc_owner(s->vals), s->vals);
  }
  s->vals = v;
  s->val_cap = n;
  return v;
}

void Window::gather(char *frame) {
  State *s = st(frame);
  ZMVar *v = cells_of(frame, img_cols);
  // A child without rows leaves the sort empty; the later steps then run as usual and next() finds
  // no partition.
  if (!child->begin(frame)) {
    child->stop(frame);
    return;
  }
  grp_drain_child(child, frame, [&] {
    // Numbers start at 0, as row_count moves on only after the image is added. The cells after it
    // must follow the constructor's column layout: keys group by group, then the pass-through
    // values.
    var_set_scalar<int32_t>(&v[0], (int32_t)s->row_count);
    int32_t c = 1;
    for (int32_t g = 0; g < grp_num; ++g)
      for (int32_t k = 0; k < grps[g].key_num; ++k) compute_expr(grps[g].keys[k], &v[c++], frame);
    for (int32_t k = 0; k < pass_num; ++k) compute_expr(pass[k], &v[c++], frame);
    sort_add_srow(s->sort, v, img_cols);
    ++s->row_count;
  });
}

void Window::keep_row(char *frame, const uint8_t *row, int len) {
  State *s = st(frame);
  // The partition's images and their pointers count against the limit.
  s->part_bytes += len + (int64_t)sizeof(void *);
  // The setting counts megabytes. At 1, images of 100 bytes with 8-byte pointers count 108 each,
  // so 9709 rows fit and the next one raises.
  if (s->part_bytes > (int64_t)max_hash_mem.load(std::memory_order_relaxed) * 1048576)
    zm_raise(ERROR, kSgaShort);
  auto *p = (uint8_t *)alloc_sga_mem(s->work, (uint32_t)len);
  if (!p) zm_raise(ERROR, kSgaShort);
  // The image is copied because frames may look at any row of the partition while the sort has
  // already moved on.
  memcpy(p, row, (size_t)len);
  if ((uint32_t)s->row_num == s->row_cap) {
    uint32_t cap = s->row_cap ? s->row_cap * 2 : 256;
    auto **rows = (const uint8_t **)mc_alloc(curr_mem(), (uint32_t)(sizeof(void *) * cap));
    if (s->row_num) memcpy(rows, s->rows, sizeof(void *) * (size_t)s->row_num);
    if (s->rows) mc_free(mc_owner(s->rows), s->rows);
    s->rows = rows;
    s->row_cap = cap;
  }
  s->rows[s->row_num++] = p;
}

// Finds the partition's end by reading one row too many and carrying that row over. For sorted
// keys 5, 5, 7 the first call keeps two rows and carries the 7, the second starts from the 7 and
// meets the end of the sort, and the third returns false.
bool Window::load_partition(char *frame, const WindGrp &grp) {
  State *s = st(frame);
  // This gives up the previous partition's images, and with them the output cells that point into
  // them.
  reset_sga_mems(s->work);
  s->row_num = 0;
  s->pos = 0;
  s->part_bytes = 0;
  if (s->carry_len >= 0) {
    keep_row(frame, s->carry, s->carry_len);
    s->carry_len = -1;
  } else {
    const uint8_t *r = s->sort_done ? nullptr : sort_next_row(s->sort);
    if (!r) {
      s->sort_done = 1;
      return false;
    }
    keep_row(frame, r, srow_len(r));
  }
  while (!s->sort_done) {
    const uint8_t *r = sort_next_row(s->sort);
    if (!r) {
      s->sort_done = 1;
      break;
    }
    int len = srow_len(r);
    // Comparing with the first row is enough, since all rows kept so far have equal partition
    // keys. Without PARTITION BY, parti_num is 0 and the whole input is one partition.
    if (grp.parti_num > 0 && wind_cmp_rows(s->rows[0], r, grp.cmp, grp.parti_num, grp.base) != 0) {
      // The next partition's first image waits outside the work memory.
      if ((uint32_t)len > s->carry_cap) {
        if (s->carry) mc_free(mc_owner(s->carry), s->carry);
        s->carry = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
        s->carry_cap = (uint32_t)len;
      }
      memcpy(s->carry, r, (size_t)len);
      s->carry_len = len;
      break;
    }
    keep_row(frame, r, len);
  }
  return true;
}

// Rows must come in order from 0: the reset happens only at r == 0, and the workspaces carry
// running values from one row to the next. Results land in res and are overwritten by the next
// call.
void Window::compute_row(char *frame, const WindGrp &grp, int32_t r) {
  State *s = st(frame);
  WindPart p{s->rows, s->row_num};
  if (r == 0) {
    // A new partition: running values, frames and states start again.
    for (int32_t j = 0; j < grp.fun_num; ++j) {
      FunWksp &w = s->wk[j];
      w.first = w.last = -1;
      w.held_first = w.held_last = -1;
      w.has_run = 0;
      w.live = 0;
      w.run = 0;
      if (w.ag) agg_slot_reset(&w.slot, w.ag);
    }
  }
  for (int32_t j = 0; j < grp.fun_num; ++j) {
    const WindFun &f = grp.funs[j];
    FunWksp &w = s->wk[j];
    // The kinds below WF_FIRST_VALUE keep this 0. The test that follows relies on the numeric
    // order of the WF_* values.
    w.changed = 0;
    // Ranking, NTILE, LEAD and LAG look at no frame.
    if (f.kind >= WF_FIRST_VALUE) w.changed = def_compute_wind_range(frame, grp, p, f, w, r);
    def_compute_wind_value(frame, grp, p, f, w, r, &s->res[j]);
  }
}

// Runs from begin, stop and clean, perhaps several times in a row, so pointers are nulled once
// their memory is freed.
void Window::release_work(char *frame) {
  State *s = st(frame);
  if (s->wk) {
    for (int32_t j = 0; j < s->wk_num; ++j) {
      // ag is set only for aggregates whose slot has been set up, which makes it the mark for a
      // slot to free.
      if (s->wk[j].ag) agg_slot_free(&s->wk[j].slot, s->wk[j].ag);
      var_release(&s->res[j]);
    }
    mc_free(mc_owner(s->wk), s->wk);
    mc_free(mc_owner(s->res), s->res);
    s->wk = nullptr;
    s->res = nullptr;
    s->wk_num = 0;
  }
  if (s->sort) delete_sort(s->sort);
  if (s->out) delete_sort(s->out);
  s->sort = s->out = nullptr;
  if (s->work_ready) free_sga_mems(s->work);
  if (s->rows) mc_free(mc_owner(s->rows), s->rows);
  s->rows = nullptr;
  s->row_cap = 0;
  s->row_num = 0;
  s->pos = 0;
  if (s->carry) mc_free(mc_owner(s->carry), s->carry);
  s->carry = nullptr;
  s->carry_cap = 0;
  s->carry_len = -1;
  if (s->vals) {
    for (int32_t i = 0; i < s->val_cap; ++i) var_release(&s->vals[i]);
    mc_free(mc_owner(s->vals), s->vals);
  }
  s->vals = nullptr;
  s->val_cap = 0;
  s->sort_done = 0;
  s->row_count = 0;
  // From here next() returns false until begin runs again.
  s->computed = 0;
}

// Expects s->sort to be sorted by this group's keys. With `to` null it only prepares the
// workspaces and the read position.
void Window::compute_group(char *frame, int g, Sort *to) {
  State *s = st(frame);
  const WindGrp &grp = grps[g];
  // Workspaces of the group's functions.
  MemCtx *m = curr_mem();
  s->wk = (FunWksp *)mc_alloc0(m, (uint32_t)(sizeof(FunWksp) * (grp.fun_num ? grp.fun_num : 1)));
  s->res = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (grp.fun_num ? grp.fun_num : 1)));
  s->wk_num = grp.fun_num;
  for (int32_t j = 0; j < grp.fun_num; ++j) {
    const WindFun &f = grp.funs[j];
    if (f.kind != WF_AGGR) continue;
    FunWksp &w = s->wk[j];
    // aggr_no counts from 1, so 3 picks buildin_aggrs[2]. A number out of range gives null and
    // raises below.
    const Aggre *ag = f.aggr_no >= 1 && f.aggr_no <= BUILDIN_AGGR_NUM ? buildin_aggrs[f.aggr_no - 1] : nullptr;
    if (!ag) zm_raise(ERROR, ERR_NO_SUPPORT);
    agg_slot_reset(&w.slot, ag);
    w.ag = ag;
    // arg_col also counts from 1 in the group's numbering, hence keys[arg_col - 1].
    if (agg_slot_sorted(ag, f.distinct)) agg_slot_make_sort(&w.slot, grp.keys[f.arg_col - 1]);
  }
  s->sort_done = 0;
  s->carry_len = -1;
  s->row_num = s->pos = 0;
  sort_begin(s->sort);
  if (!to) return;  // one group: next() computes row by row
  // Earlier groups have already widened the images. With img_cols 8 and groups of 2, 1 and 1
  // functions, the third group reads 11 columns and writes 12.
  int32_t in_cols = img_cols;
  for (int32_t h = 0; h < g; ++h) in_cols += grps[h].fun_num;
  ZMVar *v = cells_of(frame, in_cols + grp.fun_num);
  while (load_partition(frame, grp)) {
    for (int32_t r = 0; r < s->row_num; ++r) {
      compute_row(frame, grp, r);
      srow2vars(s->rows[r], v);
      // These cells only refer to res, so the image must be added before the next compute_row
      // changes it.
      for (int32_t j = 0; j < grp.fun_num; ++j) win_ref(&v[in_cols + j], &s->res[j]);
      sort_add_srow(to, v, in_cols + grp.fun_num);
    }
    check_cancel(frame);
  }
  // Freed here and not left to release_work, because the next group's call stores new arrays in
  // the same fields.
  for (int32_t j = 0; j < s->wk_num; ++j) {
    if (s->wk[j].ag) agg_slot_free(&s->wk[j].slot, s->wk[j].ag);
    var_release(&s->res[j]);
  }
  mc_free(mc_owner(s->wk), s->wk);
  mc_free(mc_owner(s->res), s->res);
  s->wk = nullptr;
  s->res = nullptr;
  s->wk_num = 0;
}

bool Window::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  release_work(frame);
  // Must follow release_work, which clears the flag.
  s->computed = 1;
  if (!s->work_ready) {
    init_sga_ctl(s->work, curr_mem());
    s->work_ready = 1;
  }
  if (grp_num <= 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  MemCtx *m = curr_mem();
  s->sort = create_sort(m, SORT_SROW, 0);
  s->sort->keys = grps[0].sort_keys;
  gather(frame);
  do_sort(s->sort);
  if (grp_num == 1) {
    compute_group(frame, 0, nullptr);
    return true;
  }
  for (int32_t g = 0; g < grp_num; ++g) {
    s->out = create_sort(m, SORT_SROW, 0);
    // Each pass writes its images in the order the next group needs, and the last one goes back to
    // arrival order. Two groups thus take three sorts: by the first group's keys, the second's,
    // then arrival.
    s->out->keys = g + 1 < grp_num ? grps[g + 1].sort_keys : arrival;
    compute_group(frame, g, s->out);
    delete_sort(s->sort);
    s->sort = s->out;
    // Cleared so that release_work does not delete the same sort twice.
    s->out = nullptr;
    do_sort(s->sort);
  }
  sort_begin(s->sort);
  return true;
}

bool Window::next(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  ++h->rows;
  check_cancel(frame);
  ZMVar *cells = h->cells;
  int32_t nf = target_num - pass_num, pass_col = img_cols - pass_num;
  if (!s->computed || !s->sort) {
    release_cells(frame);
    return false;
  }
  if (grp_num == 1) {
    const WindGrp &g = grps[0];
    // At the end load_partition leaves pos and row_num at 0 and sort_done set, so further calls
    // come here again and return false again.
    if (s->pos >= s->row_num && !load_partition(frame, g)) {
      release_cells(frame);
      return false;
    }
    int32_t r = s->pos++;
    compute_row(frame, g, r);
    for (int32_t j = 0; j < nf; ++j) win_ref(&cells[j], &s->res[j]);
    for (int32_t k = 0; k < pass_num; ++k) win_load(s->rows[r], pass_col + k, &cells[nf + k]);
    return true;
  }
  const uint8_t *row = sort_next_row(s->sort);
  if (!row) {
    release_cells(frame);
    return false;
  }
  // Groups appended their values in order from img_cols on, which is already the order of the
  // function targets.
  for (int32_t j = 0; j < nf; ++j) win_load(row, img_cols + j, &cells[j]);
  for (int32_t k = 0; k < pass_num; ++k) win_load(row, pass_col + k, &cells[nf + k]);
  return true;
}

void Window::pause(char *frame) {
  State *s = st(frame);
  if (s->sort) sort_release_buffs(s->sort);
}

// The child needs no stop here, since begin has already drained and stopped it.
void Window::stop(char *frame) { release_work(frame); }

void Window::clean(char *frame) {
  child->clean(frame);
  release_work(frame);
  free_cells(frame);
}

namespace {

struct WinStageArg {
  Window *w;
  int32_t src_num;
  uint8_t lpu;
};

void put_win_stage(char *frame, MsgBuff **b, void *arg) {
  auto *a = (WinStageArg *)arg;
  window_ej_put(frame, b, a->w->pass, a->w->pass_num, a->w->grp_num, a->w->grps, a->src_num);
}

// From arg only the lpu is used; the stage's description comes out of the message and the head.
DataEj *make_win_stage(MsgBuff *r, const EjHead &h, void *arg) {
  return window_ej_make(r, h, ((WinStageArg *)arg)->lpu);
}

}  // namespace

int Window::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                int dist_kind, int, Eval **dist_keys, EjeList *stages, EjeList *) {
  if (grp_num <= 0) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  // Every row on one PE: its partitions and orders need them all.
  PE at = dest_num > 0 && dests ? dests[0] : PE{(uint16_t)my_node_id, 0, 0};
  // The child's stages send to that one PE under this operator's step. The returned count is
  // passed on as the window stage's number of sources.
  int src = child->run(frame, query_id, 1, &at, step_no, &at, 6, 0, nullptr, stages, nullptr);
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  // Only the node decides between remote and local. Another lpu of this node still takes the local
  // path, with its number put in the head.
  if (at.node != (uint16_t)my_node_id) {
    // Listed before the call: a failure on the way cancels what that node
    // built before it.
    stages->add(EjeNode{at.node, step_no, at.lpu});
    rfc_cre_window_ej(frame, at, query_id, step_no, (uint16_t)consumer_step, 1, (uint8_t)dist_kind, dest_num, dests,
                      to, 0, dist_keys, target_num, targets, nullptr, pass, pass_num, grp_num, grps, src);
    return 1;
  }
  EjHead h = ej_head_of(query_id, step_no, (uint16_t)consumer_step, 1, (uint8_t)dist_kind, dest_num, dests, to, 0,
                        dist_keys, target_num, targets, nullptr);
  h.lpu = at.lpu;
  WinStageArg a{this, src, at.lpu};
  ej_make_local(frame, h, put_win_stage, make_win_stage, &a, stages);
  return 1;
}
