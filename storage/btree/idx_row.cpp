// Building the index row image BtLRow (make_bt_irow) from a Record or a
// stored heap Row, in two passes over the key columns: the length, then the
// offsets and bytes into one allocation. See idx_row.h.
#include "storage/btree/idx_row.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/door_fn.h"
#include "storage/heap/row_compress.h"
#include "storage/heap/row_image.h"

namespace {

DoorFn<void (*)(void *, ZMVar *, Record *, const uint8_t *)> eval_fn;

struct Col {
  const uint8_t *p = nullptr;  // null: NULL
  int len = 0;
};

// The scratch cells of the expression columns, taken from the current
// memory context on the first expression column and emptied and returned
// on every way out.
class Scratch {
 public:
  explicit Scratch(int n) : n_(n) {}
  ~Scratch() {
    if (!cells_) return;
    for (int i = 0; i < n_; ++i) var_release(&cells_[i]);
    mc_free(mc_owner(cells_), cells_);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ZMVar *cell(int i) {
    if (!cells_) cells_ = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(n_ * sizeof(ZMVar)));
    return &cells_[i];
  }

 private:
  int n_;
  ZMVar *cells_ = nullptr;
};

Col cell_col(const ZMVar *v) {
  if (var_is_null(v)) return {};
  // An object's cell holds a pointer, not the value's bytes.
  if (v->len & VF_OBJECT) zm_raise(ERROR, ERR_NO_SUPPORT);
  return {(const uint8_t *)var_ptr(v), (int)var_len(v)};
}

// Where a key column's value comes from: a Record or an uncompressed SRow.
struct Source {
  Record *rec = nullptr;
  const uint8_t *srow = nullptr;
  const uint8_t *row_flags = nullptr;

  Col plain(int col_no) const {
    if (rec) {
      if (col_no < 0 || col_no >= rec->col_num) return {};
      return cell_col(var_deref(&rec->vals[col_no]));
    }
    if (col_no < 0 || col_no >= srow_col_num(srow)) return {};
    Col c;
    if (!srow_field(srow, col_no, &c.p, &c.len)) return {};
    return c;
  }
};

uint8_t *build(const IdxRowDef *idx, const Source &src, int64_t row_pos, MemCtx *ctx) {
  int n = idx->field_num;
  Scratch scratch(n);
  // Length pass; expression values are computed once, into the scratch.
  int total = 10 + 2 * n;
  for (int i = 0; i < n; ++i) {
    const IdxKeyCol &kc = idx->cols[i];
    Col c;
    if (!kc.expr) {
      c = src.plain(kc.col_no);
      if (i == 0 && !c.p) return nullptr;
    } else {
      auto fn = eval_fn.get();
      if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
      ZMVar *cell = scratch.cell(i);
      fn(kc.expr, cell, src.rec, src.rec ? nullptr : src.row_flags);
      c = cell_col(cell);
    }
    total += c.len;
  }
  if (total > IDX_ROW_MAX_LEN) zm_raise(ERROR, ERR_IDX_DATA);
  auto *img = (uint8_t *)mc_alloc0(ctx, (uint32_t)total);
  memcpy(img, &row_pos, 8);
  int16_t l16 = (int16_t)total;
  memcpy(img + 8, &l16, 2);
  // Fill pass.
  int r = 10 + 2 * n;
  for (int i = 0; i < n; ++i) {
    const IdxKeyCol &kc = idx->cols[i];
    Col c = kc.expr ? cell_col(scratch.cell(i)) : src.plain(kc.col_no);
    int16_t off = (int16_t)(c.p ? r : -r);
    memcpy(img + 10 + 2 * i, &off, 2);
    if (c.p && c.len > 0) {
      memcpy(img + r, c.p, (size_t)c.len);
      r += c.len;
    }
  }
  return img;
}

// An uncompressed copy of a compressed stored row, released on every way out.
struct Expanded {
  ZMVar v{};
  ~Expanded() { var_release(&v); }
};

}  // namespace

void set_idx_expr_if(const IdxExprIf &eif) { eval_fn = eif.eval; }

uint8_t *make_bt_irow(const IdxRowDef *idx, Record *rec, int64_t row_pos, MemCtx *ctx) {
  Source src;
  src.rec = rec;
  return build(idx, src, row_pos, ctx);
}

uint8_t *make_bt_irow(const IdxRowDef *idx, Row *row, int64_t row_pos, MemCtx *ctx) {
  Source src;
  src.srow = row_srow(row);
  Expanded ex;
  if (src.srow[0] & SR_COMPRESSED) {
    if (row_decompress(row, &ex.v) < 0) zm_raise(ERROR, ERR_TUP_DATA);
    src.srow = (const uint8_t *)var_ptr(&ex.v) + ROW_HEAD_LEN;
  }
  // Expression columns read the expanded row too.
  src.row_flags = src.srow;
  return build(idx, src, row_pos, ctx);
}

IdxExprIf idx_expr_if_now() {
  IdxExprIf s{};
  s.eval = eval_fn.get();
  return s;
}
