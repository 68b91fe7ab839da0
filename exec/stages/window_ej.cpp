// The window stage (see window_ej.h).
#include "exec/stages/window_ej.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/wind_frame.h"
#include "exec/scan.h"
#include "exec/sort.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"
#include "types/zm_var.h"

namespace {

// Computes window functions over rows gathered from one input pipe and sends each finished row on
// once. execute numbers the rows as they arrive, stores their input values under that number and
// feeds a key row per group to a sort, or straight to a list if the group has no compare items.
// process_wind_grp then walks each group partition by partition and builds one result row per
// input row, led by the arrival number. That number joins results back to the stored inputs. The
// helper structs tie workspaces, sorts and the current memory context to scope, so an error raised
// midway still frees or restores them.
constexpr int kWinNotSupported = 245;

// The stage's own context current while it works; put back on every exit.
struct WinMem {
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  explicit WinMem(MemCtx *m) {
    // A null context leaves the thread's current one in place; the destructor then puts back the
    // same value.
    if (m) t->curr_mem = m;
  }
  ~WinMem() { t->curr_mem = saved; }
};

// WinCells released on every exit.
struct WinCells {
  ZMVar *v;
  int n;
  // At least one cell is allocated. All start zeroed, so the destructor can release cells that
  // were never filled.
  explicit WinCells(int count) : n(count > 0 ? count : 1) {
    v = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)n));
  }
  ~WinCells() {
    for (int i = 0; i < n; ++i) var_release(&v[i]);
    mc_free(mc_owner(v), v);
  }
  WinCells(const WinCells &) = delete;
  WinCells &operator=(const WinCells &) = delete;
};

// Field `col` of an image into a cell: copied when at most 8 bytes, else
// referred to in place.
void win_load_field(const uint8_t *row, int col, ZMVar *v) {
  var_release(v);
  const uint8_t *p;
  int len;
  if (!srow_field(row, col, &p, &len))
    var_set_null(v);
  else
    var_point_bytes(v, p, (uint32_t)len);
}

// Reads the arrival number from field 0 of a group or result row; memcpy is used because the field
// may sit at an unaligned address. A null field or one that is not 4 bytes long gives 0.
int32_t win_arrival(const uint8_t *row) {
  const uint8_t *p;
  int len;
  int32_t a = 0;
  if (srow_field(row, 0, &p, &len) && len == 4) memcpy(&a, p, 4);
  return a;
}

int win_item_count(const CmpItem *it) {
  int n = 0;
  for (; it; it = it->next) ++n;
  return n;
}

// The workspaces of one group's functions, freed on every exit.
struct WinFunWksps {
  const WindGrp &g;
  Window::FunWksp *w;
  explicit WinFunWksps(const WindGrp &grp) : g(grp) {
    w = (Window::FunWksp *)mc_alloc0(curr_mem(),
                                     (uint32_t)(sizeof(Window::FunWksp) * (size_t)(g.fun_num ? g.fun_num : 1)));
    for (int32_t j = 0; j < g.fun_num; ++j) {
      const WindFun &f = g.funs[j];
      if (f.kind < WF_ROW_NUMBER || f.kind > WF_AGGR) zm_raise(ERROR, kWinNotSupported);
      if (f.kind != WF_AGGR) continue;
      // aggr_no counts from 1, so number 1 is buildin_aggrs[0]. A number outside the table and an
      // empty entry both end in the same error.
      const Aggre *ag =
          f.aggr_no >= 1 && f.aggr_no <= BUILDIN_AGGR_NUM ? buildin_aggrs[f.aggr_no - 1] : nullptr;
      if (!ag) zm_raise(ERROR, kWinNotSupported);
      agg_slot_reset(&w[j].slot, ag);
      w[j].ag = ag;
      // arg_col also counts from 1 and picks the group's key expression that is the aggregate's
      // argument.
      if (agg_slot_sorted(ag, f.distinct)) agg_slot_make_sort(&w[j].slot, g.keys[f.arg_col - 1]);
    }
  }
  ~WinFunWksps() {
    // ag is set for aggregates only, so other kinds have no slot to free.
    for (int32_t j = 0; j < g.fun_num; ++j)
      if (w[j].ag) agg_slot_free(&w[j].slot, w[j].ag);
    mc_free(mc_owner(w), w);
  }
  // A new partition: frames, running values and states start again.
  void reset() {
    for (int32_t j = 0; j < g.fun_num; ++j) {
      Window::FunWksp &x = w[j];
      x.first = x.last = -1;
      x.held_first = x.held_last = -1;
      x.has_run = 0;
      x.live = 0;
      x.run = 0;
      if (x.ag) agg_slot_reset(&x.slot, x.ag);
    }
  }
  WinFunWksps(const WinFunWksps &) = delete;
  WinFunWksps &operator=(const WinFunWksps &) = delete;
};

// Each ordered group's sort: its items, then the arrival number, so ties
// keep their arrival order under the engine's unstable in-memory sort.
// Sorts and key lists freed on every exit.
struct WinSorts {
  int n;
  Sort **s;
  CmpItem **keys;
  explicit WinSorts(int grp_num, const WindGrp *grps) : n(grp_num > 0 ? grp_num : 1) {
    MemCtx *m = curr_mem();
    s = (Sort **)mc_alloc0(m, (uint32_t)(sizeof(Sort *) * (size_t)n));
    keys = (CmpItem **)mc_alloc0(m, (uint32_t)(sizeof(CmpItem *) * (size_t)n));
    TType *i4 = get_type_by_id(TID_I4);
    for (int g = 0; g < grp_num; ++g) {
      int items = win_item_count(grps[g].cmp);
      if (items == 0) continue;
      auto *k = (CmpItem *)mc_alloc0(m, (uint32_t)(sizeof(CmpItem) * (size_t)(items + 1)));
      keys[g] = k;
      int i = 0;
      for (const CmpItem *it = grps[g].cmp; it; it = it->next, ++i) {
        // The items are copied because the chain gets an extra tail. The group's own list stays
        // without the arrival item, and compute_parti_range compares with that list.
        k[i] = *it;
        k[i].next = &k[i + 1];
      }
      // Field 0 ascending is the last tie-breaker: two rows with equal items and arrival numbers 3
      // and 9 come out as 3, then 9.
      k[i].col_no = 0;
      k[i].dir = 1;
      k[i].type_id = TID_I4;
      k[i].cmp = i4 ? i4->cmp_func : nullptr;
      k[i].next = nullptr;
      s[g] = create_sort(m, SORT_SROW, 0);
      s[g]->keys = k;
    }
  }
  // Clearing the pointer makes a second call harmless: execute drops sorts early and the
  // destructor goes over all of them again.
  void drop(int g) {
    if (s[g]) delete_sort(s[g]);
    s[g] = nullptr;
  }
  ~WinSorts() {
    for (int g = 0; g < n; ++g) {
      // The sort goes first, since it points at the key list freed next.
      drop(g);
      if (keys[g]) mc_free(mc_owner(keys[g]), keys[g]);
    }
    mc_free(mc_owner(s), s);
    mc_free(mc_owner(keys), keys);
  }
  WinSorts(const WinSorts &) = delete;
  WinSorts &operator=(const WinSorts &) = delete;
};

}  // namespace

WindowEj::WindowEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                   uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                   Eval **keys, int out_num, Eval **outs, Eval *filter, Eval **ex, int en, int gn, WindGrp *g,
                   int src_num)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter),
      expr_num(en),
      grp_num(gn),
      exprs(ex),
      grps(g) {
  // A group's columns are the group row's own.
  for (int i = 0; i < gn; ++i) grps[i].base = 0;
  int32_t n = src_num;
  make_inputs(1, &n);
}

void WindowEj::clear(char *frame) { DataEj::clear(frame); }

// Finds the partition that begins at start by extending last while the next row equals the first
// one on the leading parti_num compare items. This relies on the rows being sorted, so that equal
// ones are adjacent. With no partition items, the partition runs to the last row.
void WindowEj::compute_parti_range(char *, GrpWksp *ws, int g, int32_t start, int32_t rows) {
  const WindGrp &grp = grps[g];
  GrpWksp &w = ws[g];
  w.first = start;
  int32_t last = start;
  if (grp.parti_num <= 0) {
    last = rows - 1;
  } else {
    while (last + 1 < rows && wind_cmp_rows(w.rows[(uint32_t)start], w.rows[(uint32_t)last + 1], grp.cmp,
                                            grp.parti_num, 0) == 0)
      ++last;
  }
  w.last = last;
}

void WindowEj::process_wind_grp(char *frame, GrpWksp *ws, int g, int32_t rows) {
  const WindGrp &grp = grps[g];
  GrpWksp &w = ws[g];
  WinCells res(grp.fun_num + 1);
  WinFunWksps fw(grp);
  // The partition's rows as one array, as the frame routines take them.
  const uint8_t **part = nullptr;
  if (rows > 0) part = (const uint8_t **)mc_alloc(curr_mem(), (uint32_t)(sizeof(void *) * (size_t)rows));
  for (int32_t i = 0; i < rows; ++i) part[i] = w.rows[(uint32_t)i];
  for (int32_t i = 0; i < rows; ++i) {
    if (i == 0 && !grp.cmp) {
      // Without compare items the rows form one partition, unsorted.
      w.first = 0;
      w.last = rows - 1;
      fw.reset();
    } else if (w.last < i) {
      // Reached when row i lies past the current partition, and for row 0 because last starts at
      // -1. With partition values A A A B B, row 0 sets 0..2 and row 3 sets 3..4.
      compute_parti_range(frame, ws, g, i, rows);
      fw.reset();
    }
    WindPart p{part + w.first, w.last - w.first + 1};
    // The row's position within its partition: row 3 of a partition starting at 3 is 0.
    int32_t r = i - w.first;
    var_set_scalar<int32_t>(&res.v[0], win_arrival(part[i]));
    for (int32_t j = 0; j < grp.fun_num; ++j) {
      const WindFun &f = grp.funs[j];
      Window::FunWksp &x = fw.w[j];
      x.changed = 0;
      // Ranking, NTILE, LEAD and LAG look at no frame.
      if (f.kind >= WF_FIRST_VALUE) x.changed = def_compute_wind_range(frame, grp, p, f, x, r);
      def_compute_wind_value(frame, grp, p, f, x, r, &res.v[j + 1]);
    }
    int len = 0;
    const uint8_t *out = (const uint8_t *)make_srow(res.v, grp.fun_num + 1, len);
    // A single group keeps results in sorted order; several groups store them by arrival number,
    // so that execute can line them up.
    if (grp_num == 1)
      w.results.add(out);
    else
      w.slots[win_arrival(part[i])] = out;
  }
  if (part) mc_free(mc_owner(part), part);
}

void WindowEj::execute(char *frame) {
  WinMem mem(owner);
  EjInRows saved;
  ExecThd *ex = exec_thd();
  int max_keys = 0;
  for (int g = 0; g < grp_num; ++g) max_keys = std::max(max_keys, grps[g].key_num);
  auto *ws = (GrpWksp *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpWksp) * (size_t)(grp_num ? grp_num : 1)));
  // Zeroed memory is not enough: first and last must be -1. With last at 0, row 0 would pass for
  // part of a partition already found, and its range would never be computed.
  for (int g = 0; g < grp_num; ++g) new (&ws[g]) GrpWksp();
  XVector<const uint8_t *> inputs;
  WinSorts sorts(grp_num, grps);
  int32_t rows = 0;
  {
    // The cells serve both the input expressions and the key row with its arrival number. With 2
    // expressions and at most 4 keys, 5 cells are made.
    WinCells cells(std::max(expr_num, max_keys) + 1);
    while (const uint8_t *row = get_srow(1)) {
      // Arrival numbers are int32_t, so the count is checked before it can overflow.
      if (rows == INT32_MAX) zm_raise(ERROR, 64);
      ex->in_row1 = row;
      for (int i = 0; i < expr_num; ++i) compute_expr(exprs[i], &cells.v[i], frame);
      int len = 0;
      inputs.add((const uint8_t *)make_srow(cells.v, expr_num, len));
      for (int g = 0; g < grp_num; ++g) {
        const WindGrp &grp = grps[g];
        // Overwrites the first expression's value, which is already in the stored input image.
        var_set_scalar<int32_t>(&cells.v[0], rows);
        for (int k = 0; k < grp.key_num; ++k) compute_expr(grp.keys[k], &cells.v[k + 1], frame);
        if (sorts.s[g])
          sort_add_srow(sorts.s[g], cells.v, grp.key_num + 1);
        else
          ws[g].rows.add((const uint8_t *)make_srow(cells.v, grp.key_num + 1, len));
      }
      ++rows;
    }
  }
  // Each ordered group read back in its sort order; a spilled sort's read
  // cell is reused, so its rows are copied out.
  for (int g = 0; g < grp_num; ++g) {
    Sort *so = sorts.s[g];
    if (!so) continue;
    do_sort(so);
    sort_begin(so);
    bool copy = sort_spilled(so);
    while (const uint8_t *r = sort_next_row(so)) {
      if (copy) {
        int len = srow_len(r);
        auto *c = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(c, r, (size_t)len);
        r = c;
      }
      ws[g].rows.add(r);
    }
    // Copied rows no longer need their sort. An unspilled sort must stay until its group is
    // processed, because the list points at its rows.
    if (copy) sorts.drop(g);
  }
  if (grp_num >= 2 && rows > 0)
    for (int g = 0; g < grp_num; ++g)
      ws[g].slots = (const uint8_t **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void *) * (size_t)rows));
  for (int g = 0; g < grp_num; ++g) {
    process_wind_grp(frame, ws, g, rows);
    sorts.drop(g);
  }

  for (int32_t k = 0; k < rows; ++k) {
    int c = 0;
    // With several groups, or none, output row k is arrival k. With one group, k is a sorted
    // position: if the first result carries arrival 2, it is joined to inputs[2].
    int32_t a = k;
    if (grp_num == 1) {
      const uint8_t *r = ws[0].results[(uint32_t)k];
      a = win_arrival(r);
      for (int j = 0; j < grps[0].fun_num && c < out_num; ++j) win_load_field(r, j + 1, &out_cells[c++]);
    } else {
      for (int g = 0; g < grp_num; ++g)
        for (int j = 0; j < grps[g].fun_num && c < out_num; ++j) win_load_field(ws[g].slots[a], j + 1, &out_cells[c++]);
    }
    const uint8_t *in = inputs[(uint32_t)a];
    for (int i = 0; i < expr_num && c < out_num; ++i) win_load_field(in, i, &out_cells[c++]);
    const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
    // The filter is evaluated against the finished output row, so both input slots point at it.
    ex->in_row1 = ex->in_row2 = img;
    bool pass = true;
    if (filter) {
      ZMVar r{};
      compute_expr(filter, &r, frame);
      pass = var_is_true(&r);
      var_release(&r);
    }
    if (pass) eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
  }
  // Long values in these cells still refer to result and input rows, so they are released before
  // the stage finishes.
  for (int i = 0; i < out_num; ++i) var_release(&out_cells[i]);
  end_eject();
  debug_sent("execute", rows);
}
