// Table scan stages created over pipes (see scan_calls.h).
#include "exec/stages/scan_calls.h"

#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/core/cache_obj.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "exec/ship/dup_eval.h"
#include "exec/stages/bt_scan_calls.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/iot_scan_calls.h"
#include "exec/stages/isrc_calls.h"
#include "exec/stages/scan_ej.h"
#include "exec/stages/src_scan_ej.h"
#include "exec/scan/text_scan.h"
#include "exec/scan/vtab_rows.h"
#include "text/charset.h"
#include "runtime/sys_state.h"

namespace {

constexpr int kBad = ERR_EJ_BAD_ANSWER;
// No sound plan has more expressions in one list, or more destinations.
constexpr int32_t kMaxExprs = 4096;
// Bounds the destination list at both ends of the pipe: the sender raises 230 above it, the
// receiver raises 570. It also keeps the byte length sent along small: at most 65535 * 4 = 262140.
constexpr int32_t kMaxDests = 65535;

void sc_check(bool ok) {
  if (!ok) zm_raise(ERROR, kBad);
}

// Four bytes on the wire, the last a zero filler. The list length `dest_num * 4` in the header
// counts on this size.
void sc_put_pe(RpcPipe *p, PE pe) {
  rpc_send_val<uint16_t>(p, pe.node);
  rpc_send_val<uint8_t>(p, pe.lpu);
  rpc_send_val<uint8_t>(p, 0);
}

// A filler byte other than 0 means the stream is out of step with the reader. Node 0 passes here,
// because `dest_pe` may be unset; rpc_get_ej_head refuses it where a real node is needed.
PE sc_get_pe(RpcPipe *p) {
  PE pe{};
  pe.node = rpc_read_val<uint16_t>(p);
  pe.lpu = rpc_read_val<uint8_t>(p);
  uint8_t spare = rpc_read_val<uint8_t>(p);
  sc_check(spare == 0);
  return pe;
}

// The bound is checked before the caller sizes an allocation or a loop by the count, so a negative
// or oversized value stops the request first.
int32_t sc_get_count(RpcPipe *p, int32_t max) {
  int32_t n = rpc_read_val<int32_t>(p);
  sc_check(n >= 0 && n <= max);
  return n;
}

// A stage's expressions in the form a stage reads them (dup_eval.h),
// converted in a scratch context of the send.
struct StageForm {
  // Child of the context current at construction. The converted copies stay valid until the
  // StageForm goes out of scope, so it must outlive the sends that use them.
  LinkMem *mem = create_link_mem(curr_mem(), false);
  // Runs on an exception too, so a send that fails halfway leaves no scratch copies behind. The
  // context is emptied first, then its own block goes back to its owner.
  ~StageForm() {
    mem->clear(mem);
    mc_free(mc_owner(mem), mem);
  }
  // Null stays null, so an absent filter is sent as a null expression and the receiver still finds
  // something to read in its place.
  Eval *of(Eval *e) { return e ? dup_eval_for_stage(mem, e) : nullptr; }
};

// The count goes first, then exactly `n` expressions. With a null array each of them is sent as
// null, which keeps the stream in step with the count.
void sc_put_exprs(char *frame, RpcPipe *p, StageForm &sf, int n, Eval **e) {
  rpc_send_val<int32_t>(p, n);
  for (int i = 0; i < n; ++i) rpc_send_eval(frame, p, sf.of(e ? e[i] : nullptr), false);
}

// The sender's frame, then answer and stop; an error on the way drops the
// pipe.
template <class Send, class Answer>
auto sc_ask(uint16_t node, int code, Send send, Answer answer) {
  // Outside the try block: if the pipe cannot be opened there is nothing to drop.
  RpcPipe *p = rpc_begin(node, (uint64_t)code);
  try {
    send(p);
    // Must come before the answer is read: a request still sitting in the send buffer would leave
    // both sides waiting for each other.
    rpc_flush(p);
    auto got = answer(p);
    rpc_stop(p);
    return got;
  } catch (ZMEx &) {
    // After an error the pipe may stand in the middle of a request or an answer, so it is dropped
    // instead of being ended by the normal rpc_stop. The caller still sees the original error.
    scan_rpc_drop(p);
    throw;
  }
}

EjHead sc_head(uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input, uint8_t eje_mode, int dest_num,
               PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num, Eval **outs, Eval *filter) {
  return ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                    outs, filter);
}

// `keep_empty` decides what an empty list becomes: a one-slot array of null, or a null pointer.
// The sequential scan asks for the array for keys and the null for outputs, the same shapes
// rpc_get_ej_head produces.
Eval **dup_list(MemCtx *m, Eval **src, int32_t n, bool keep_empty) {
  if (n <= 0 && !keep_empty) return nullptr;
  auto **out = (Eval **)mc_alloc0(m, (uint32_t)(sizeof(Eval *) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) out[i] = dup_eval(m, src[i]);
  return out;
}

// The lpu is a separate argument because the header read from a pipe carries none; the receiver
// numbers its stages itself.
DataEj *sc_new_seq(const EjHead &h, uint8_t lpu, int n, const uint32_t *stores) {
  return new SeqScanEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, n, stores);
}

// Transaction id 0 stands for "no transaction". The result points into the argument, so that block
// must live until the stage build has finished with it.
const EjTransHead *trans_or_null(const EjTransHead &t) { return t.trans_id ? &t : nullptr; }

}  // namespace

// The field order here must match rpc_get_ej_head exactly, since nothing in the stream names a
// field. `h.lpu` is not sent. Outputs go before keys, and the filter comes last.
void rpc_put_ej_head(char *frame, RpcPipe *p, const EjHead &h) {
  sc_put_pe(p, h.dest_pe);
  rpc_send_val<uint64_t>(p, h.tid);
  rpc_send_val<uint16_t>(p, h.step);
  rpc_send_val<uint16_t>(p, h.aim_step);
  rpc_send_val<uint16_t>(p, h.aim_input);
  rpc_send_val<uint16_t>(p, h.charset_id);
  rpc_send_val<int32_t>(p, h.eje_mode);
  // Raised with part of the header already written; the request is then abandoned by sc_ask, which
  // drops the pipe.
  if (h.dest_num < 0 || h.dest_num > kMaxDests) zm_raise(ERROR, 230);
  rpc_send_val<int32_t>(p, h.dest_num);
  // Redundant with the count, and compared with it by the reader: 3 destinations are sent as 3 and
  // then 12.
  rpc_send_val<int32_t>(p, h.dest_num * 4);
  for (int32_t i = 0; i < h.dest_num; ++i) sc_put_pe(p, h.dests[i]);
  StageForm sf;
  sc_put_exprs(frame, p, sf, h.out_num, h.outs);
  sc_put_exprs(frame, p, sf, h.key_num, h.keys);
  rpc_send_eval(frame, p, sf.of(h.filter), false);
}

// The lists and expressions land in the context current at the call, so the caller sets up the
// stage's or the call's own context before calling.
void rpc_get_ej_head(RpcPipe *p, EjHead *h) {
  MemCtx *m = curr_mem();
  *h = EjHead{};
  h->dest_pe = sc_get_pe(p);
  h->tid = rpc_read_val<uint64_t>(p);
  h->step = rpc_read_val<uint16_t>(p);
  h->aim_step = rpc_read_val<uint16_t>(p);
  h->aim_input = rpc_read_val<uint16_t>(p);
  h->charset_id = rpc_read_val<uint16_t>(p);
  h->eje_mode = rpc_read_val<int32_t>(p);
  // Sent as 32 bits, but the stage constructors take a uint8_t: without the check a mode of 300
  // would silently become 44.
  sc_check(h->eje_mode >= 0 && h->eje_mode <= 0xFF);
  h->dest_num = sc_get_count(p, kMaxDests);
  int32_t len = rpc_read_val<int32_t>(p);
  sc_check(len == h->dest_num * 4);
  // Two spare bytes past the list.
  h->dests = (PE *)mc_alloc0(m, (uint32_t)(sizeof(PE) * (size_t)h->dest_num + 2));
  for (int32_t i = 0; i < h->dest_num; ++i) {
    h->dests[i] = sc_get_pe(p);
    sc_check(h->dests[i].node != 0);
  }
  // Mode 6 sends to the single PE in `dest_pe`, as the local sorts of OrderBy::run do with an
  // empty destination list, so here it must name a node. Other modes may leave it 0.
  if (h->eje_mode == 6) sc_check(h->dest_pe.node != 0);
  h->out_num = sc_get_count(p, kMaxExprs);
  if (h->out_num) {
    h->outs = (Eval **)mc_alloc0(m, (uint32_t)(sizeof(Eval *) * (size_t)h->out_num));
    for (int32_t i = 0; i < h->out_num; ++i) h->outs[i] = rpc_read_eval(p);
  }
  h->key_num = sc_get_count(p, kMaxExprs);
  // Unlike `outs`, which stays null when empty, `keys` gets at least one zeroed slot and is never
  // null.
  h->keys = (Eval **)mc_alloc0(m, (uint32_t)(sizeof(Eval *) * (size_t)(h->key_num > 0 ? h->key_num : 1)));
  for (int32_t i = 0; i < h->key_num; ++i) h->keys[i] = rpc_read_eval(p);
  h->filter = rpc_read_eval(p);
}

EjTransHead rpc_get_ej_trans(RpcPipe *p) {
  EjTransHead t{};
  t.trans_id = rpc_read_val<uint64_t>(p);
  // Outside a transaction the sender writes just this one value. Reading on would consume the
  // fields that follow the block, such as the store count.
  if (t.trans_id == 0) return t;
  t.main_id = rpc_read_val<uint64_t>(p);
  t.root = rpc_read_val<uint16_t>(p);
  t.attr1 = rpc_read_val<uint16_t>(p);
  t.cmd_no = rpc_read_val<int32_t>(p);
  t.attr2 = rpc_read_val<uint16_t>(p);
  t.begin_mode = rpc_read_val<uint8_t>(p);
  t.cmd_mode = rpc_read_val<uint8_t>(p);
  t.attr64 = rpc_read_val<uint64_t>(p);
  sc_check(t.root != 0 && t.root <= max_node_num && t.attr2 <= 4);
  return t;
}

// --- Sequential scan (37) ------------------------------------------------------------

int rpc_cre_seqscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                       uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                       Eval **keys, int out_num, Eval **outs, Eval *filter, const uint32_t *stores, int store_num) {
  EjHead h = sc_head(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                     outs, filter);
  return sc_ask(
      node, RPC_CRE_SEQSCAN_EJ,
      [&](RpcPipe *p) {
        rpc_put_ej_head(frame, p, h);
        rpc_touch_rtrans(p);
        rpc_send_val<int32_t>(p, store_num);
        for (int i = 0; i < store_num; ++i) rpc_send_val<uint32_t>(p, stores[i]);
      },
      [](RpcPipe *p) { return rpc_read_val<int32_t>(p); });
}

void _rpc_cre_seqscan_ej(RpcPipe *p) {
  // Loaded once, so a change of the setting during the call cannot alter the split halfway.
  int want = para_eje_seqscan_num.load(std::memory_order_relaxed);
  if (want < 2) {
    // Opened before the header is read, so that with a single stage the request is read straight
    // into that stage's context and needs no copies.
    EjStageBuild b;
    EjHead h{};
    rpc_get_ej_head(p, &h);
    EjTransHead t = rpc_get_ej_trans(p);
    int32_t n = sc_get_count(p, INT32_MAX);
    std::vector<uint32_t> stores((size_t)n);
    for (int32_t i = 0; i < n; ++i) stores[(size_t)i] = rpc_read_val<uint32_t>(p);
    DataEj *s = sc_new_seq(h, 0, n, stores.data());
    b.finish(s, p->peer_node, trans_or_null(t));
    reg_ejector(s);
    rpc_send_val<int32_t>(p, 1);
    return;
  }
  // The whole request first, into a context of the call's own; each
  // stage then takes copies into its own.
  ScanCallMem call_mem;
  EjHead h{};
  rpc_get_ej_head(p, &h);
  EjTransHead t = rpc_get_ej_trans(p);
  int32_t total = sc_get_count(p, INT32_MAX);
  std::vector<uint32_t> stores((size_t)total);
  for (int32_t i = 0; i < total; ++i) stores[(size_t)i] = rpc_read_val<uint32_t>(p);
  // At most one stage per store, and one stage when there are no stores. With 10 stores and a
  // setting of 4, `n` is 4 and `each` is 2, so the stages take 2, 2, 2 and 4 stores.
  int n = std::max(1, std::min(want, (int)total));
  // Capped before `each` is computed, so the stores of the stages cut away are spread over those
  // that remain.
  if (n > EJ_MAX_NODE_STAGES) n = EJ_MAX_NODE_STAGES;
  int each = total / n;
  for (int i = 0; i < n; ++i) {
    EjStageBuild b;
    // Taken after `b` is set up, so it is this stage's context. The request's own context belongs
    // to the call, while the registered stage lives on.
    MemCtx *m = curr_mem();
    // Copies the plain fields; the pointers still lead to the shared request until the lines below
    // replace them one by one.
    EjHead c = h;
    c.outs = dup_list(m, h.outs, h.out_num, false);
    c.keys = dup_list(m, h.keys, h.key_num, true);
    c.filter = dup_eval(m, h.filter);
    c.dests = (PE *)mc_alloc0(m, (uint32_t)(sizeof(PE) * (size_t)h.dest_num + 2));
    for (int32_t d = 0; d < h.dest_num; ++d) c.dests[d] = h.dests[d];
    int from = i * each;
    DataEj *s = sc_new_seq(c, (uint8_t)i, i == n - 1 ? total - from : each, stores.data() + from);
    b.finish(s, p->peer_node, trans_or_null(t));
    reg_ejector(s);
  }
  rpc_send_val<int32_t>(p, n);
}

// --- Row positions (39) ----------------------------------------------------------------

void rpc_cre_idxscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, const LPosTab &pos, int64_t first,
                        int64_t count) {
  // Checked before a pipe is opened, so a bad range sends nothing. The count must fit the i32 it
  // travels in.
  if (first < 0 || count < 0 || count > INT32_MAX || first + count > pos.size()) zm_raise(ERROR, 230);
  EjHead h = sc_head(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                     outs, filter);
  // The answer's value is not used; reading it makes the caller wait until the stage is
  // registered, and lets a remote failure surface here.
  sc_ask(
      node, RPC_CRE_IDXSCAN_EJ,
      [&](RpcPipe *p) {
        rpc_put_ej_head(frame, p, h);
        rpc_touch_rtrans(p);
        rpc_send_val<int32_t>(p, (int32_t)count);
        for (int64_t i = 0; i < count; ++i) rpc_send_val<uint64_t>(p, pos[first + i].v);
      },
      [](RpcPipe *p) { return rpc_read_val<uint8_t>(p); });
}

void _rpc_cre_idxscan_ej(RpcPipe *p) {
  EjStageBuild b;
  EjHead h{};
  rpc_get_ej_head(p, &h);
  EjTransHead t = rpc_get_ej_trans(p);
  int32_t m = sc_get_count(p, INT32_MAX);
  // The pages live in the build's context: a failed build frees them
  // with it, a built stage releases them when cleared.
  LPosTab pos;
  for (int32_t i = 0; i < m; ++i) pos.push_back(LPos{rpc_read_val<uint64_t>(p)});
  DataEj *s = new IdxScanEj(h.tid, h.step, h.aim_step, 0, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                            h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, pos);
  b.finish(s, p->peer_node, trans_or_null(t));
  reg_ejector(s);
  rpc_send_val<uint8_t>(p, 1);
}

// --- Virtual and file tables (42) --------------------------------------------------------

int rpc_cre_vtscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                      uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                      Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t tab_id, int32_t kind) {
  EjHead h = sc_head(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                     outs, filter);
  int32_t got = sc_ask(
      node, RPC_CRE_VTSCAN_EJ,
      [&](RpcPipe *p) {
        rpc_put_ej_head(frame, p, h);
        rpc_send_val<int32_t>(p, tab_id);
        rpc_send_val<int32_t>(p, kind);
      },
      [](RpcPipe *p) { return rpc_read_val<int32_t>(p); });
  // By now sc_ask has ended the pipe normally, so an unexpected answer leaves nothing to drop.
  if (got != 1) zm_raise(ERROR, kBad);
  return got;
}

DataEj *ej_new_vtscan_stage(const EjHead &h, uint8_t lpu, int32_t tab_id, int32_t kind) {
  if (kind != VTSCAN_KIND_HEAP_FILE && kind != VTSCAN_KIND_TEXT_FILE) {
    // The stage sizes its rows by the table's definition: an id with no
    // virtual table has none.
    sc_check(tab_id >= VTAB_FIRST && tab_id <= VTAB_LAST);
    return new VTScanEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, tab_id);
  }
  // An id unknown to the cache is never opened; it ends in the same 1126 as a table that does not
  // open.
  Table *t = cache_get_obj(1, tab_id) ? open_table(1, tab_id, LOCK_NONE) : nullptr;
  if (!t) zm_raise(ERROR, ERR_EJ_TAB_GONE);
  // Only the server's own files open by id: a session's external table
  // is no table of another thread.
  bool row_file = t->file_kind == 1;
  // The requested kind must agree with the table: kind 1 needs `file_kind` 1, kind 2 needs any
  // other value. A mismatch would read the file in the wrong format.
  sc_check(t->table_type == TAB_LOG_FILE && t->file_path && t->temp_type == TEMP_NONE &&
           row_file == (kind == VTSCAN_KIND_HEAP_FILE));
  if (row_file) {
    FileTable ft{t->file_path, t->name};
    return new HeapScanEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                          h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, &ft);
  }
  // The logs are written in UTF-8 with the log separators.
  std::vector<TextCol> cols((size_t)(t->field_num > 0 ? t->field_num : 1));
  for (int32_t i = 0; i < t->field_num; ++i) {
    const FieldInfo &f = t->fields[i];
    // The resolved type object wins; the field's own type id serves when there is none.
    cols[(size_t)i] = {f.type ? f.type->type_id : f.type_id, f.scale};
  }
  TextTable tt{};
  tt.path = t->file_path;
  tt.rec_sep = LOG_REC_SEP;
  tt.rec_sep_len = (int32_t)sizeof LOG_REC_SEP;
  tt.col_sep = LOG_COL_SEP;
  tt.col_sep_len = (int32_t)sizeof LOG_COL_SEP;
  tt.cs = err_cset;
  tt.col_num = t->field_num;
  tt.cols = cols.data();
  tt.name = t->name;
  tt.tab_id = tab_id;
  return new TextScanEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, &tt);
}

void _rpc_cre_vtscan_ej(RpcPipe *p) {
  EjStageBuild b;
  EjHead h{};
  rpc_get_ej_head(p, &h);
  // Follows the header directly, as this code has no transaction block. Trying to read one would
  // take the table id and the kind together as its 8-byte id.
  int32_t tab_id = rpc_read_val<int32_t>(p);
  int32_t kind = rpc_read_val<int32_t>(p);
  DataEj *s = ej_new_vtscan_stage(h, 0, tab_id, kind);
  b.finish(s, p->peer_node, nullptr);
  reg_ejector(s);
  rpc_send_val<int32_t>(p, 1);
}

// --- Position scans under a collector --------------------------------------------------

namespace {

// One node's slice of the position table, borrowed for the duration of one ej_make_local call.
struct PosRun {
  const LPosTab *pos;
  int64_t first, count;
};

// Writes the count and then the raw 64-bit positions, the layout make_pos_run reads back. That
// function takes the positions from the message, not from `arg`.
void put_pos_run(char *, MsgBuff **w, void *arg) {
  auto *a = (PosRun *)arg;
  msg_put_i4(w, (int32_t)a->count);
  for (int64_t i = 0; i < a->count; ++i) msg_put_i8(w, (int64_t)(*a->pos)[a->first + i].v);
}

DataEj *make_pos_run(MsgBuff *r, const EjHead &h, void *) {
  int32_t m = msg_get_i4(r);
  sc_check(m >= 0);
  // In the build's context, as the pipe's receiver keeps them.
  LPosTab pos;
  for (int32_t i = 0; i < m; ++i) pos.push_back(LPos{(uint64_t)msg_get_i8(r)});
  return new IdxScanEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, pos);
}

}  // namespace

// Walks `pos` in runs of equal node, one stage per run. On node 1, positions on nodes 1, 1, 2, 2,
// 2 give a local stage with 2 positions and a remote one with 3, and the result is 2. The order by
// node matters: a node met in two separate runs would get two stages with the same step and lpu.
int ej_make_idxscans(char *frame, const LPosTab &pos, uint64_t tid, uint16_t step, uint16_t aim_step,
                     uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, EjeList *stages) {
  const uint16_t me = (uint16_t)my_node_id;
  int built = 0;
  // The second condition lets an empty table through once: the node is this one and the count 0.
  // Then `first` becomes 1 and `built` 1, which ends the loop.
  for (int64_t first = 0; first < pos.size() || (first == 0 && built == 0);) {
    int64_t last = first;
    uint16_t node = pos.size() ? pos[first].node() : me;
    while (last + 1 < pos.size() && pos[last + 1].node() == node) ++last;
    int64_t count = pos.size() ? last - first + 1 : 0;
    if (node == me) {
      EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys,
                            out_num, outs, filter);
      h.lpu = 0;
      PosRun a{&pos, first, count};
      ej_make_local(frame, h, put_pos_run, make_pos_run, &a, stages);
    } else {
      // Listed before the call: a failure on the way cancels what it built.
      stages->add(EjeNode{node, step, 0});
      rpc_cre_idxscan_ej(frame, node, tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num,
                         keys, out_num, outs, filter, pos, first, count);
    }
    ++built;
    first = last + 1;
  }
  return built;
}

// Until this has run, the node has no receivers for these codes. The index, IOT and other source
// scans register theirs through the three calls at the end.
void init_scan_ej_calls() {
  set_rpc_code_fn(RPC_CRE_SEQSCAN_EJ, _rpc_cre_seqscan_ej);
  set_rpc_code_fn(RPC_CRE_IDXSCAN_EJ, _rpc_cre_idxscan_ej);
  set_rpc_code_fn(RPC_CRE_VTSCAN_EJ, _rpc_cre_vtscan_ej);
  init_isrc_ej_calls();
  init_bt_scan_ej_calls();
  init_iot_scan_ej_calls();
}
