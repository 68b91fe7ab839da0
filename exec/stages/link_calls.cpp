// The creation calls of the hash link and set-operation stages
// (link_calls.h).
#include "exec/stages/link_calls.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/ops/set_oper.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/plan_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/hash_link_ej.h"
#include "exec/stages/idx_link_ej.h"
#include "exec/stages/set_oper_ej.h"

namespace {

// Counts a 2-byte length of 4-byte entries can carry.
inline constexpr int32_t MAX_LINKS = 0xFFFF / 4;

// A null array goes as n null expressions.
void put_evals(char *frame, MsgBuff **w, int32_t n, Eval **e) {
  // Sends and rebuilds the hash link, index link and set-operation stages. Each kind pairs a put
  // function with a make function that must read the same fields in the same order; put_links and
  // get_links hold the part both link kinds share. The senders add the common header, and the
  // index link also the thread's transaction header, which comes first in multi-node calls and
  // second in single-node ones. The local functions near the end use the same put and make pairs,
  // so a hash link or set operation of this node passes the same checks.
  msg_put_i4(w, n);
  for (int32_t i = 0; i < n; ++i) msg_put_eval(frame, w, e ? e[i] : nullptr);
}

// The length is a byte count in 16 bits, so n may be 16383 at most (16383 * 4 = 65532); 16384
// would wrap to 0. The link senders check their counts against MAX_LINKS before they get here.
void put_i4_block(MsgBuff **w, int32_t n, const int32_t *v) {
  msg_put_i2(w, (int16_t)(uint16_t)(n * 4));
  for (int32_t i = 0; i < n; ++i) msg_put_i4(w, v[i]);
}

void put_links(char *frame, MsgBuff **w, int32_t n_link, Eval **links, const int32_t *cols, const TypeID *types,
               int32_t n_key, Eval **hkeys) {
  put_evals(frame, w, n_link, links);
  // Without links both blocks are left out altogether, not sent with length 0. get_links skips
  // them on the same test.
  if (n_link) {
    put_i4_block(w, n_link, cols);
    // The cast relies on TypeID being as wide as int32_t.
    put_i4_block(w, n_link, (const int32_t *)types);
  }
  // n_key can be above 0 with hkeys null: a count of 2 then goes out with two null expressions,
  // and get_key_evals turns them back into a null array while the count stays 2.
  put_evals(frame, w, n_key, hkeys);
}

void put_hashlink(char *frame, MsgBuff **w, const HashLinkArgs &a) {
  // Checked before the first field is written. n_key has no 16-bit length block, but get_count on
  // the other side holds it to the same limit.
  if (a.n_link < 0 || a.n_link > MAX_LINKS || a.n_key < 0 || a.n_key > MAX_LINKS) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_eval(frame, w, a.pair);
  msg_put_i4(w, a.link_kind);
  msg_put_i4(w, a.rop);
  put_links(frame, w, a.n_link, a.links, a.cols, a.types, a.n_key, a.hkeys);
  // make_hashlink reads these five in exactly this order. They are all plain i4, so a swap would
  // go unnoticed on the wire.
  for (int32_t v : {a.arg11, a.arg12, a.main_num, a.sub_num, a.dir}) msg_put_i4(w, v);
}

// n expressions into a new array of the current context (null for none).
Eval **get_evals(MsgBuff *r, int32_t n) {
  if (!n) return nullptr;
  auto **e = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(n * sizeof(Eval *)));
  for (int32_t i = 0; i < n; ++i) {
    e[i] = msg_get_eval(r);
    // Links and index keys must all be present. A sender's null array with a count above 0 arrives
    // as nulls and is refused here; only hash keys may come that way.
    ship_check(e[i] != nullptr);
  }
  return e;
}

// Hash keys: n expressions, or n nulls for a null array (the link
// expressions serve as keys); a mix is refused.
Eval **get_key_evals(MsgBuff *r, int32_t n) {
  if (!n) return nullptr;
  auto **e = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(n * sizeof(Eval *)));
  int32_t nulls = 0;
  // All n expressions are read even when the first is null, so the cursor ends up behind the whole
  // list in either case.
  for (int32_t i = 0; i < n; ++i) nulls += (e[i] = msg_get_eval(r)) == nullptr;
  ship_check(nulls == 0 || nulls == n);
  if (nulls == 0) return e;
  // Only nulls are in the array at this point, so freeing it leaves nothing behind.
  mc_free(mc_owner(e), e);
  return nullptr;
}

int32_t *get_i4_block(MsgBuff *r, int32_t n) {
  // The length is compared as unsigned. For n = 10000 the 40000 bytes read back from an i2 as
  // -25536, and the cast restores 40000.
  ship_check((uint16_t)msg_get_i2(r) == (uint32_t)n * 4);
  auto *v = (int32_t *)mc_alloc(curr_mem(), (uint32_t)(n * 4));
  for (int32_t i = 0; i < n; ++i) v[i] = msg_get_i4(r);
  return v;
}

// The upper limit matches the senders' own and also caps the arrays allocated from the count, at
// 16383 entries each.
int32_t get_count(MsgBuff *r) {
  int32_t n = msg_get_i4(r);
  ship_check(n >= 0 && n <= MAX_LINKS);
  return n;
}

// A count of producing stages, where zero is accepted. Nothing in the payload is sized by it, so
// MAX_LINKS does not apply.
int32_t get_senders(MsgBuff *r) {
  int32_t n = msg_get_i4(r);
  ship_check(n >= 0);
  return n;
}

// The link comparisons' fields: expressions, column numbers, compare
// functions.
struct LinkFields {
  int32_t n_link = 0;
  Eval **links = nullptr;
  int32_t *cols = nullptr;
  // Runs parallel to links and cols, one function per link; all three stay null when there are no
  // links.
  CmpFunc *cmps = nullptr;
  // May be above 0 while hkeys is null; the link expressions then stand in for the keys.
  int32_t n_key = 0;
  Eval **hkeys = nullptr;
};

LinkFields get_links(MsgBuff *r) {
  LinkFields f;
  f.n_link = get_count(r);
  f.links = get_evals(r, f.n_link);
  if (f.n_link) {
    f.cols = get_i4_block(r, f.n_link);
    for (int32_t i = 0; i < f.n_link; ++i) ship_check(f.cols[i] >= 0);
    int32_t *types = get_i4_block(r, f.n_link);
    f.cmps = (CmpFunc *)mc_alloc(curr_mem(), (uint32_t)(f.n_link * sizeof(CmpFunc)));
    // Only the compare function of each type is kept. The type array is temporary and is freed
    // after the loop.
    for (int32_t i = 0; i < f.n_link; ++i) f.cmps[i] = msg_type_cmp(types[i]);
    mc_free(mc_owner(types), types);
  }
  f.n_key = get_count(r);
  f.hkeys = get_key_evals(r, f.n_key);
  // When the link expressions stand in, there cannot be more keys than links: with n_link = 2 and
  // no hkeys, n_key = 2 passes and 3 is refused.
  ship_check(f.hkeys || f.n_key <= f.n_link);
  return f;
}

DataEj *make_hashlink(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  Eval *pair = msg_get_eval(r);
  int32_t kind = msg_get_i4(r);
  int32_t rop = msg_get_i4(r);
  ship_check(kind >= 0 && rop >= 0);
  LinkFields f = get_links(r);
  // Declarators are evaluated from left to right, so these reads keep the wire order. Moved into
  // the constructor call as arguments, they would lose that guarantee.
  int32_t arg11 = msg_get_i4(r), arg12 = msg_get_i4(r);
  int32_t main_num = get_senders(r), sub_num = get_senders(r);
  int32_t dir = msg_get_i4(r);
  ship_check(dir == 0 || dir == 1);
  // h.filter is passed twice, once among the common stage arguments and once as an argument of the
  // link itself.
  return new HashLinkEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, kind, rop,
                        f.n_link, f.links, f.cols, f.cmps, f.n_key, f.hkeys, h.filter, pair, arg11, arg12, main_num,
                        sub_num, dir);
}

void put_idxlink(char *frame, MsgBuff **w, const IdxLinkArgs &a) {
  if (a.n_link < 0 || a.n_link > MAX_LINKS || a.n_key < 0 || a.n_key > MAX_LINKS || a.n_ikey < 0 ||
      a.n_ikey > MAX_LINKS)
    zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_i4(w, a.link_kind);
  msg_put_i4(w, a.rop);
  // The plan travels among the link's own fields, so the common header stays in one piece and the
  // shared receivers can be used, unlike for the index join.
  msg_put_plan(frame, w, a.plan);
  put_evals(frame, w, a.n_ikey, a.ikeys);
  put_links(frame, w, a.n_link, a.links, a.cols, a.types, a.n_key, a.hkeys);
  for (int32_t v : {a.arg10, a.src_num, a.dir}) msg_put_i4(w, v);
}

DataEj *make_idxlink(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t kind = msg_get_i4(r);
  int32_t rop = msg_get_i4(r);
  ship_check(kind >= 0 && rop >= 0);
  Scan *plan = msg_get_plan(r);
  // Any kind of scan is accepted here; only a missing one is refused.
  ship_check(plan != nullptr);
  int32_t n_ikey = get_count(r);
  // At least one index key is required, so the null array that get_evals returns for a count of 0
  // never reaches the stage.
  ship_check(n_ikey > 0);
  Eval **ikeys = get_evals(r, n_ikey);
  LinkFields f = get_links(r);
  int32_t arg10 = msg_get_i4(r);
  int32_t src_num = get_senders(r);
  int32_t dir = msg_get_i4(r);
  ship_check(dir == 0 || dir == 1);
  return new IdxLinkEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, kind, rop,
                       f.n_link, f.links, f.cols, f.cmps, f.n_key, f.hkeys, h.filter, arg10, src_num, dir, plan,
                       n_ikey, ikeys);
}

void put_setoper(MsgBuff **w, int32_t op, bool all, int32_t left_num, int32_t right_num) {
  msg_put_i4(w, op);
  uint8_t a = all ? 1 : 0;
  msg_put_any(w, &a, 1);
  msg_put_i4(w, left_num);
  msg_put_i4(w, right_num);
}

DataEj *make_setoper(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t op = msg_get_i4(r);
  // The range test needs the operation codes to be contiguous from SETOP_UNION to SETOP_EXCEPT.
  ship_check(op >= SETOP_UNION && op <= SETOP_EXCEPT);
  uint8_t all;
  // Read into a byte, not a bool, because a bool holding anything but 0 or 1 is undefined
  // behaviour. The check below then refuses other values.
  msg_get_any(r, &all, 1);
  ship_check(all <= 1);
  int32_t left_num = get_senders(r), right_num = get_senders(r);
  return new SetOperEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, op, all != 0,
                       left_num, right_num);
}

}  // namespace

// --- Hash link ---------------------------------------------------------------------

void rfc_cre_hashlink_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, const HashLinkArgs &a) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  // The flag is false as no transaction header is in the payload; the index link passes true.
  ej_rfc_call(target.node, RFC_CRE_HASHLINK_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    put_hashlink(frame, w, a);
  });
}

void rmc_cre_hashlink_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, const HashLinkArgs &a) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_HASHLINK_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    put_hashlink(frame, w, a);
  });
}

void _rfc_cre_hashlink_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_hashlink(r, h, lpu);
  });
}

void _rmc_cre_hashlink_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_hashlink(r, h, lpu);
  });
}

// --- Index link ------------------------------------------------------------------

void rfc_cre_idxlink_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, const IdxLinkArgs &a) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_IDXLINK_EJ, true, [&](MsgBuff **w) {
    // In this form the transaction header follows the common one, where the receiver's lambda
    // expects it once ej_rfc_recv has read the header.
    ej_put_head(frame, w, h, false);
    ej_put_trans(w, ej_curr_trans());
    put_idxlink(frame, w, a);
  });
}

void rmc_cre_idxlink_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, const IdxLinkArgs &a) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_IDXLINK_EJ, true, [&](MsgBuff **w) {
    // Here the transaction header must come first, since the receiver takes it once for all the
    // stages it builds.
    ej_put_trans(w, ej_curr_trans());
    ej_put_head(frame, w, h, true);
    put_idxlink(frame, w, a);
  });
}

void _rfc_cre_idxlink_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &t, bool &has) {
    ej_get_trans(r, &t);
    // Tells ej_rfc_recv that t was filled in. The other kinds leave both parameters alone.
    has = true;
    return make_idxlink(r, h, lpu);
  });
}

void _rmc_cre_idxlink_ej(MsgRmc *req) {
  // With true, ej_rmc_recv itself reads the leading transaction header, so the lambda must not
  // read one again.
  ej_rmc_recv(req, true, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_idxlink(r, h, lpu);
  });
}

// --- Set operation -------------------------------------------------------------------

void rfc_cre_setoper_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t op, bool all,
                        int32_t left_num, int32_t right_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_SETOPER_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    put_setoper(w, op, all, left_num, right_num);
  });
}

void rmc_cre_setoper_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, int32_t op, bool all, int32_t left_num,
                        int32_t right_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_SETOPER_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    put_setoper(w, op, all, left_num, right_num);
  });
}

void _rfc_cre_setoper_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_setoper(r, h, lpu);
  });
}

void _rmc_cre_setoper_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_setoper(r, h, lpu);
  });
}

// --- Stages of this node ------------------------------------------------------------

void ej_put_hashlink_local(char *frame, MsgBuff **w, void *arg) { put_hashlink(frame, w, *(HashLinkArgs *)arg); }

// No list of entries is involved, so the lpu is the one in the header.
DataEj *ej_make_hashlink_local(MsgBuff *r, const EjHead &h, void *) { return make_hashlink(r, h, h.lpu); }

// Here arg must point to a SetOperArgs. The frame is not needed, as a set operation has no
// expressions of its own.
void ej_put_setoper_local(char *, MsgBuff **w, void *arg) {
  auto *a = (SetOperArgs *)arg;
  put_setoper(w, a->op, a->all, a->left_num, a->right_num);
}

DataEj *ej_make_setoper_local(MsgBuff *r, const EjHead &h, void *) { return make_setoper(r, h, h.lpu); }

// Single-node and multi-node codes go into separate tables, so each kind is entered in both.
void init_link_ej_calls() {
  set_rfc_fn(RFC_CRE_HASHLINK_EJ, _rfc_cre_hashlink_ej);
  set_rfc_fn(RFC_CRE_IDXLINK_EJ, _rfc_cre_idxlink_ej);
  set_rfc_fn(RFC_CRE_SETOPER_EJ, _rfc_cre_setoper_ej);
  set_rmc_fn(RMC_CRE_HASHLINK_EJ, _rmc_cre_hashlink_ej);
  set_rmc_fn(RMC_CRE_IDXLINK_EJ, _rmc_cre_idxlink_ej);
  set_rmc_fn(RMC_CRE_SETOPER_EJ, _rmc_cre_setoper_ej);
}
