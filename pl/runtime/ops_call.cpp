// Calls and returns inside one invocation: stored routines (CALL), package
// members (PACK_CALL), local sub-procedures (LCALL), built-in routines
// (SYS_CALL), the callee's locals (ADJ_SP), the three returns, SQL
// expressions evaluated for PL (SUB_LINK) and stores into the request's
// parameters (SET_PARAM). Stored code never re-enters the interpreter: a
// callee gets a frame and runs in the same loop.
#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/auth/auth_check.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/pl_params.h"
#include "pl/runtime/proc_env.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kBadProcPtr = 792;
constexpr int kPackMemberUnavailable = 793;
constexpr int kProcNotAvailable = 794;
constexpr int kRightExecute = 4;
constexpr int8_t kKindProc = 7;
constexpr int8_t kKindPackage = 18, kKindType = 19;

using BuiltinFn = void (*)(ZMVar *args, ZMVar *res);

// One more procedure frame: error 7 once the invocation counts the limit
// (with the new frame in place, so no handler of the invocation takes it).
void count_call(Interp &in) {
  if (++in.calls >= g_max_call_level) pl_fail(in, ERROR, ERR_FRAME_STACK_OV);
}

// The frame array ends where it ends: a nested invocation near its end
// cannot push past it.
void check_frame_room(Interp &in) {
  if (in.depth + 1 >= PL_FRAME_NUM) pl_raise(in, ERR_FRAME_STACK_OV);
}

void lock_is(Interp &in, int32_t db, int32_t id, const char *name) {
  if (glock(ddl_obj_lock_id(db, id), LOCK_IS, -1) == 0) pl_raise(in, kProcNotAvailable, name);
}

void call(Interp &in) {
  auto *p = (Procedure *)op_ptr(in);
  if (!p) pl_raise(in, kBadProcPtr);
  const char *name = p->name ? p->name : "";
  if (!p->valid || !p->code) pl_raise(in, kProcNotAvailable, name);
  if (p->package)
    lock_is(in, p->package->db_id, (int32_t)p->package->pack_id, name);
  else
    lock_is(in, p->db_id, p->proc_id, name);
  Thd *thd = in.thd;
  if (!sys_check_auth(p->db_id, thd->user_id, p->proc_id, p->schema_id, p->user_id, kKindProc, kRightExecute))
    pl_raise(in, ERR_NO_AUTH);
  if (p->rights_mode != 2) {
    thd->user_id = p->user_id;
    thd->schema_id = p->schema_id;
  }
  if (!check_proc_list(thd->user_id, p->db_id, p->depends)) pl_raise(in, ERR_NO_AUTH);
  check_frame_room(in);
  in.frames[in.depth].ret_ip = in.ip;
  pl_push_proc_frame(in, p, p->entry, 0);
  count_call(in);
}

// A member of an object type: its owner is the type's record, not a
// package; the lock, the right and the privilege-check list are the type's.
void type_member_call(Interp &in, Procedure *p) {
  auto *o = reinterpret_cast<TObject *>(p->package);
  const TType *t = o ? o->type : nullptr;
  const char *tname = t && t->name ? t->name : "";
  if (!t || !o->holder || !p->valid || !p->code) pl_raise(in, kPackMemberUnavailable, tname, p->name ? p->name : "");
  lock_is(in, t->db_id, t->obj_id, tname);
  Thd *thd = in.thd;
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, o->holder->head.user_id, kKindType,
                      kRightExecute))
    pl_raise(in, ERR_NO_AUTH);
  if (p->rights_mode != 2) {
    thd->user_id = p->user_id;
    thd->schema_id = p->schema_id;
  }
  if (!check_proc_list(thd->user_id, t->db_id, o->depends)) pl_raise(in, ERR_NO_AUTH);
  check_frame_room(in);
  in.ex->top = in.top;
  in.ex->base = in.base;
  in.frames[in.depth].ret_ip = in.ip;
  pl_push_proc_frame(in, p, p->entry, 0);
  count_call(in);
}

void pack_call(Interp &in) {
  auto *p = (Procedure *)op_ptr(in);
  if (!p) pl_raise(in, kBadProcPtr);
  if (p->member_kind != 0) return type_member_call(in, p);
  PLPackage *pack = p->package;
  const char *pname = pack && pack->name ? pack->name : "";
  if (!pack || !p->valid || !p->code) pl_raise(in, kPackMemberUnavailable, pname, p->name ? p->name : "");
  lock_is(in, pack->db_id, (int32_t)pack->pack_id, pname);
  Thd *thd = in.thd;
  if (!sys_check_auth(thd->db_id, thd->user_id, (int32_t)pack->pack_id, (int32_t)pack->schema_id,
                      (int32_t)pack->user_id, kKindPackage, kRightExecute))
    pl_raise(in, ERR_NO_AUTH);
  if (p->rights_mode != 2) {
    thd->user_id = p->user_id;
    thd->schema_id = p->schema_id;
  }
  if (!check_proc_list(thd->user_id, pack->db_id, pack->depends)) pl_raise(in, ERR_NO_AUTH);
  check_frame_room(in);
  in.ex->top = in.top;
  in.ex->base = in.base;
  in.frames[in.depth].ret_ip = in.ip;
  pl_push_proc_frame(in, p, p->entry, 0);
  count_call(in);
}

void lcall(Interp &in) {
  int32_t entry = op_word(in);
  int32_t n = op_word(in);
  if (entry < 0 || (in.proc->code_count && entry + 2 >= in.proc->code_count)) pl_raise_unavailable(in);
  check_frame_room(in);
  in.frames[in.depth].ret_ip = in.ip;
  pl_push_proc_frame(in, in.proc, entry, n);
  count_call(in);
}

void adj_sp(Interp &in) {
  int32_t n = op_word(in);
  int32_t a = op_word(in);
  in.base = in.top - a;
  in.frames[in.depth].base = in.base;
  if (n < 0 || in.top + n >= g_func_stack_size - 1) {
    pl_fail(in, ERROR, ERR_FUNC_STACK_OV);
    return;
  }
  memset((void *)&in.stack[in.top], 0, (size_t)n * sizeof(ZMVar));
  in.top += n;
}

void sys_call(Interp &in) {
  auto f = (BuiltinFn)op_ptr(in);
  int32_t n = op_word(in);
  op_word(in);  // the result's type id: for the listing
  if (!f || n < 0 || n > in.top - in.base) pl_raise_unavailable(in);
  pl_publish(in);
  in.top -= n;
  ZMVar res{};
  bool failed = false;
  try {
    f(&in.stack[in.top], &res);
  } catch (ZMEx1 &) {
    failed = true;
  }
  if (failed) {
    in.ex->in_func = in.saved_in_func;
    pl_release(&res);
    in.top += n;
    pl_dispatch(in);
    return;
  }
  free_cells(in, in.top, in.top + n);
  in.stack[in.top] = res;
  pl_pushed(in);
}

// The returned value made independent of the returning frame.
ZMVar own_result(const ZMVar *r) {
  ZMVar res{};
  uint32_t flags = r->len & (VF_NOT_NULL | VF_OBJECT);
  uint32_t n = var_len(r);
  if ((r->len & VF_OBJECT) && !var_is_null(r) && r->data.ptr) {
    res.data.ptr = clone_obj(curr_mem(), r->data.ptr);
    res.len = flags | VF_OUT_OF_LINE | n;
    res.cap = CF_OWNS_OBJECT;
  } else if (n == 0 || ((r->len & VF_OUT_OF_LINE) && r->buf && r->data.ptr == (void *)r->buf)) {
    res = *r;
    res.cap &= ~CF_GLOBAL;
    auto *rr = const_cast<ZMVar *>(r);
    rr->buf = nullptr;
    rr->cap = 0;
  } else if (n > 8) {
    // Two zero bytes after the value, as a text carries them.
    char *b = (char *)mc_alloc(curr_mem(), n + 2);
    memcpy(b, var_ptr(r), n);
    b[n] = b[n + 1] = 0;
    res.buf = b;
    res.data.ptr = b;
    res.cap = n + 2;
    res.len = flags | VF_OUT_OF_LINE | n;
  } else {
    memcpy(res.data.b, var_ptr(r), n);
    res.len = flags | n;
  }
  return res;
}

// Steps 3 to 5 of the returns: `k` frames popped; `res` the result (the
// returning frame's cells already freed unless `self`).
void finish_return(Interp &in, int32_t k, ZMVar res, int32_t rbase) {
  if (k < 1 || in.depth - k < in.entry_depth) pl_raise_unavailable(in);
  // A handler that returns has taken its error: neither the caller nor a
  // later bare RAISE may find it still recorded.
  if (in.pend_level > 0) {
    if (in.thd->err_level > NOTICE) clear_error();
    in.pend_level = 0;
    in.pend_text[0] = 0;
  }
  in.depth -= k;
  in.ex->depth = in.depth;
  if (in.depth <= in.entry_depth) {
    if (in.result)
      *in.result = res;
    else
      pl_release(&res);
    in.done = true;
    pl_exit(in, rbase);
    return;
  }
  CallFrame &f = in.frames[in.depth];
  in.ip = f.ret_ip;
  in.calls -= 1;
  in.stack[rbase] = res;
  in.top = rbase + 1;
  pl_resume_frame(in);
  in.pend_level = 0;
}

void ret(Interp &in) {
  int32_t k = op_word(in);
  int32_t rbase = in.base;
  ZMVar res = in.top > rbase ? own_result(&in.stack[in.top - 1]) : ZMVar{};
  free_cells(in, rbase, in.top);
  finish_return(in, k, res, rbase);
}

void ret_null(Interp &in) {
  int32_t k = op_word(in);
  int32_t rbase = in.base;
  free_cells(in, rbase, in.top);
  finish_return(in, k, ZMVar{}, rbase);
}

void ret_self(Interp &in) {
  int32_t k = op_word(in);
  int32_t rbase = in.base;
  if (in.top <= rbase) pl_raise_unavailable(in);
  free_cells(in, rbase + 1, in.top);
  ZMVar self = in.stack[rbase];
  memset((void *)&in.stack[rbase], 0, sizeof(ZMVar));
  finish_return(in, k, self, rbase);
}

void sub_link(Interp &in) {
  auto *e = (Eval *)op_ptr(in);
  op_word(in);  // the result's type id: for the listing
  int32_t p = op_word(in);
  int32_t w = op_word(in);
  if (!e || p < 0 || 2 * p > in.top - in.base || w < 0) pl_raise_unavailable(in);
  Thd *thd = in.thd;
  pl_publish(in);
  void *saved = thd->params;
  int32_t saved_num = thd->param_num;
  ParamEntry *built = nullptr;
  ZMVar res{};
  bool failed = false;
  char *work = nullptr;
  try {
    if (p > 0) {
      built = make_params(&in.stack[in.top], p);
      thd->params = built;
      thd->param_num = p;
    }
    work = (char *)mc_alloc0(curr_mem(), (uint32_t)w + 8);
    compute_expr(e, &res, work);
  } catch (ZMEx1 &) {
    failed = true;
  }
  if (work) mc_free(mc_owner(work), work);
  thd->params = saved;
  thd->param_num = saved_num;
  if (built) mc_free(mc_owner(built), built);
  if (failed) {
    pl_release(&res);
    pl_dispatch(in);
    return;
  }
  int32_t low = in.top - 2 * p;
  free_cells(in, low, in.top);
  in.top = low;
  in.stack[in.top] = res;
  pl_pushed(in);
}

void set_param(Interp &in) {
  int32_t n = op_word(in);
  int32_t t = op_word(in);
  ZMVar *v = pop_cell(in);
  Thd *thd = in.thd;
  if (thd->params && n >= 0 && n < thd->param_num) {
    ParamEntry &rec = ((ParamEntry *)thd->params)[n];
    pl_release(&rec.val);
    if ((v->len & VF_OBJECT) && !var_is_null(v) && v->data.ptr) {
      rec.val.data.ptr = clone_obj(curr_mem(), v->data.ptr);
      rec.val.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(v);
      rec.val.cap = CF_OWNS_OBJECT;
    } else {
      mcSetData(curr_mem(), &rec.val, var_ptr(v), var_len(v));
      rec.val.len = (rec.val.len & ~(VF_NOT_NULL | VF_OBJECT)) | (v->len & (VF_NOT_NULL | VF_OBJECT));
    }
    rec.mode |= 2;
    rec.type_id = t;
  }
  pl_release(v);
}

}  // namespace

void reg_call_ops(OpTab &t) {
  t.fn[OP_CALL] = call;
  t.fn[OP_PACK_CALL] = pack_call;
  t.fn[OP_LCALL] = lcall;
  t.fn[OP_ADJ_SP] = adj_sp;
  t.fn[OP_SYS_CALL] = sys_call;
  t.fn[OP_RET] = ret;
  t.fn[OP_RET_SELF] = ret_self;
  t.fn[OP_RET_NULL] = ret_null;
  t.fn[OP_SUB_LINK] = sub_link;
  t.fn[OP_SET_PARAM] = set_param;
}
