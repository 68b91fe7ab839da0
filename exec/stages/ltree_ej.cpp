// The hierarchical query stage (see ltree_ej.h).
#include "exec/stages/ltree_ej.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/hash_row.h"
#include "exec/scan.h"
#include "exec/tag_hash.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/key_hash.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int LT_E_CYCLE = 1152;
constexpr int LT_E_DEPTH = 1153;
constexpr int LT_E_REC_LEN = 230;
constexpr uint32_t LT_MIN_BUCKETS = 10;
constexpr uint32_t LT_MAX_BUCKETS = 100000;

// Fixed leading columns of every working row; the cells from FIRST_COL on hold the cols
// expressions. LC_PARENT and LC_SOURCE carry raw row addresses, the other four 32-bit integers.
enum : int { LC_PARENT = 0, LC_LEVEL = 1, LC_ISCYCLE = 2, LC_ISLEAF = 3, LC_SIBLINGS = 4, LC_SOURCE = 5 };

// Makes the given context current for the scope and puts the former one back on exit; with a null
// context nothing changes. The order of the fields matters, since saved is read through t.
struct LtMem {
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  explicit LtMem(MemCtx *m) {
    if (m) t->curr_mem = m;
  }
  ~LtMem() { t->curr_mem = saved; }
};

// Owns an array of value cells and releases them on leaving the scope. At least one cell is
// allocated, so a count of 0 still gives a valid array.
struct LtCells {
  ZMVar *v;
  int n;
  explicit LtCells(int count) : n(count > 0 ? count : 1) {
    v = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)n));
  }
  ~LtCells() {
    for (int i = 0; i < n; ++i) var_release(&v[i]);
    mc_free(mc_owner(v), v);
  }
  LtCells(const LtCells &) = delete;
  LtCells &operator=(const LtCells &) = delete;
};

// Address of a field inside the row image, for overwriting it in place. Only fixed-width columns
// suit this, because the image's length and offsets stay as built.
uint8_t *lt_field_at(uint8_t *row, int col) {
  const uint8_t *d;
  int len;
  srow_field(row, col, &d, &len);
  return const_cast<uint8_t *>(d);
}
void lt_put_int(uint8_t *row, int col, int32_t v) { memcpy(lt_field_at(row, col), &v, sizeof v); }
int32_t lt_get_int(uint8_t *row, int col) {
  int32_t v;
  memcpy(&v, lt_field_at(row, col), sizeof v);
  return v;
}
// The 8-byte address fields: written in place, their NULL flag cleared.
void lt_put_ptr(uint8_t *row, int col, const void *p) {
  memcpy(lt_field_at(row, col), &p, sizeof p);
  // One flag byte is touched, so col must be below 8; the address columns are 0 and 5.
  row[2] &= (uint8_t)~(1u << col);
}
uint8_t *lt_get_ptr(uint8_t *row, int col) {
  uint8_t *p;
  memcpy(&p, lt_field_at(row, col), sizeof p);
  return p;
}

// Equal keys must meet in one bucket, the connect condition deciding among
// them: NUMERIC hashes by value, floats with -0.0 as 0.0, CHAR without its
// trailing blanks, as the serial operator hashes them.
int32_t lt_key_hash(Eval **keys, int n, ZMVar *scratch, char *frame) {
  int32_t h = 0;
  for (int i = 0; i < n; ++i) {
    compute_expr(keys[i], &scratch[i], frame);
    ZMVar *v = var_deref(&scratch[i]);
    // A NULL key leaves the hash as it stands, so such a row still lands in a bucket and the
    // connect condition decides.
    if (var_is_null(v)) continue;
    const char *p = var_ptr(v);
    auto len = (int32_t)var_len(v);
    if (uint8_t kind = key_kind_of(keys[i]->type); kind != KEY_BYTES) {
      // Both "AB" and "AB  " hash as the two bytes of "AB"; trailing zero bytes are dropped too.
      h = hash_key_bytes(h, p, len, kind);
    } else if (keys[i]->type == TID_CHAR) {
      while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) --len;
      h = tag_hash(h, p, len);
    } else {
      h = hash_cell(h, v, false);
    }
  }
  return h;
}

// One row whose children are being placed: its copy, the bucket chain
// position still to look at, the parent-side hash and the children's level.
struct LtLevel {
  uint8_t *copy;
  HashRow *next;
  int32_t hash;
  int32_t level;
};

}  // namespace

LevelTreeEj::LevelTreeEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                         uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe,
                         int key_num, Eval **keys, int out_num, Eval **outs, Eval *filter, Eval **cs, int cn,
                         Eval **pk, Eval **rk, int pn, Eval *connect, Eval *start, Eval *rf, bool nocycle,
                         int src_num)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter),
      col_num(cn),
      pair_num(pn),
      cols(cs),
      start_cond(start),
      prior_keys(pk),
      row_keys(rk),
      connect_cond(connect),
      result_filter(rf),
      no_cycle(nocycle ? 1 : 0) {
  // A single input, number 1, fed by src_num senders; execute drains it with get_srow(1).
  int32_t n = src_num;
  make_inputs(1, &n);
}

void LevelTreeEj::clear(char *frame) { DataEj::clear(frame); }

// Reads the whole input into hashed rows, then walks the tree depth first from each root and sends
// rows only after the last root is finished. Each visit makes a copy of the source row, so a row
// reached under several parents has its own level, flags and parent address. Copies point at each
// other and at the hashed rows, so all of them must stay in place until the sending loop ends.
void LevelTreeEj::execute(char *frame) {
  LtMem mem(owner);
  EjInRows saved;
  ExecThd *ex = exec_thd();
  MemCtx *m = curr_mem();
  if (FIRST_COL + col_num > SROW_MAX_COLS) zm_raise(ERROR, LT_E_REC_LEN);
  XVector<HashRow *> all;
  XVector<uint8_t *> roots;
  LtCells keys(pair_num);
  {
    LtCells cells(FIRST_COL + col_num);
    Record rec{(uint16_t)(FIRST_COL + col_num), cells.v};
    while (const uint8_t *row = get_srow(1)) {
      ex->in_row1 = row;
      ZMVar *c = cells.v;
      for (int f : {LC_PARENT, LC_SOURCE}) {
        var_set_null(&c[f]);
        // The address is zero until a copy fills it in, which is how a root's parent reads as null
        // later.
        c[f].len |= 8;  // eight bytes kept for an address
        c[f].data.u64 = 0;
      }
      var_set_scalar<int32_t>(&c[LC_LEVEL], 0);
      var_set_scalar<int32_t>(&c[LC_ISCYCLE], 0);
      // Every row starts as a leaf and loses the flag when its first child is placed.
      var_set_scalar<int32_t>(&c[LC_ISLEAF], 1);
      var_set_scalar<int32_t>(&c[LC_SIBLINGS], 0);
      for (int i = 0; i < col_num; ++i) compute_expr(cols[i], &c[FIRST_COL + i], frame);
      auto *hr = (HashRow *)make_hash_row(m, &rec);
      uint8_t *img = hrow_srow(hr);
      ex->in_row2 = img;
      // The row-side keys are computed with the new image as in_row2, the prior side with the
      // parent copy as in_row1. Without key pairs every hash is 0, so all rows share one chain and
      // each is tested by the connect condition.
      hrow_set_hash(hr, lt_key_hash(row_keys, pair_num, keys.v, frame));
      all.add(hr);
      if (!start_cond || Scan::cond_passes(start_cond, frame)) roots.add(img);
    }
  }
  // One bucket per row within the bounds: 3 rows get 10 buckets, 250000 rows get 100000.
  uint32_t nb = (uint32_t)std::clamp<uint32_t>(all.count(), LT_MIN_BUCKETS, LT_MAX_BUCKETS);
  auto **buckets = (HashRow **)mc_alloc0(m, (uint32_t)(sizeof(HashRow *) * nb));
  // Inserted from the last, so a chain lists its rows in arrival order:
  // siblings come as the serial plan gives them.
  for (uint32_t i = all.count(); i-- > 0;) {
    HashRow *r = all[i];
    HashRow *&head = buckets[hash_bucket(hrow_hash(r), nb)];
    hrow_set_next(r, head);
    head = r;
  }

  XVector<uint8_t *> out;
  // Copies enter out as they are made, so out lists each parent before its children, depth first.
  // A root passes a null parent and keeps the empty LC_PARENT of its source.
  auto copy_of = [&](uint8_t *src, int32_t level, uint8_t *parent) {
    int len = srow_len(src);
    auto *c = (uint8_t *)mc_alloc(m, (uint32_t)len);
    memcpy(c, src, (size_t)len);
    lt_put_int(c, LC_LEVEL, level);
    if (parent) lt_put_ptr(c, LC_PARENT, parent);
    lt_put_ptr(c, LC_SOURCE, src);
    out.add(c);
    return c;
  };
  std::vector<LtLevel> stack;
  auto open = [&](uint8_t *copy, int32_t level) {
    ex->in_row1 = copy;
    int32_t h = lt_key_hash(prior_keys, pair_num, keys.v, frame);
    stack.push_back(LtLevel{copy, buckets[hash_bucket(h, nb)], h, level});
  };
  for (uint32_t k = 0; k < roots.count(); ++k) {
    open(copy_of(roots[k], 1, nullptr), 2);
    while (!stack.empty()) {
      LtLevel &lv = stack.back();
      uint8_t *placed = nullptr;
      while (HashRow *r = lv.next) {
        // Advanced before any test, so that the search resumes behind this row once the subtree of
        // a placed child is done.
        lv.next = hrow_next(r);
        if (hrow_hash(r) != lv.hash) continue;
        uint8_t *img = hrow_srow(r);
        // The condition sees the level the row would take.
        lt_put_int(img, LC_LEVEL, lv.level);
        // Set again for each candidate, because opening a child left in_row1 at the child's copy.
        ex->in_row1 = lv.copy;
        ex->in_row2 = img;
        if (!Scan::cond_passes(connect_cond, frame)) continue;
        bool cycle = false;
        // Climbs from the parent copy to the root, comparing source addresses. Two separate input
        // rows with equal values are therefore no cycle.
        for (uint8_t *a = lv.copy; a && !cycle; a = lt_get_ptr(a, LC_PARENT)) cycle = lt_get_ptr(a, LC_SOURCE) == img;
        if (cycle) {
          if (!no_cycle) zm_raise(ERROR, LT_E_CYCLE);
          // The mark goes on the parent, whose child would close the loop; the child is not
          // placed, and the parent stays a leaf unless another child is.
          lt_put_int(lv.copy, LC_ISCYCLE, 1);
          continue;
        }
        if (lv.level > MAX_LEVEL) zm_raise(ERROR, LT_E_DEPTH);
        lt_put_int(lv.copy, LC_ISLEAF, 0);
        placed = copy_of(img, lv.level, lv.copy);
        break;
      }
      if (!placed) {
        stack.pop_back();
        continue;
      }
      // Taken before open, whose push_back may move the stack's storage and leave lv dangling.
      int32_t next_level = lv.level + 1;
      open(placed, next_level);
    }
  }
  // Runs of equal LEVEL in output order, numbered across roots.
  int32_t run = 0, prev = 0;
  for (uint32_t i = 0; i < out.count(); ++i) {
    int32_t l = lt_get_int(out[i], LC_LEVEL);
    // Levels 1, 2, 2, 3, 2 get runs 1, 2, 2, 3, 4. Two neighbouring roots without children share
    // one run.
    if (l != prev) ++run;
    lt_put_int(out[i], LC_SIBLINGS, run);
    prev = l;
  }
  int emitted = 0;
  for (uint32_t i = 0; i < out.count(); ++i) {
    uint8_t *c = out[i];
    ex->in_row2 = c;
    ex->in_row1 = lt_get_ptr(c, LC_PARENT);
    // Filtering comes after the tree is complete, so a dropped row keeps its descendants in the
    // result and its place in the run numbers.
    if (result_filter && !Scan::cond_passes(result_filter, frame)) continue;
    for (int j = 0; j < out_num; ++j) compute_expr(outs[j], &out_cells[j], frame);
    const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
    ex->in_row1 = ex->in_row2 = img;
    eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
    ++emitted;
  }
  for (int j = 0; j < out_num; ++j) var_release(&out_cells[j]);
  end_eject();
  debug_sent("execute", emitted);
}
