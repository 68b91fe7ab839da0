// Window frames and function values (wind_frame.h).
#include "exec/ops/wind_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/sort.h"
#include "storage/heap/row_image.h"
#include "types/conv_matrix.h"
#include "types/decimal.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

constexpr int kErrOffset = 1232;  // not a whole number, too large, negative RANGE offset
constexpr int32_t kKeyLeafCol = -1;

// A cell that gives back its own buffer when the scope ends.
struct WCell {
  // Copying is deleted because two cells holding the same buffer would both release it.
  ZMVar v{};
  WCell() = default;
  WCell(const WCell &) = delete;
  WCell &operator=(const WCell &) = delete;
  ~WCell() { var_release(&v); }
};

// Column `col` of an image into v: NULL, up to 8 bytes inline, longer
// values referenced in place. An object v owned is freed first.
void load_col(const uint8_t *row, int32_t col, ZMVar *v) {
  if (v->cap & CF_OWNS_OBJECT) var_release(v);
  v->cap &= VAR_CAP_MASK;
  const uint8_t *p;
  int len;
  if (!srow_field(row, col, &p, &len)) {
    v->len = 0;
    v->data.u64 = 0;
    return;
  }
  var_point_bytes(v, p, (uint32_t)len);
}

// v refers to src's value (no buffer of its own is taken).
void ref_val(ZMVar *v, const ZMVar *src) {
  if (v->cap & CF_OWNS_OBJECT) var_release(v);
  v->cap &= VAR_CAP_MASK;
  // The data word is copied as it stands, so a long value still points into src's buffer and v
  // must not outlive it.
  v->len = src->len & ~(VF_REF | VF_OBJECT);
  v->data = src->data;
  if (var_is_null(src)) {
    v->len = 0;
    v->data.u64 = 0;
  }
}

const CmpItem *item_at(const CmpItem *it, int k) {
  for (; it && k > 0; --k) it = it->next;
  return it;
}

CmpFunc range_cmp(const CmpItem *it) { return it->cmp2 ? it->cmp2 : it->cmp; }

// The range compare of row p's key with the bound.
int cmp_bound(const WindPart &p, int32_t pos, int32_t base, const CmpItem *it, const ZMVar *bound) {
  // The NULL result of srow_field is not looked at, so the position must hold a non-NULL key;
  // bound_search sees to that by narrowing with del_null first. A negative result means the row's
  // key is below the bound.
  const uint8_t *d;
  int len;
  srow_field(p.rows[pos], base + it->col_no, &d, &len);
  return range_cmp(it)(d, len, var_ptr(bound), (int)var_len(bound));
}

bool key_null(const WindPart &p, int32_t pos, int32_t base, const CmpItem *it) {
  return srow_is_null(p.rows[pos], base + it->col_no);
}

// Bound search after del_null; asc: the key ascends.
int32_t bound_search(int32_t lo, int32_t hi, const WindPart &p, int32_t base, const ZMVar *bound,
                     const CmpItem *it, bool start, int key_no, bool asc) {
  // L and H are narrowed to the non-NULL keys, while lo and hi keep the full range for the NULL
  // bound case. If there are no NULL rows, that case gives an empty frame: hi + 1 to hi, or lo to
  // lo - 1.
  int32_t L = lo, H = hi;
  del_null(L, H, p, base, it);
  if (var_is_null(bound)) {
    // A NULL bound meets the NULL rows: the first of them for a start, the
    // last for an end.
    if (!it->nulls_first) return start ? H + 1 : hi;
    return start ? lo : L - 1;
  }
  // Only NULL keys: L is H + 1 here, so a start and an end searched over the same range form an
  // empty frame.
  if (H < L) return start ? L : H;
  int sgn = asc ? 1 : -1;  // rows in order have sgn * cmp ascending
  auto c = [&](int32_t pos) { return sgn * cmp_bound(p, pos, base, it, bound); };
  if (start) {
    // The loop can return H at most, so a bound beyond every key needs this test to give H + 1;
    // otherwise the last row would wrongly join the frame. With ascending keys 10, 20, 30 a start
    // bound of 15 gives position 1, and 35 gives 3.
    if (key_no == 1 && c(H) < 0) return H + 1;
    int32_t a = L, b = H;
    while (a < b) {
      int32_t mid = a + (b - a) / 2;
      if (c(mid) < 0)
        a = mid + 1;
      else
        b = mid;
    }
    return a;
  }
  if (key_no == 1 && c(L) > 0) return L - 1;
  int32_t a = L, b = H;
  while (a < b) {
    // Rounded up because `a = mid` keeps mid: with a = 0 and b = 1, rounding down would pick 0
    // again and never finish.
    int32_t mid = b - (b - a) / 2;
    if (c(mid) > 0)
      b = mid - 1;
    else
      a = mid;
  }
  return b;
}

// First and last peer of row r on the ORDER BY items.
int32_t first_peer(const WindPart &p, int32_t r, const WindGrp &g) {
  const CmpItem *o = item_at(g.cmp, g.parti_num);
  int on = g.order_num - g.parti_num;
  // Row r equals itself, so the search can end at r and need not look past it. With keys 10, 20,
  // 20, 30 and r = 2, mid 1 ties and mid 0 is lower, which gives 1.
  int32_t a = 0, b = r;
  while (a < b) {
    int32_t mid = a + (b - a) / 2;
    if (wind_cmp_rows(p.rows[mid], p.rows[r], o, on, g.base) < 0)
      a = mid + 1;
    else
      b = mid;
  }
  return a;
}

int32_t last_peer(const WindPart &p, int32_t r, const WindGrp &g) {
  const CmpItem *o = item_at(g.cmp, g.parti_num);
  int on = g.order_num - g.parti_num;
  int32_t a = r, b = p.n - 1;
  while (a < b) {
    int32_t mid = b - (b - a) / 2;
    if (wind_cmp_rows(p.rows[mid], p.rows[r], o, on, g.base) > 0)
      b = mid - 1;
    else
      a = mid;
  }
  return b;
}

// The offset is evaluated as an ordinary expression, without the current row's key;
// get_rows_offset raises on NULL and negative values, so callers add or subtract 0 to 2147483647.
int64_t rows_bound(char *frame, Eval *e) {
  WCell v;
  compute_expr(e, &v.v, frame);
  return get_rows_offset(e->type, &v.v);
}

// first and last come in as the whole partition, and a side that is unbounded outwards is left as
// it is. With ascending keys 10, 20, 30 and the current key 20, bounds evaluating to 15 and 25
// give the frame [1, 1].
void range_frame(char *frame, const WindGrp &g, const WindPart &p, const WindFun &f, int32_t r,
                 int32_t &first, int32_t &last) {
  uint32_t fl = f.frame_flags;
  int32_t PE = p.n - 1;
  if (g.order_num == g.parti_num) return;  // every row is a peer: the partition
  // Bound values are compared with this first ORDER BY item only, whereas the peer searches use
  // all the ORDER BY items.
  const CmpItem *it = item_at(g.cmp, g.parti_num);
  bool asc = it->dir > 0;
  // Over a descending key the bounds are stored the other way round.
  Eval *sb = asc ? f.bound1 : f.bound2, *eb = asc ? f.bound2 : f.bound1;
  WCell key;
  load_col(p.rows[r], g.base + it->col_no, &key.v);
  auto search = [&](int32_t lo, int32_t hi, const ZMVar *b, bool start) {
    return asc ? get_aes_no(lo, hi, p, g.base, b, it, start, 1)
               : get_desc_no(lo, hi, p, g.base, b, it, start, 1);
  };
  if (fl & WFR_S_CURRENT) {
    first = first_peer(p, r, g);
  } else if (fl & (WFR_S_PREC | WFR_S_FOLL)) {
    // No bound value can be computed from a NULL key, so this side of the frame falls back to the
    // row's peers.
    if (var_is_null(&key.v) || !sb) {
      first = first_peer(p, r, g);
    } else {
      WCell b;
      compute_window_expr(sb, &b.v, frame, &key.v);
      first = var_is_null(&b.v) ? first_peer(p, r, g) : search(0, PE, &b.v, true);
    }
  }
  if (fl & WFR_E_CURRENT) {
    last = last_peer(p, r, g);
  } else if (fl & (WFR_E_PREC | WFR_E_FOLL)) {
    if (var_is_null(&key.v) || !eb) {
      last = last_peer(p, r, g);
    } else {
      WCell b;
      compute_window_expr(eb, &b.v, frame, &key.v);
      // The search starts at `first`, so an end bound lying before it gives first - 1, an empty
      // frame. If first is already PE + 1, the range is empty and PE comes back, with the same
      // effect.
      last = var_is_null(&b.v) ? last_peer(p, r, g) : search(std::max(first, 0), PE, &b.v, false);
    }
  } else if (fl & WFR_E_UNB_PREC) {
    // With first never below 0, a last of -1 makes the frame empty.
    last = -1;
  }
}

void rows_frame(char *frame, const WindFun &f, const WindPart &p, int32_t r, int32_t &first,
                int32_t &last) {
  // 64-bit, so that a row position plus an offset near 2147483647 cannot overflow before the
  // clamp.
  int64_t PE = p.n - 1, m;
  if (f.start_off == WF_UNBOUNDED_START) {
    m = 0;
  } else if (f.start_off == 0 && f.bound1) {
    int64_t n = rows_bound(frame, f.bound1);
    m = (f.frame_flags & WFR_S_FOLL) ? r + n : r - n;
  } else {
    // start_off counts backwards and end_off forwards, so a negative start_off begins the frame
    // after the current row. Zero with no bound expression is the current row itself.
    m = (int64_t)r - f.start_off;
  }
  // first may reach n and last may reach -1, so a frame wholly outside the partition stays empty
  // instead of catching an edge row. In five rows, 1 to 2 following row 4 gives first 5 and last
  // 4.
  first = (int32_t)std::clamp<int64_t>(m, 0, PE + 1);
  if (f.end_off == WF_UNBOUNDED_END) {
    m = PE;
  } else if (f.end_off == 0 && f.bound2) {
    int64_t n = rows_bound(frame, f.bound2);
    m = (f.frame_flags & WFR_E_FOLL) ? r + n : r - n;
  } else {
    m = (int64_t)r + f.end_off;
  }
  last = (int32_t)std::clamp<int64_t>(m, -1, PE);
}

bool peers(const WindGrp &g, const WindPart &p, int32_t a, int32_t b) {
  return wind_cmp_rows(p.rows[a], p.rows[b], item_at(g.cmp, g.parti_num), g.order_num - g.parti_num,
                       g.base) == 0;
}

void set_int(ZMVar *res, int32_t x) {
  if (res->cap & CF_OWNS_OBJECT) var_release(res);
  res->cap &= VAR_CAP_MASK;
  var_set_scalar<int32_t>(res, x);
}

// d is the row number from 1. Ten rows in 3 buckets give q = 3, m = 1 and big = 4: rows 1 to 4 go
// to bucket 1, row 5 to 2 and row 10 to 3. With fewer rows than buckets q is 0, but big then
// equals size, so the division by q is not reached.
int32_t ntile_of(int32_t d, int32_t size, int32_t n) {
  int32_t q = size / n, m = size % n;
  int32_t big = m * (q + 1);  // rows in the first m buckets of q + 1
  if (d <= big) return (d - 1) / (q + 1) + 1;
  return m + (d - big - 1) / q + 1;
}

// Kind 9 over the frame [F, G] into res.
void aggr_value(const WindGrp &g, const WindPart &p, const WindFun &f, Window::FunWksp &w, ZMVar *res) {
  const Aggre *ag = w.ag;
  AggSlot *slot = &w.slot;
  int32_t F = w.first, G = w.last;
  // Only a state that can be finished on a byte copy may be carried from one frame to the next; a
  // slot with a sort or an aggregate with to_var is rebuilt for each computed frame.
  bool resumable = !slot->sort && !ag->to_var;
  int32_t col = g.base + f.arg_col;
  WCell x;
  auto step = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i) {
      load_col(p.rows[i], col, &x.v);
      if (!var_is_null(&x.v)) agg_slot_add(slot, ag, &x.v);
    }
  };
  // A held frame [0, 3] growing to [0, 5] steps rows 4 and 5 only. A moved start or a smaller end
  // needs a reset, as rows are never taken back out. The max keeps rows before F out when the held
  // frame was empty.
  if (resumable && w.live && F == w.held_first && G >= w.held_last) {
    step(std::max(w.held_last + 1, F), G);
  } else {
    agg_slot_reset(slot, ag);
    step(F, G);
    w.live = 1;
  }
  w.held_first = F;
  w.held_last = G;
  if (resumable) {
    // The finish works on a copy: the live state goes on growing.
    memcpy(w.scratch, slot->state, sizeof w.scratch);
    ag->final(w.scratch);
    ag->result(w.scratch, res);
  } else {
    // This finish works on the slot's own state, so live is cleared and the next computation
    // starts from a reset.
    agg_slot_finish(slot, ag, &x.v);
    w.live = 0;
    ag->result(slot->state, res);
  }
}

}  // namespace

Eval *make_window_key(MemCtx *mem, int32_t type) {
  auto *e = (EvScanData *)mc_alloc0(mem, sizeof(EvScanData));
  e->kind = EV_SCAN_DATA;
  e->type = type;
  e->scan = nullptr;
  e->col = kKeyLeafCol;
  return e;
}

// Both marks are needed, a null scan and column -1; compute_window_expr depends on this test to
// supply the key instead of reading a scan.
bool is_window_key(const Eval *e) {
  return e->kind == EV_SCAN_DATA && !((const EvScanData *)e)->scan &&
         ((const EvScanData *)e)->col == kKeyLeafCol;
}

// Recursion goes through casts and operators only. Any other node is handed to compute_expr, so
// the key leaf is recognised only at the top or beneath those two kinds.
void compute_window_expr(Eval *e, ZMVar *res, char *frame, const ZMVar *key) {
  if (is_window_key(e)) return ref_val(res, key);
  if (e->kind == EV_CAST) {
    auto *c = (EvCast *)e;
    WCell t;
    compute_window_expr(c->arg, &t.v, frame, key);
    if (!convert_data(&t.v, c->src_type, res, c->tgt_type, c->tgt_word)) {
      const TType *s = get_type_by_id(c->src_type), *d = get_type_by_id(c->tgt_type);
      zm_raise(ERROR, ERR_TYPE_CONVER, s ? s->name : "?", d ? d->name : "?");
    }
    return;
  }
  if (e->kind != EV_OPER) return compute_expr(e, res, frame);
  auto *o = (EvOper *)e;
  ZMVar cells[3]{};
  int k = 0;
  struct Release {
    ZMVar *c;
    int *k;
    // Runs on every exit from the scope, a raised error included. k is raised before an operand is
    // evaluated, so a cell whose evaluation fails part way is released too.
    ~Release() {
      for (int i = 0; i < *k; ++i) var_release(&c[i]);
    }
  } rel{cells, &k};
  for (Eval *x : {o->left, o->right, o->third}) {
    if (!x) continue;
    compute_window_expr(x, &cells[k++], frame, key);
    // k is 2 just after the second operand, the offset; the check is made at each operator level
    // of a nested bound.
    if (k != 2) continue;
    // The offset: present and not negative.
    ZMVar *v = &cells[1];
    if (var_is_null(v) || x->type == TID_NULL) zm_raise(ERROR, ERR_WINDOW_5259);
    bool neg = false;
    switch (x->type) {
      case TID_I1: neg = var_get<int8_t>(v) < 0; break;
      case TID_I2: neg = var_get<int16_t>(v) < 0; break;
      case TID_I4: neg = var_get<int32_t>(v) < 0; break;
      case TID_I8: neg = var_get<int64_t>(v) < 0; break;
      case TID_NUM: neg = var_len(v) > 0 && (((const uint8_t *)var_ptr(v))[0] & DEC_SIGN); break;
      case TID_R4: neg = var_get<float>(v) < 0; break;
      case TID_R8: neg = var_get<double>(v) < 0; break;
      default: break;
    }
    if (neg) zm_raise(ERROR, kErrOffset);
  }
  o->func(cells, res);
}

int32_t get_rows_offset(int32_t type, const ZMVar *v) {
  if (var_is_null(v) || type == TID_NULL) zm_raise(ERROR, ERR_WINDOW_5259);
  int64_t n = 0;
  switch (type) {
    case TID_I1: n = var_get<int8_t>(v); break;
    case TID_I2: n = var_get<int16_t>(v); break;
    case TID_I4: n = var_get<int32_t>(v); break;
    case TID_I8: n = var_get<int64_t>(v); break;
    case TID_NUM: {
      const void *d = var_ptr(v);
      int len = (int)var_len(v);
      // Tested before the conversion, so 2.5 raises the offset error, while a whole number that
      // does not convert raises ERR_DATA_LEN.
      if (!numeric_is_integer(d, len)) zm_raise(ERROR, kErrOffset);
      int status = 0;
      n = numeric2i8(d, len, &status);
      if (status) zm_raise(ERROR, ERR_DATA_LEN);
      break;
    }
    case TID_R4:
    case TID_R8: {
      double x = type == TID_R4 ? (double)var_get<float>(v) : var_get<double>(v);
      // The finite and magnitude tests also keep the cast to int64_t defined. -3.0 passes here and
      // is caught by the negative test below; 2.5 fails on trunc.
      if (!std::isfinite(x) || x != std::trunc(x) || std::fabs(x) >= 2147483648.0) zm_raise(ERROR, kErrOffset);
      n = (int64_t)x;
      break;
    }
    default: zm_raise(ERROR, kErrOffset);
  }
  if (n < 0) zm_raise(ERROR, ERR_WINDOW_5258);
  if (n >= 2147483648LL) zm_raise(ERROR, kErrOffset);
  return (int32_t)n;
}

void del_null(int32_t &lo, int32_t &hi, const WindPart &p, int32_t base, const CmpItem *it) {
  // The NULL rows must lie together at the end that nulls_first names. When every key is NULL the
  // result is lo = hi + 1 or hi = lo - 1; the searches never read a row at those outer positions.
  if (lo > hi) return;
  if (it->nulls_first) {
    // NULL rows lead: the first non-NULL position in [lo, hi + 1].
    int32_t a = lo, b = hi + 1;
    while (a < b) {
      int32_t mid = a + (b - a) / 2;
      if (key_null(p, mid, base, it))
        a = mid + 1;
      else
        b = mid;
    }
    lo = a;
  } else {
    // NULL rows trail: the last non-NULL position in [lo - 1, hi].
    int32_t a = lo - 1, b = hi;
    while (a < b) {
      int32_t mid = b - (b - a) / 2;
      if (key_null(p, mid, base, it))
        b = mid - 1;
      else
        a = mid;
    }
    hi = b;
  }
}

int32_t get_aes_no(int32_t lo, int32_t hi, const WindPart &p, int32_t base, const ZMVar *bound,
                   const CmpItem *item, bool start, int key_no) {
  return bound_search(lo, hi, p, base, bound, item, start, key_no, true);
}

int32_t get_desc_no(int32_t lo, int32_t hi, const WindPart &p, int32_t base, const ZMVar *bound,
                    const CmpItem *item, bool start, int key_no) {
  return bound_search(lo, hi, p, base, bound, item, start, key_no, false);
}

int wind_cmp_rows(const uint8_t *a, const uint8_t *b, const CmpItem *it, int count, int32_t base) {
  for (; it && count > 0; it = it->next, --count) {
    int32_t col = base + it->col_no;
    const uint8_t *pa, *pb;
    int la, lb;
    bool na = !srow_field(a, col, &pa, &la), nb = !srow_field(b, col, &pb, &lb);
    if (na && nb) continue;
    // NULL placement does not depend on dir: with nulls_first a NULL in a gives -1 for descending
    // keys too. Two NULLs tie above, which makes such rows peers.
    if (na || nb) return (na == (bool)it->nulls_first) ? -1 : 1;
    int c = it->cmp(pa, la, pb, lb);
    if (c) return it->dir > 0 ? c : -c;
  }
  return 0;
}

bool def_compute_wind_range(char *frame, const WindGrp &g, const WindPart &p, const WindFun &f,
                            Window::FunWksp &w, int32_t r) {
  int32_t first = 0, last = p.n - 1;
  if (f.frame_flags & WFR_RANGE)
    range_frame(frame, g, p, f, r, first, last);
  else
    rows_frame(frame, f, p, r, first, last);
  // An empty frame is not extended. Each following row is compared with the old last row, kept in
  // `at`, and the loop stops at the first that is no peer.
  if (f.peer && g.order_num > g.parti_num && last >= first && last >= 0) {
    // The current row's peers belong to the frame of an ordered default.
    int32_t at = last;
    while (last + 1 < p.n && peers(g, p, at, last + 1)) ++last;
  }
  // The result is only returned; w.changed, which def_compute_wind_value tests, is not set here.
  // Positions are relative to the partition, so two partitions can give equal frames, and has_run
  // and live must be clear when a new one starts.
  bool changed = first != w.first || last != w.last;
  w.first = first;
  w.last = last;
  return changed;
}

void def_compute_wind_value(char *frame, const WindGrp &g, const WindPart &p, const WindFun &f,
                            Window::FunWksp &w, int32_t r, ZMVar *res) {
  (void)frame;
  // The ranking kinds build on the previous row's `run`, so rows must be visited in order from 0.
  // Keys 10, 20, 20, 30 give ranks 1, 2, 2, 4 and dense ranks 1, 2, 2, 3.
  bool first_row = !w.has_run || r == 0;
  switch (f.kind) {
    case WF_ROW_NUMBER: w.run = first_row ? 1 : w.run + 1; break;
    case WF_RANK: w.run = first_row ? 1 : peers(g, p, r - 1, r) ? w.run : r + 1; break;
    case WF_DENSE_RANK: w.run = first_row ? 1 : peers(g, p, r - 1, r) ? w.run : w.run + 1; break;
    case WF_NTILE: return set_int(res, ntile_of(r + 1, p.n, f.ntile));
    case WF_LEAD:
    case WF_LAG: {
      // LEAD and LAG ignore the frame: the target position is taken in 64 bits and tested against
      // the partition, and outside it the default value is referenced.
      int64_t at = f.kind == WF_LEAD ? (int64_t)r + f.offset : (int64_t)r - f.offset;
      if (at >= 0 && at < p.n) return load_col(p.rows[at], g.base + f.arg_col, res);
      return ref_val(res, &f.def_val);
    }
    case WF_FIRST_VALUE:
    case WF_LAST_VALUE: {
      if (w.last < w.first) return ref_val(res, &f.def_val);  // NULL: no default for these
      int32_t at = f.kind == WF_FIRST_VALUE ? w.first : w.last;
      return load_col(p.rows[at], g.base + f.arg_col, res);
    }
    default:
      // An unchanged frame keeps the value already in res.
      if (w.changed || !w.has_run) aggr_value(g, p, f, w, res);
      w.has_run = 1;
      return;
  }
  w.has_run = 1;
  set_int(res, w.run);
}
