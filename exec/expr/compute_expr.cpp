// compute_expr: the evaluator's dispatch over the Eval kinds
// (compute_expr.h). Each case writes its result into `res` by the rules of
// that header; operands are evaluated into temporaries on this stack and
// released right after use.
#include "exec/expr/compute_expr.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/sub_lk.h"
#include "exec/scan.h"
#include "exec/scan/tab_count.h"
#include "exec/tag_hash.h"
#include "storage/btree/btlet.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/str_type.h"
#include "types/var_strconv.h"

namespace {

// A cast with its own date-time format converts under it; the thread's
// format is put back on every way out.
class CastFmt {
 public:
  // A null `fmt` or a missing thread leaves `on_` false, so the destructor restores nothing.
  // Otherwise the thread's whole format buffer is saved before `fmt` is written over it, cut to
  // the buffer's size if longer.
  explicit CastFmt(const char *fmt) {
    if (!fmt || !curr_thd) return;
    memcpy(saved_, curr_thd->dt_fmt, sizeof saved_);
    strncpy(curr_thd->dt_fmt, fmt, sizeof curr_thd->dt_fmt - 1);
    // strncpy writes no terminator when `fmt` fills the space it is given, so the last byte is set
    // by hand.
    curr_thd->dt_fmt[sizeof curr_thd->dt_fmt - 1] = 0;
    on_ = true;
  }
  ~CastFmt() {
    if (on_) memcpy(curr_thd->dt_fmt, saved_, sizeof saved_);
  }
  CastFmt(const CastFmt &) = delete;
  CastFmt &operator=(const CastFmt &) = delete;

 private:
  char saved_[sizeof(((Thd *)nullptr)->dt_fmt)] = {};
  bool on_ = false;
};

// --- Result writers --------------------------------------------------------

inline void set_null(ZMVar *res) { var_set_null(res); }

// Bytes that stay where they are (a row image, a constant, a record).
inline void set_bytes(ZMVar *res, const void *p, uint32_t n) {
  // The limit is the size of the data word: 8 bytes are copied into the cell, 9 are referenced. A
  // referenced value is valid only while `p` is, so a caller whose bytes live in a temporary must
  // copy them instead, as eval_row_member does.
  if (n > 8) {
    res->data.ptr = const_cast<void *>(p);
    res->len = VF_NOT_NULL | VF_OUT_OF_LINE | n;
  } else {
    // Clears the whole word first, so that the bytes past a short value are zero and not left over
    // from the cell's previous value.
    res->data.u64 = 0;
    if (n) memcpy(res->data.b, p, n);
    res->len = VF_NOT_NULL | n;
  }
  // The bit may still be set from the value the cell held before; left on, it would claim
  // ownership of bytes the cell only refers to.
  res->cap &= ~CF_OWNS_OBJECT;
}

// A reference to another cell's value: the result owns nothing of it.
inline void set_copy(ZMVar *res, const ZMVar *src) {
  // Copying a cell onto itself must change nothing: going on would clear the owns-object bit of a
  // cell that may really own its object.
  if (res == src) return;
  res->len = src->len;
  res->data = src->data;
  res->cap &= ~CF_OWNS_OBJECT;
}

// Truth of a cell inside the evaluator: 1, 0 or -1; NULL is UNKNOWN.
inline int truth(const ZMVar *v) {
  // The byte is read as signed, so UNKNOWN stored as 0xFF comes back as -1. A cleared not-NULL
  // flag gives the same answer, which lets AND, OR and NOT treat both forms alike.
  if (var_is_null(v)) return -1;
  int8_t b = (int8_t)v->data.b[0];
  return b > 0 ? 1 : (b == 0 ? 0 : -1);
}

// Takes the values truth() returns. A negative `t` is stored as UNKNOWN, not as NULL; compute_expr
// turns it into NULL at the outermost node.
inline void set_truth(ZMVar *res, int t) {
  if (t < 0)
    var_set_unknown(res);
  else
    var_set_bool(res, t);
}

// The not-NULL rule under empty_str_as_null: a zero-length value is NULL.
inline bool is_null_value(const ZMVar *v) {
  if (var_is_null(v)) return true;
  // Only IS NULL and NOT NULL go through this test. NVL and the other kinds look at the not-NULL
  // flag alone, so with the setting on an empty string is NULL to IS NULL but still counts as a
  // value for NVL.
  return var_len(v) == 0 && empty_str_as_null.load(std::memory_order_relaxed);
}

// A scratch cell released at the end of its scope. The overloaded `&` yields the inner cell, so
// `&t` can be handed straight to eval(); a value meant to outlive the scope has to be moved out or
// copied first.
struct Tmp {
  ZMVar v{};
  ~Tmp() { var_release(&v); }
  ZMVar *operator&() { return &v; }
};

// Trailing spaces and zero bytes of CHAR; trailing zero bytes of NUMERIC
// while the value keeps more than 2 bytes.
inline uint32_t char_trim(const uint8_t *p, uint32_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  // "ab" followed by two spaces and a zero byte gives 2; a value of nothing but padding gives 0,
  // which stays an empty value and does not become NULL.
  return n;
}
inline uint32_t num_trim(const uint8_t *p, uint32_t n) {
  while (n > 2 && p[n - 1] == 0) --n;
  return n;
}

// Ids of 0 and below have no character set; set_col_bytes then finds a null pointer and passes the
// bytes on unconverted.
inline const CharSet *cs_of(int32_t id) { return id > 0 ? charset_by_index((uint32_t)id) : nullptr; }

// Column bytes of type `type` as read from a stored image, with the
// trimming and character-set rules of column references.
void set_col_bytes(ZMVar *res, int32_t type, const uint8_t *p, uint32_t n, int32_t db_cs,
                   int32_t sess_cs) {
  if (type == TID_CHAR) {
    // Trimming comes before conversion, so the padding is never converted, and a value that trims
    // to nothing skips the conversion altogether.
    n = char_trim(p, n);
    if (n >= 1 && db_cs != sess_cs) {
      const CharSet *from = cs_of(db_cs), *to = cs_of(sess_cs);
      if (from && to && from != to) return strconv(from, to, (const char *)p, (int)n, res);
    }
    return set_bytes(res, p, n);
  }
  if (type == TID_NUM) return set_bytes(res, p, num_trim(p, n));
  // The fourth byte is overwritten below, hence the minimum length of 4. The copy is needed
  // because `p` points into the stored image, which must not be changed.
  if (type == TID_CLOB && db_cs != sess_cs && n >= 4) {
    // A locator copied so that its fourth byte names the stored text's
    // character set for the reader.
    auto *b = (uint8_t *)mc_alloc(curr_mem(), n);
    memcpy(b, p, n);
    b[3] = (uint8_t)db_cs;
    res->data.ptr = b;
    // The out-of-line flag is set whatever the length, since the data word holds a pointer here
    // even for a value of 4 to 8 bytes. The copy belongs to the current memory context, not to the
    // cell.
    res->len = VF_NOT_NULL | VF_OUT_OF_LINE | n;
    res->cap &= ~CF_OWNS_OBJECT;
    return;
  }
  set_bytes(res, p, n);
}

// Declared ahead because the helpers below recurse into it. Nested operands must go through eval
// and not compute_expr: only eval keeps UNKNOWN as byte -1, apart from NULL.
void eval(Eval *n, ZMVar *res, char *frame);

void eval_field(EvField *n, ZMVar *res, char *frame) {
  ExecThd *ex = exec_thd();
  // Negative numbers are pseudo columns and have to be handled before any row lookup, which would
  // use them as an index.
  if (n->col_no < 0) {
    switch (n->col_no) {
      case COL_ROWID: {
        char *b = var_reserve(res, 16);
        // The ROWID is 16 bytes, the row position followed by the record id. It is built in the
        // result's own buffer, so it does not depend on the row staying in place.
        memcpy(b, &ex->row_pos, 8);
        memcpy(b + 8, &ex->rec_id, 8);
        var_set_buf_len(res, 16);
        return;
      }
      case COL_ROWVER: return var_set_scalar<uint64_t>(res, ex->row_ver);
      case COL_ROWPOS: return var_set_scalar<uint64_t>(res, ex->row_pos);
      case COL_TRANID: {
        Thd *thd = curr_thd;
        TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
        return var_set_scalar<uint64_t>(res, t ? t->tid : 0);
      }
      default: return set_null(res);  // ISDEL: the synchronisation scans' isdel
    }
  }
  // A stored row image takes precedence. Only without one are the record cells used, the current
  // record first and then the NEW record.
  if (const uint8_t *row = ex->cur_row) {
    if (n->col_no >= srow_col_num(row)) {
      // A row stored before the column was added: the column's default.
      set_null(res);
      // NULL is written first, so a column without a default ends up NULL. The default is an
      // ordinary expression, evaluated in the same frame.
      if (n->def) eval(n->def, res, frame);
      return;
    }
    if (srow_is_null(row, n->col_no)) return set_null(res);
    return set_col_bytes(res, n->type, get_nth_field(row, n->col_no),
                         (uint32_t)nth_field_len(row, n->col_no), n->db_cs, n->sess_cs);
  }
  Record *rec = ex->cur_rec ? ex->cur_rec : ex->new_rec;
  if (!rec || n->col_no >= rec->col_num) return set_null(res);
  set_copy(res, &rec->vals[n->col_no]);
}

void eval_key_col(EvKeyCol *n, ZMVar *res) {
  const uint8_t *k = exec_thd()->idx_key;
  if (!k) return set_null(res);
  int len = 0;
  const uint8_t *p = bt_key_col(bt_leaf_key(k), n->key_idx, n->key_num, &len);
  if (n->type == TID_CHAR) {
    // A CHAR key column with no bytes is an empty string, while for the other types below a
    // missing or zero-length column is NULL.
    if (!p) return set_bytes(res, "", 0);
    return set_col_bytes(res, TID_CHAR, p, (uint32_t)len, n->db_cs, n->sess_cs);
  }
  if (!p || len == 0) return set_null(res);
  set_bytes(res, p, (uint32_t)len);
}

void eval_trig_col(EvTrigCol *n, ZMVar *res) {
  ExecThd *ex = exec_thd();
  Record *rec = n->kind == EV_NEW_COL ? ex->new_rec : ex->old_rec;
  if (!rec || n->col_no < 0 || n->col_no >= rec->col_num) return set_null(res);
  set_copy(res, &rec->vals[n->col_no]);
}

// Rows of the level-tree operator start with the address of their parent
// row (null at a root).
inline const uint8_t *ltree_parent(const uint8_t *row) {
  const uint8_t *parent;
  const uint8_t *data = row + srow_head_len(row);
  // The address is copied out bytewise because the row's data area need not be aligned for a
  // pointer.
  memcpy(&parent, data, sizeof parent);
  return parent;
}

// Builds the path from the current row up to the root, putting each ancestor in front. With
// separator "/" and a row C under B under root A, `acc` goes from "/C" to "/B/C" to "/A/B/C".
void eval_connect_path(EvConnectPath *n, ZMVar *res) {
  const uint8_t *row = exec_thd()->in_row2;
  if (!row) return set_null(res);
  // res = sep || col(row); then for each ancestor: (sep || col(anc)) || res.
  ZMVar args[2]{};
  ZMVar acc{};
  set_copy(&args[0], &n->sep);
  load_nth_field(row, n->col_no, &args[1]);
  str_link(args, &acc);
  for (const uint8_t *a = ltree_parent(row); a; a = ltree_parent(a)) {
    ZMVar part{};
    ZMVar pa[2]{};
    set_copy(&pa[0], &n->sep);
    load_nth_field(a, n->col_no, &pa[1]);
    str_link(pa, &part);
    ZMVar la[2]{};
    // `la` holds plain cell copies that share the buffers of `part` and `acc`. They are therefore
    // released through the originals only, and not before str_link has built `next` from them.
    la[0] = part;
    la[1] = acc;
    ZMVar next{};
    str_link(la, &next);
    var_release(&part);
    var_release(&acc);
    acc = next;
  }
  // The result's old value is released before the whole cell is overwritten; after that `acc` must
  // not be released, as its contents now belong to `res`.
  var_release(res);
  *res = acc;
}

void eval_scan_data(EvScanData *n, ZMVar *res, char *frame) {
  ScanHead *h = n->scan->head(frame);
  if (h->null_row || !h->cells) return set_null(res);
  set_copy(res, &h->cells[n->col]);
}

void eval_row_img_col(EvRowImgCol *n, ZMVar *res) {
  ExecThd *ex = exec_thd();
  // Source 1 and 2 pick the two operator input rows; any other number means the current row.
  const uint8_t *row = n->src == 1 ? ex->in_row1 : n->src == 2 ? ex->in_row2 : ex->cur_row;
  if (!row) return set_null(res);
  load_nth_field(row, n->col_no, res);
  res->cap &= ~CF_OWNS_OBJECT;
}

void eval_funcall(EvFuncall *n, ZMVar *res, char *frame) {
  if (n->is_user) {
    if (!exec_doors().user_func) exec_door_closed();
    return exec_doors().user_func(n, frame, res);
  }
  ZMVar small[4]{};
  // Up to 4 arguments sit on the stack, more go to the current memory context. Both arrays start
  // zeroed, because the release below walks all `argc` cells.
  ZMVar *args = n->argc <= 4 ? small
                             : (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * n->argc));
  struct Release {
    ZMVar *a;
    int32_t k;
    ZMVar *small;
    ~Release() {
      for (int32_t i = 0; i < k; ++i) var_release(&a[i]);
      if (a != small) mc_free(mc_owner(a), a);
    }
  } rel{args, n->argc, small};
  // Arguments are evaluated left to right and NULLs are passed on as they are, so the method
  // itself decides what a NULL argument means.
  for (int32_t i = 0; i < n->argc; ++i) eval(n->args[i], &args[i], frame);
  ((const Method *)n->func)->func(args, res);
}

// Operands are packed without gaps: absent ones are skipped, so an operator with only a right
// operand finds it in cells[0]. `k` counts the cells in use and is shared by pointer, so the
// release sees its final value.
void eval_oper(EvOper *n, ZMVar *res, char *frame) {
  ZMVar cells[3]{};
  int k = 0;
  struct Release {
    ZMVar *c;
    int *k;
    ~Release() {
      for (int i = 0; i < *k; ++i) var_release(&c[i]);
    }
  } rel{cells, &k};
  for (Eval *o : {n->left, n->right, n->third})
    if (o) eval(o, &cells[k++], frame);
  n->func(cells, res);
}

// 909/910: the chosen value moves into the result as a reference.
void eval_minmax2(EvMinMax2 *n, ZMVar *res, char *frame) {
  Tmp a, b;
  eval(n->first, &a, frame);
  eval(n->second, &b, frame);
  int c = n->cmp(var_ptr(&a.v), (int)var_len(&a.v), var_ptr(&b.v), (int)var_len(&b.v));
  // Equal values pick the second operand for both kinds: a comparison of 0 fails `c >= 1` as well
  // as `c < 0`.
  bool first = n->kind == EV_MAX2 ? c >= 1 : c < 0;
  ZMVar *pick = first ? &a.v : &b.v;
  var_release(res);
  var_move(res, pick);
  res->cap &= ~CF_OWNS_OBJECT;
}

void eval_least_greatest(EvLeastGreatest *n, ZMVar *res, char *frame) {
  if (n->argc <= 0) return set_null(res);
  // The best value so far is kept in `res` itself. The tests below are strict, so among equal
  // arguments the earliest stays: GREATEST(3, 7, 5) replaces 3 by 7 and then leaves 7 alone.
  eval(n->args[0], res, frame);
  for (int32_t i = 1; i < n->argc; ++i) {
    Tmp t;
    eval(n->args[i], &t, frame);
    int c = n->cmp(var_ptr(&t.v), (int)var_len(&t.v), var_ptr(res), (int)var_len(res));
    if (n->kind == EV_LEAST ? c < 0 : c > 0) {
      var_release(res);
      var_move(res, &t.v);
    }
  }
}

void eval_row_member(EvMember *n, ZMVar *res, char *frame) {
  Tmp row;
  eval(n->obj, &row, frame);
  if (var_is_null(&row.v)) return set_null(res);
  const auto *img = (const uint8_t *)var_ptr(&row.v);
  int cols = srow_col_num(img);
  if (n->field < 0 || n->field >= cols || srow_is_null(img, n->field)) return set_null(res);
  // The row lives in the temporary: the field is copied, not referenced.
  SetData(res, get_nth_field(img, n->field), (uint32_t)nth_field_len(img, n->field));
}

void eval_case(EvCase *n, ZMVar *res, char *frame) {
  for (EvWhen *w = n->when; w; w = w->next) {
    Tmp c;
    eval(w->cond, &c, frame);
    // Only TRUE selects a branch; FALSE, UNKNOWN (-1) and NULL all go on to the next one. Results
    // of branches not chosen are not evaluated, so they cannot raise errors.
    if (!var_is_null(&c.v) && c.v.data.b[0] == 1) return eval(w->result, res, frame);
  }
  if (n->els) return eval(n->els, res, frame);
  set_null(res);
}

// With `third` set, a non-NULL tested value selects `third` and its own value is dropped; without
// it the tested value is the result. `repl` is evaluated only when the tested value is NULL.
void eval_nvl(EvNvl *n, ZMVar *res, char *frame) {
  Tmp t;
  eval(n->tested, &t, frame);
  if (!var_is_null(&t.v)) {
    if (n->third) return eval(n->third, res, frame);
    var_release(res);
    var_move(res, &t.v);
    return;
  }
  eval(n->repl, res, frame);
}

// IN list of constants: one bucket by the operand's hash. NULL rules:
// a NULL operand, or no match in a list holding NULL, is UNKNOWN.
void eval_in(EvIn *n, ZMVar *res, char *frame) {
  Tmp t;
  eval(n->arg, &t, frame);
  if (var_is_null(&t.v)) return set_truth(res, -1);
  const char *p = var_ptr(&t.v);
  int len = (int)var_len(&t.v);
  // The cast to unsigned keeps the index in range for negative hashes: -1 with 7 buckets gives
  // 4294967295 % 7 = 3, where a signed remainder would be -1.
  uint32_t b = (uint32_t)in_list_hash(n, p, len) % n->bucket_num;
  // Different values can share a bucket, so the compare function decides on a match, not the hash.
  for (EvInCell *c = n->buckets[b]; c; c = c->next)
    if (n->cmp(p, len, var_ptr(&c->val), (int)var_len(&c->val)) == 0)
      return set_truth(res, n->not_in ? 0 : 1);
  // Reached only without a match, so a NULL in the list does not hide a real hit: 3 IN (3, NULL)
  // is TRUE, while both 5 IN (3, NULL) and 5 NOT IN (3, NULL) are UNKNOWN.
  if (n->has_null) return set_truth(res, -1);
  set_truth(res, n->not_in ? 1 : 0);
}

void eval(Eval *n, ZMVar *res, char *frame) {
  ExecThd *ex;
  switch (n->kind) {
    case EV_SUBLK_ROW_COL: {
      auto *s = (EvSubLkRowCol *)n;
      const uint8_t *row = exec_thd()->sublk_row;
      if (!row || s->pos >= srow_col_num(row) || s->pos < 0 || srow_is_null(row, s->pos))
        return set_null(res);
      // Only CHAR and NUMERIC keep their type, for the trimming; the rest pass as plain bytes.
      // Equal character-set ids of 0 rule out any conversion here.
      return set_col_bytes(res, n->type == TID_CHAR || n->type == TID_NUM ? n->type : 0,
                           get_nth_field(row, s->pos), (uint32_t)nth_field_len(row, s->pos), 0, 0);
    }
    case EV_FIELD: return eval_field((EvField *)n, res, frame);
    case EV_KEY_COL: return eval_key_col((EvKeyCol *)n, res);
    case EV_NEW_COL:
    case EV_OLD_COL: return eval_trig_col((EvTrigCol *)n, res);
    case EV_PRIOR_COL:
    case EV_LTREE_COL: {
      ex = exec_thd();
      const uint8_t *row = n->kind == EV_PRIOR_COL ? ex->in_row1 : ex->in_row2;
      if (!row) return set_null(res);
      return load_nth_field(row, ((EvTreeCol *)n)->col_no, res);
    }
    case EV_CONNECT_ROOT: {
      const uint8_t *row = exec_thd()->in_row2;
      if (!row) return set_null(res);
      // Climbs until a row has no parent. For a row that is itself a root the loop does not run,
      // and its own column is the result.
      for (const uint8_t *p = ltree_parent(row); p; p = ltree_parent(p)) row = p;
      return load_nth_field(row, ((EvTreeCol *)n)->col_no, res);
    }
    case EV_CONNECT_PATH: return eval_connect_path((EvConnectPath *)n, res);
    case EV_SCAN_DATA: return eval_scan_data((EvScanData *)n, res, frame);
    case EV_ROW_IMG_COL: return eval_row_img_col((EvRowImgCol *)n, res);
    case EV_CURSOR_COL:
      if (!exec_doors().cursor_col) exec_door_closed();
      return exec_doors().cursor_col((EvCursorCol *)n, res);
    case EV_FUNCALL: return eval_funcall((EvFuncall *)n, res, frame);
    case EV_CONSTRUCTOR:
      if (!exec_doors().construct) exec_door_closed();
      return exec_doors().construct((EvConstructor *)n, frame, res);
    case EV_CAST: {
      auto *c = (EvCast *)n;
      Tmp t;
      eval(c->arg, &t, frame);
      // Set up after the operand has been evaluated, so that only this conversion runs under the
      // cast's format and casts nested in the operand keep the thread's or their own.
      CastFmt f(c->fmt);
      if (!convert_data(&t.v, c->src_type, res, c->tgt_type, c->tgt_word)) {
        const TType *s = get_type_by_id(c->src_type), *d = get_type_by_id(c->tgt_type);
        zm_raise(ERROR, ERR_TYPE_CONVER, s ? s->name : "?", d ? d->name : "?");
      }
      return;
    }
    case EV_OPER: return eval_oper((EvOper *)n, res, frame);
    case EV_IS_NULL:
    case EV_NOT_NULL: {
      Tmp t;
      eval(((EvUnary *)n)->arg, &t, frame);
      bool null = is_null_value(&t.v);
      // The comparison covers both kinds: IS NULL of a NULL is true == true, NOT NULL of a value
      // is false == false, and each gives 1.
      return set_truth(res, (n->kind == EV_IS_NULL) == null ? 1 : 0);
    }
    case EV_AND: {
      auto *b = (EvBool2 *)n;
      Tmp l;
      eval(b->left, &l, frame);
      int tl = truth(&l.v);
      // Only FALSE settles AND early. After an UNKNOWN left side the right one must still be
      // evaluated, since UNKNOWN AND FALSE is FALSE, while UNKNOWN AND TRUE stays UNKNOWN.
      if (tl == 0) return set_truth(res, 0);
      Tmp r;
      eval(b->right, &r, frame);
      int tr = truth(&r.v);
      if (tr == 0) return set_truth(res, 0);
      return set_truth(res, tl < 1 || tr < 1 ? -1 : 1);
    }
    case EV_OR: {
      auto *b = (EvBool2 *)n;
      Tmp l;
      eval(b->left, &l, frame);
      int tl = truth(&l.v);
      // The mirror image of AND: TRUE alone settles it, and an UNKNOWN left side still needs the
      // right one, because UNKNOWN OR TRUE is TRUE.
      if (tl > 0) return set_truth(res, 1);
      Tmp r;
      eval(b->right, &r, frame);
      int tr = truth(&r.v);
      if (tr > 0) return set_truth(res, 1);
      return set_truth(res, tl == 0 && tr == 0 ? 0 : -1);
    }
    case EV_NOT: {
      Tmp t;
      eval(((EvUnary *)n)->arg, &t, frame);
      int v = truth(&t.v);
      // UNKNOWN is tested first, as `!v` would turn -1 into 0 and make NOT UNKNOWN come out FALSE.
      return set_truth(res, v < 0 ? -1 : !v);
    }
    case EV_MAX2:
    case EV_MIN2: return eval_minmax2((EvMinMax2 *)n, res, frame);
    case EV_LEAST:
    case EV_GREATEST: return eval_least_greatest((EvLeastGreatest *)n, res, frame);
    case EV_ROW_MEMBER: return eval_row_member((EvMember *)n, res, frame);
    case EV_REC_MEMBER:
    case EV_CUR_MEMBER: {
      auto *m = (EvMember *)n;
      ZMVar o{};
      eval(m->obj, &o, frame);
      if (var_is_null(&o)) {
        var_release(&o);
        return set_null(res);
      }
      // The door takes the operand's value; what it refers to lives as long
      // as the operand's source (record, object).
      if (n->kind == EV_REC_MEMBER) {
        if (!exec_doors().rec_member) exec_door_closed();
        exec_doors().rec_member(m, &o, res);
      } else {
        if (!exec_doors().cur_member) exec_door_closed();
        exec_doors().cur_member(m, &o, frame, res);
      }
      return;
    }
    case EV_TAB_MEMBER:
    case EV_ITAB_MEMBER:
    case EV_VARRAY_MEMBER:
    case EV_CVARRAY_MEMBER: {
      auto *e = (EvElem *)n;
      Tmp c, i;
      eval(e->coll, &c, frame);
      eval(e->idx, &i, frame);
      // Collection and index are both evaluated before this test, so the index expression runs
      // even when the collection is NULL.
      if (var_is_null(&c.v) || var_is_null(&i.v)) return set_null(res);
      if (!exec_doors().coll_member) exec_door_closed();
      return exec_doors().coll_member(e, &c.v, &i.v, res);
    }
    case EV_ROWNUM: {
      Scan *s = ((EvRownum *)n)->scan;
      if (!s) return set_null(res);
      return var_set_scalar<int32_t>(res, (int32_t)s->head(frame)->rows);
    }
    case EV_STAGE_ROWNUM: {
      DataEj *st = ((EvStageRownum *)n)->stage;
      if (!st) return set_null(res);
      if (!exec_doors().stage_rows) exec_door_closed();
      return var_set_scalar<int32_t>(res, exec_doors().stage_rows(st));
    }
    case EV_SUBLINK: return sublk_eval(((EvSubLink *)n)->link, frame, res);
    case EV_SUBLINK_COL: {
      auto *s = (EvSubLinkCol *)n;
      const uint8_t *row = sublk_row(s->link, frame);
      if (!row) return set_null(res);
      return load_nth_field(row, s->col, res);
    }
    case EV_CASE: return eval_case((EvCase *)n, res, frame);
    case EV_NVL: return eval_nvl((EvNvl *)n, res, frame);
    case EV_CONST: {
      auto *c = (EvConst *)n;
      if (var_is_null(&c->val)) return set_null(res);
      // The result refers to the constant inside the shared node, so whoever receives it must not
      // write through the pointer.
      return set_copy(res, &c->val);
    }
    case EV_COUNT_STAR: {
      auto *c = (EvCountStar *)n;
      return var_set_scalar<int64_t>(res, tab_count_star(c->db_id, c->tab_id, true));
    }
    case EV_PARAM: return get_param_data((EvParam *)n, res);
    case EV_IN: return eval_in((EvIn *)n, res, frame);
    case EV_VIN: return compute_expr_vin((EvVIn *)n, res, frame);
    case EV_GROUPING:
    case EV_GROUPING_ID: {
      auto *g = (EvGrouping *)n;
      if (!g->arg) return var_set_scalar<int32_t>(res, 0);
      Tmp t;
      eval(g->arg, &t, frame);
      // A NULL set column counts as no bits set, which makes both GROUPING and GROUPING_ID give 0.
      uint32_t bits = var_is_null(&t.v) ? 0 : var_get<uint32_t>(&t.v);
      if (n->kind == EV_GROUPING) return var_set_scalar<int32_t>(res, (bits & g->mask) ? 1 : 0);
      if (g->arg_bits) {
        uint32_t id = 0;
        // Bits are gathered in argument order, the first ending up highest. With arg_bits {4, 1}
        // and bits = 4, `id` becomes 1 after the first argument and binary 10, so 2, after the
        // second.
        for (int32_t i = 0; i < g->arg_num; ++i) id = (id << 1) | ((bits & g->arg_bits[i]) ? 1u : 0u);
        return var_set_scalar<int32_t>(res, (int32_t)id);
      }
      // Without per-argument bits the masked bits are returned where they stand, not packed
      // together.
      return var_set_scalar<int32_t>(res, (int32_t)(bits & g->mask));
    }
    case EV_UDT_VAL: {
      auto *u = (EvUdtVal *)n;
      eval(u->inner, res, frame);
      if (var_is_null(res) || var_len(res) == 0) return set_null(res);
      // A value that is already an object needs no unpacking and stays in `res` as the inner
      // expression left it.
      if (res->len & VF_OBJECT) return;
      if (!exec_doors().unpack_udt) exec_door_closed();
      Tmp packed;
      // The packed bytes are moved aside because the door reads them while it writes the object
      // into `res`; with a single cell the source would be overwritten.
      var_move(&packed.v, res);
      return exec_doors().unpack_udt(u->type_id, &packed.v, res);
    }
    default: return;  // unassigned kinds write nothing
  }
}

// Kinds whose result is a truth value the evaluator may leave UNKNOWN.
inline bool yields_truth(const Eval *n) {
  // The type test on operators matters: a one-byte integer result of -1 has the same bytes as
  // UNKNOWN and must not be turned into NULL. IS NULL and NOT NULL are left out because they give
  // only 0 or 1.
  switch (n->kind) {
    case EV_AND: case EV_OR: case EV_NOT: case EV_IN: case EV_VIN: return true;
    default: return n->type == TID_BOOL && n->kind == EV_OPER;
  }
}

}  // namespace

// UNKNOWN becomes NULL only here, at the outermost node. NULL AND TRUE leaves eval as byte -1 and
// reaches the caller as NULL, while the same AND under a NOT is still seen as -1.
void compute_expr(Eval *node, ZMVar *res, char *frame) {
  eval(node, res, frame);
  if (yields_truth(node) && !var_is_null(res) && var_len(res) == 1 && (int8_t)res->data.b[0] < 0)
    var_set_null(res);
}

void compute_targets(Eval *const *tgts, int32_t n, ZMVar *cells, char *frame) {
  // The published row's head is read once for its plain columns; any other
  // target may publish rows of its own (a sub-query), so the head is read
  // again after one.
  const uint8_t *row = nullptr, *offs = nullptr, *data = nullptr;
  int cols = 0, w = 1;
  bool parsed = false;
  auto off = [&](int k) -> uint32_t {
    // Entries are 1 byte, or 2 with the high byte first: bytes 1 and 44 read as 256 + 44 = 300.
    const uint8_t *o = offs + k * w;
    return w == 2 ? (uint32_t)(o[0] << 8 | o[1]) : o[0];
  };
  for (int32_t i = 0; i < n; ++i) {
    Eval *t = tgts[i];
    ZMVar *res = &cells[i];
    // Reads only the operator's output cells and publishes no row, so the parsed head stays valid
    // and `parsed` is not reset.
    if (t->kind == EV_SCAN_DATA) {
      auto *d = (EvScanData *)t;
      ScanHead *h = d->scan->head(frame);
      if (h->null_row || !h->cells)
        set_null(res);
      else
        set_copy(res, &h->cells[d->col]);
      continue;
    }
    if (t->kind == EV_FIELD) {
      auto *f = (EvField *)t;
      if (!parsed) {
        row = exec_thd()->cur_row;
        if (row) {
          cols = srow_col_num(row);
          w = srow_off_width(row);
          // An image is laid out as 2 head bytes, the NULL bitmap, one offset entry per column,
          // then the data that the offsets count from.
          offs = row + 2 + srow_null_len(cols);
          data = offs + cols * w;
        }
        // Set even when no row is published, so a null `row` is remembered too and the test below
        // sends the column to compute_expr.
        parsed = true;
      }
      const int c = f->col_no;
      // Pseudo columns, columns added after the row was stored, and a context without a row image
      // fail this test and take the general path, where eval_field deals with defaults and
      // records.
      if (row && c >= 0 && c < cols) {
        if (srow_is_null(row, c)) {
          set_null(res);
        } else {
          // Entry 0 holds the data length, so column 0 starts at a fixed 0 and the last column
          // ends at off(0). Three columns of 4, 3 and 5 bytes have entries 12, 4, 7 and span 0 to
          // 4, 4 to 7 and 7 to 12.
          const uint32_t from = c == 0 ? 0 : off(c), to = c == cols - 1 ? off(0) : off(c + 1);
          set_col_bytes(res, f->type, data + from, to - from, f->db_cs, f->sess_cs);
        }
        continue;
      }
    }
    compute_expr(t, res, frame);
    parsed = false;
  }
}
