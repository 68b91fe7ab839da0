// Eval constructors: each allocates its zero-filled node in the plan's
// memory context and stores what it is given (eval.h).
#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/expr/eval.h"
#include "types/registry.h"

namespace {

// Works for node types that have kind and type fields. mc_alloc0 zero-fills the node, so a field
// the constructor doesn't set reads as 0 or null. A constructor that passes no type leaves it 0
// for its caller to fill, as evp_read_cast does after make_cast_node.
template <class T>
T *ev_new(MemCtx *mem, int32_t kind, int32_t type = 0) {
  auto *n = (T *)mc_alloc0(mem, sizeof(T));
  n->kind = kind;
  n->type = type;
  return n;
}

// curr_mem() becomes `mem` for the scope: var_copy clones objects into the
// current context, and a constant's object must live in the plan's.
struct CurrMemScope {
  // Members are initialised in declaration order and saved's initialiser reads thd, so thd must
  // stay declared first.
  Thd *thd;
  MemCtx *saved;
  explicit CurrMemScope(MemCtx *mem) : thd(curr_thd), saved(thd ? thd->curr_mem : nullptr) {
    if (thd) thd->curr_mem = mem;
  }
  // Restores through the thd kept at construction, also on the early return in eval_copy_const.
  // With no current thread both halves do nothing.
  ~CurrMemScope() {
    if (thd) thd->curr_mem = saved;
  }
};

// Copies the array of pointers, not the nodes: the caller's array may be temporary, but the Eval
// nodes stay shared. A count of zero or less gives null, so users must go by argc and not by the
// pointer.
Eval **copy_args(MemCtx *mem, Eval **args, int32_t argc) {
  if (argc <= 0) return nullptr;
  auto **a = (Eval **)mc_alloc(mem, (uint32_t)(sizeof(Eval *) * argc));
  memcpy(a, args, sizeof(Eval *) * argc);
  return a;
}

}  // namespace

// Fills dst with a value that no longer depends on src's storage. dst is overwritten without being
// released, so it must be a fresh cell. A null src and a NULL value end the same way, as a zeroed
// cell without VF_NOT_NULL.
void eval_copy_const(MemCtx *mem, ZMVar *dst, const ZMVar *src) {
  memset(dst, 0, sizeof *dst);
  if (!src || var_is_null(src)) return;
  if (src->len & VF_OBJECT) {
    CurrMemScope scope(mem);
    var_copy(dst, src);  // deep copy; the cell owns the clone
    return;
  }
  uint32_t n = var_len(src);
  uint32_t flags = src->len & (VF_NOT_NULL | VF_OUT_OF_LINE);
  // Up to 8 bytes fit in the cell's own data; longer values get a buffer in mem. A 12-byte value
  // is allocated and flagged VF_OUT_OF_LINE, with cap, buf and data.ptr describing the new block.
  if (n > 8) {
    dst->buf = (char *)mc_alloc(mem, n);
    memcpy(dst->buf, var_ptr(src), n);
    dst->cap = n;
    dst->data.ptr = dst->buf;
    dst->len = VF_NOT_NULL | VF_OUT_OF_LINE | n;
  } else {
    // A short value may still sit out of line in src. Its bytes are pulled into the cell, so the
    // flag must go: VF_NOT_NULL | VF_OUT_OF_LINE | 5 becomes VF_NOT_NULL | 5. Otherwise the bytes
    // would be taken for an address.
    memcpy(dst->data.b, var_ptr(src), n);
    dst->len = (flags & ~VF_OUT_OF_LINE) | VF_NOT_NULL | n;
  }
}

Eval *make_udt_val(MemCtx *mem, Eval *inner, int32_t type_id) {
  auto *n = ev_new<EvUdtVal>(mem, EV_UDT_VAL, type_id);
  n->inner = inner;
  n->type_id = type_id;
  return n;
}

// The four collection kinds share one layout and differ only in kind; for EV_ITAB_MEMBER idx
// carries the key expression.
static Eval *make_elem(MemCtx *mem, int32_t kind, Eval *coll, Eval *idx) {
  auto *n = ev_new<EvElem>(mem, kind);
  n->coll = coll;
  n->idx = idx;
  return n;
}
Eval *make_cvarray_member(MemCtx *mem, Eval *c, Eval *i) { return make_elem(mem, EV_CVARRAY_MEMBER, c, i); }
Eval *make_varray_member(MemCtx *mem, Eval *c, Eval *i) { return make_elem(mem, EV_VARRAY_MEMBER, c, i); }
Eval *make_itab_member(MemCtx *mem, Eval *c, Eval *k) { return make_elem(mem, EV_ITAB_MEMBER, c, k); }
Eval *make_tab_member(MemCtx *mem, Eval *c, Eval *i) { return make_elem(mem, EV_TAB_MEMBER, c, i); }

// Unlike make_elem, the member is chosen by a fixed number and not by an expression, so there is
// no second child.
static Eval *make_member(MemCtx *mem, int32_t kind, Eval *obj, int32_t field) {
  auto *n = ev_new<EvMember>(mem, kind);
  n->obj = obj;
  n->field = field;
  return n;
}
Eval *make_rec_member(MemCtx *mem, Eval *r, int32_t f) { return make_member(mem, EV_REC_MEMBER, r, f); }
Eval *make_cur_member(MemCtx *mem, Eval *c, int32_t f) { return make_member(mem, EV_CUR_MEMBER, c, f); }
Eval *make_row_member(MemCtx *mem, Eval *r, int32_t f) { return make_member(mem, EV_ROW_MEMBER, r, f); }

Eval *make_nvl_node(MemCtx *mem, Eval *tested, Eval *repl, Eval *third) {
  auto *n = ev_new<EvNvl>(mem, EV_NVL);
  n->tested = tested;
  n->repl = repl;
  n->third = third;
  return n;
}

// Takes the following branch as next, so a chain is built from the last WHEN back to the first:
// for WHEN a, WHEN b, make b with a null next, then a with next = b. An EvWhen gets no kind or
// type; it is reached through its EvCase.
EvWhen *make_when_node(MemCtx *mem, EvWhen *next, Eval *cond, Eval *result) {
  auto *w = (EvWhen *)mc_alloc0(mem, sizeof(EvWhen));
  w->next = next;
  w->cond = cond;
  w->result = result;
  return w;
}

// A null els means there is no ELSE; the pipe code carries that null across as well.
Eval *make_case_node(MemCtx *mem, EvWhen *when, Eval *els) {
  auto *n = ev_new<EvCase>(mem, EV_CASE);
  n->when = when;
  n->els = els;
  return n;
}

// The same compare function serves both kinds; only kind tells the larger from the smaller. The
// type stays 0 here and must be filled in before the node is sent over a pipe, because the reader
// there derives cmp from it.
static Eval *make_minmax2(MemCtx *mem, int32_t kind, CmpFunc cmp, Eval *a, Eval *b) {
  auto *n = ev_new<EvMinMax2>(mem, kind);
  n->cmp = cmp;
  n->first = a;
  n->second = b;
  return n;
}
Eval *make_max(MemCtx *mem, CmpFunc cmp, Eval *a, Eval *b) { return make_minmax2(mem, EV_MAX2, cmp, a, b); }
Eval *make_min(MemCtx *mem, CmpFunc cmp, Eval *a, Eval *b) { return make_minmax2(mem, EV_MIN2, cmp, a, b); }

Eval *make_rownum_node(MemCtx *mem, Scan *scan) {
  auto *n = ev_new<EvRownum>(mem, EV_ROWNUM);
  n->scan = scan;
  return n;
}

Eval *make_stage_rownum(MemCtx *mem, DataEj *stage) {
  auto *n = ev_new<EvStageRownum>(mem, EV_STAGE_ROWNUM);
  n->stage = stage;
  return n;
}

Eval *make_count_star(MemCtx *mem, int32_t db_id, int32_t tab_id) {
  auto *n = ev_new<EvCountStar>(mem, EV_COUNT_STAR, TID_I8);
  n->db_id = db_id;
  n->tab_id = tab_id;
  return n;
}

static Eval *make_tree_col(MemCtx *mem, int32_t kind, int32_t col_no, int32_t type) {
  auto *n = ev_new<EvTreeCol>(mem, kind, type);
  n->col_no = col_no;
  return n;
}
Eval *make_connect_by_root(MemCtx *mem, int32_t c, int32_t t) { return make_tree_col(mem, EV_CONNECT_ROOT, c, t); }
Eval *make_ltree_col(MemCtx *mem, int32_t c, int32_t t) { return make_tree_col(mem, EV_LTREE_COL, c, t); }
Eval *make_prior_col(MemCtx *mem, int32_t c, int32_t t) { return make_tree_col(mem, EV_PRIOR_COL, c, t); }

static Eval *make_trig_col(MemCtx *mem, int32_t kind, int32_t col_no, int32_t type, uint32_t db_cs,
                           uint32_t sess_cs) {
  auto *n = ev_new<EvTrigCol>(mem, kind, type);
  n->col_no = col_no;
  n->db_cs = db_cs;
  n->sess_cs = sess_cs;
  return n;
}
Eval *make_old_data(MemCtx *mem, int32_t c, int32_t t, uint32_t d, uint32_t s) {
  return make_trig_col(mem, EV_OLD_COL, c, t, d, s);
}
Eval *make_new_data(MemCtx *mem, int32_t c, int32_t t, uint32_t d, uint32_t s) {
  return make_trig_col(mem, EV_NEW_COL, c, t, d, s);
}

Eval *make_cursor_data(MemCtx *mem, Cursor *cur, int32_t tab_idx, int32_t col_no, int32_t type) {
  auto *n = ev_new<EvCursorCol>(mem, EV_CURSOR_COL, type);
  n->col_type = type;
  n->cursor = cur;
  n->tab_idx = tab_idx;
  n->col_no = col_no;
  return n;
}

Eval *make_scan_data(MemCtx *mem, Scan *scan, int32_t col, int32_t type) {
  auto *n = ev_new<EvScanData>(mem, EV_SCAN_DATA, type);
  n->scan = scan;
  n->col = col;
  return n;
}

// rpc_read_eval refuses a src above 2, so a node that is to travel must keep src within 0 to 2.
Eval *make_row_img_col(MemCtx *mem, int16_t src, int32_t col_no, int32_t type) {
  auto *n = ev_new<EvRowImgCol>(mem, EV_ROW_IMG_COL, type);
  n->src = src;
  n->col_no = col_no;
  return n;
}

// key_idx counts from 0 and must be below key_num; rpc_read_eval refuses a node that breaks this.
Eval *make_key_col(MemCtx *mem, int16_t key_num, int16_t key_idx, int32_t type, int32_t prec,
                   int32_t db_cs, int32_t sess_cs) {
  auto *n = ev_new<EvKeyCol>(mem, EV_KEY_COL, type);
  n->key_num = key_num;
  n->key_idx = key_idx;
  n->prec = prec;
  n->db_cs = db_cs;
  n->sess_cs = sess_cs;
  return n;
}

Eval *make_sublk_row_col(MemCtx *mem, int32_t pos, int32_t type, int32_t prec) {
  auto *n = ev_new<EvSubLkRowCol>(mem, EV_SUBLK_ROW_COL, type);
  n->pos = pos;
  n->prec = prec;
  return n;
}

static Eval *make_unary(MemCtx *mem, int32_t kind, Eval *arg, int32_t type) {
  auto *n = ev_new<EvUnary>(mem, kind, type);
  n->arg = arg;
  return n;
}
Eval *make_bool_not(MemCtx *mem, Eval *a) { return make_unary(mem, EV_NOT, a, 0); }
Eval *make_notnul(MemCtx *mem, Eval *a) { return make_unary(mem, EV_NOT_NULL, a, 0); }
Eval *make_isnul(MemCtx *mem, Eval *a) { return make_unary(mem, EV_IS_NULL, a, 0); }

Eval *make_bool_or(MemCtx *mem, Eval *l, Eval *r) {
  auto *n = ev_new<EvBool2>(mem, EV_OR);
  n->left = l;
  n->right = r;
  return n;
}

Eval *make_bool_and(MemCtx *mem, Eval *l, Eval *r) {
  auto *n = ev_new<EvBool2>(mem, EV_AND, TID_BOOL);
  n->left = l;
  n->right = r;
  return n;
}

// The node's own type is left 0 for the caller, apart from the three type values stored here. fmt
// stays null, which makes the pipe writer fall back on the thread's date-time format.
Eval *make_cast_node(MemCtx *mem, Eval *arg, int32_t src_type, int32_t tgt_type, int32_t tgt_word) {
  auto *n = ev_new<EvCast>(mem, EV_CAST);
  n->arg = arg;
  n->src_type = src_type;
  n->tgt_type = tgt_type;
  n->tgt_word = tgt_word;
  return n;
}

Eval *make_sublink(MemCtx *mem, SubLk *link) {
  auto *n = ev_new<EvSubLink>(mem, EV_SUBLINK);
  n->link = link;
  return n;
}

Eval *make_sublk_ref(MemCtx *mem, SubLk *link, int32_t col) {
  auto *n = ev_new<EvSubLinkCol>(mem, EV_SUBLINK_COL);
  n->link = link;
  n->col = col;
  return n;
}

// Both kinds use the same layout. arg_bits stays 0, the only setting with which the pipe writer
// accepts the node.
Eval *make_grouping(MemCtx *mem, Eval *arg, uint32_t mask, bool as_id) {
  auto *n = ev_new<EvGrouping>(mem, as_id ? EV_GROUPING_ID : EV_GROUPING, TID_I4);
  n->arg = arg;
  n->mask = mask;
  return n;
}

Eval *make_field_val(MemCtx *mem, const EvColDesc *cols, int32_t col_no, int32_t db_cs,
                     int32_t sess_cs) {
  auto *n = ev_new<EvField>(mem, EV_FIELD);
  n->col_no = col_no;
  // Negative numbers have no descriptor, so cols isn't read for them and may be null. COL_ROWID
  // gives TID_ROWID, other negative numbers TID_I8; def and the two cs fields stay zero.
  if (col_no < 0) {
    n->type = col_no == COL_ROWID ? TID_ROWID : TID_I8;
    n->prec = -1;
    return n;
  }
  // col_no is a zero-based index that the caller must keep inside cols. The descriptor's def is
  // shared with the node, not copied.
  const EvColDesc &c = cols[col_no];
  n->type = c.type_id;
  n->prec = c.prec;
  n->def = c.def;
  n->db_cs = db_cs;
  n->sess_cs = sess_cs;
  return n;
}

// For is_user == 0 func must point to a Method, since it is cast to one below.
Eval *make_funcall_node(MemCtx *mem, void *func, Eval **args, int32_t argc, int32_t is_user) {
  auto *n = ev_new<EvFuncall>(mem, EV_FUNCALL);
  n->is_user = is_user;
  n->func = func;
  n->argc = argc;
  n->args = copy_args(mem, args, argc);
  // A built-in's result type word comes with its record; a user function's
  // result type is the compiler's to fill.
  if (!is_user && func) {
    // The result type is looked up by name; an unknown name leaves res_word 0. The node's type is
    // a separate field and isn't set here.
    const TType *t = get_sys_type(((const Method *)func)->result_name);
    n->res_word = t ? t->type_id : 0;
  }
  return n;
}

// Keeps the operator's function but not the operator, which is why the pipe writer has to search
// for it by function. A null op gives a node with no function and type 0.
Eval *make_oper_node(MemCtx *mem, const Operator *op, Eval *left, Eval *right, Eval *third) {
  auto *n = ev_new<EvOper>(mem, EV_OPER, op && op->result ? op->result->type_id : 0);
  n->func = op ? op->func : nullptr;
  n->left = left;
  n->right = right;
  n->third = third;
  return n;
}

// The type is stored whatever the value is, so a null val makes a typed NULL constant. The value
// is copied, and the caller keeps its own.
Eval *make_const_node(MemCtx *mem, const ZMVar *val, int32_t type_id) {
  auto *n = ev_new<EvConst>(mem, EV_CONST);
  eval_copy_const(mem, &n->val, val);
  n->type = type_id;
  return n;
}

Eval *make_connect_by_path(MemCtx *mem, int32_t col_no, const ZMVar *sep) {
  auto *n = ev_new<EvConnectPath>(mem, EV_CONNECT_PATH, TID_CHAR);
  n->col_no = col_no;
  eval_copy_const(mem, &n->sep, sep);
  return n;
}

// A null and an empty name both leave n->name null, so a test for null is enough to find a
// parameter without a name.
Eval *make_param_node(MemCtx *mem, int32_t type_id, const char *name, int32_t pos) {
  auto *n = ev_new<EvParam>(mem, EV_PARAM, type_id);
  if (name && *name) n->name = mc_strdup(mem, name);
  n->pos = pos;
  return n;
}

Eval *make_constructor(MemCtx *mem, TType *type, Procedure *ctor, int32_t argc, Eval **args,
                       int /*ignored*/) {
  auto *n = ev_new<EvConstructor>(mem, EV_CONSTRUCTOR, type ? type->type_id : 0);
  n->ttype = type;
  n->ctor = ctor;
  n->argc = argc;
  n->args = copy_args(mem, args, argc);
  return n;
}

static Eval *make_lg(MemCtx *mem, int32_t kind, CmpFunc cmp, Eval **args, int32_t argc) {
  auto *n = ev_new<EvLeastGreatest>(mem, kind);
  n->cmp = cmp;
  n->args = copy_args(mem, args, argc);
  n->argc = argc;
  return n;
}
Eval *make_greatest(MemCtx *mem, CmpFunc cmp, Eval **a, int32_t n) { return make_lg(mem, EV_GREATEST, cmp, a, n); }
Eval *make_least(MemCtx *mem, CmpFunc cmp, Eval **a, int32_t n) { return make_lg(mem, EV_LEAST, cmp, a, n); }

// Takes n tested expressions and m rows of n values. For (a, b) IN ((1, 2), (3, 4), (5, 6)), n is
// 2 and m is 3: tested and cmps hold 2 entries, rows holds 3 arrays of 2. cmps[j] belongs to
// tested[j].
Eval *make_vin(MemCtx *mem, int32_t n, Eval **tested, int32_t m, Eval ***rows, CmpFunc *cmps,
               bool not_in) {
  auto *v = ev_new<EvVIn>(mem, EV_VIN, TID_BOOL);
  v->n = n;
  v->m = m;
  v->tested = copy_args(mem, tested, n);
  // At least one entry is allocated, so cmps and rows point to a block even for an empty list. The
  // n > 0 test keeps memcpy away from a cmps that may then be null.
  v->cmps = (CmpFunc *)mc_alloc(mem, (uint32_t)(sizeof(CmpFunc) * (n > 0 ? n : 1)));
  if (n > 0) memcpy(v->cmps, cmps, sizeof(CmpFunc) * n);
  v->rows = (Eval ***)mc_alloc0(mem, (uint32_t)(sizeof(Eval **) * (m > 0 ? m : 1)));
  for (int32_t i = 0; i < m; ++i) v->rows[i] = copy_args(mem, rows[i], n);
  v->not_in = not_in;
  return v;
}
