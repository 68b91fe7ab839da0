/*
 * Serialises row changes into message chains and posts each one to at most two modify-log nodes.
 * The insert, update and delete senders share send_row, which picks the partition, takes the send
 * lock shared, has the body built and hands the chain on for posting. Posting chooses the nodes
 * and records each in the current transaction's stub list before the message leaves, because the
 * later commit or rollback messages go to the nodes in that list. The send lock lets a pause wait
 * until the items under way are complete.
 */
#include "tools/modi/modi_capture.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/table/table.h"
#include "cluster/member/member.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "text/charset.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_msg.h"
#include "types/decimal.h"
#include "types/lob_type.h"
#include "types/ttype.h"

ModiSendLock modi_send_lock;

namespace {

constexpr int ERR_DATA_TOO_LONG = 963;

// The bytes of a cell as it holds them.
const uint8_t *cell_bytes(const ZMVar *v) { return (const uint8_t *)var_ptr(v); }

bool lob_col(const FieldInfo &f) { return f.is_lob || f.type_id == TID_BLOB || f.type_id == TID_CLOB; }

// Key values pass lob_rule as false, so even a LOB column in the key takes the plain form with a
// u16 length. References are followed first, so the null test and the length apply to the final
// value.
void put_value(MsgModiDat &m, const FieldInfo &f, const ZMVar *v0, bool lob_rule) {
  ZMVar *v = var_deref(const_cast<ZMVar *>(v0));
  if (var_is_null(v)) {
    msg_put_i2(m, 0);
    return;
  }
  if (lob_rule && lob_col(f)) {
    const uint8_t *rec = lob_record(v);
    if (!rec) {
      msg_put_i2(m, 0);
      return;
    }
    int64_t l = lob_rec_len(rec);
    // The sum is taken in 64 bits and tested before the bytes are copied. With a limit of 1, a LOB
    // of 1,048,573 bytes is refused and one of 1,048,572 passes.
    if (l + 3 >= (int64_t)max_allow_lob_len.load(std::memory_order_relaxed) * (1LL << 20))
      zm_raise(ERROR, ERR_DATA_TOO_LONG);
    std::string bytes = lob_rec_bytes(rec);
    // Readers take the i32; the u16 only tells NULL (0) apart, so a
    // length that wraps to exactly 0 is written as 0xFFFF.
    uint16_t w = (uint16_t)((bytes.size() + 4) & 0xFFFF);
    // A 65,532-byte LOB gives 65,536, which wraps to 0 and is written as 0xFFFF; an empty LOB
    // gives 4, so it stays distinct from NULL.
    msg_put_i2(m, w == 0 ? 0xFFFF : w);
    msg_put_i4(m, (int32_t)bytes.size());
    msg_put_any(m, bytes.data(), bytes.size());
    return;
  }
  if (f.type_id == TID_NUM) {
    char text[DEC_TEXT_MAX];
    int n = numeric2str(cell_bytes(v), (int)var_len(v), text);
    msg_put_i2(m, (uint16_t)n);
    msg_put_any(m, text, (size_t)n);
    return;
  }
  uint32_t n = var_len(v);
  if (n == 0) {
    const uint8_t zero = 0;
    msg_put_i2(m, 1);
    msg_put_any(m, &zero, 1);
    return;
  }
  if (n > 0xFFFF) zm_raise(ERROR, ERR_DATA_TOO_LONG);
  msg_put_i2(m, (uint16_t)n);
  msg_put_any(m, cell_bytes(v), n);
}

void put_name(MsgModiDat &m, Table *tab) {
  char *name = get_full_name(tab);
  size_t n = strlen(name);
  msg_put_i2(m, (uint16_t)n);
  msg_put_any(m, name, n);
  mc_free(curr_mem(), name);
}

void put_keys(MsgModiDat &m, Table *tab, Record *rec) {
  msg_put_i2(m, (uint16_t)tab->modify_key_num);
  for (int32_t k = 0; k < tab->modify_key_num; ++k) {
    int32_t c = tab->modify_keys[k];
    msg_put_i2(m, (uint16_t)c);
    msg_put_i2(m, (uint16_t)tab->fields[c].type_id);
    put_value(m, tab->fields[c], &rec->vals[c], false);
  }
}

void put_old_row(MsgModiDat &m, Table *tab, Record *rec, bool with_no) {
  // The marker 0xFFFF stands where the column count would be, so a reader can tell a missing old
  // row from one with no columns.
  if (!log_supplement.load(std::memory_order_relaxed)) {
    msg_put_i2(m, 0xFFFF);
    return;
  }
  uint16_t n = rec->col_num;
  msg_put_i2(m, n);
  for (uint16_t c = 0; c < n && c < tab->field_num; ++c) {
    if (with_no) msg_put_i2(m, c);
    msg_put_i2(m, (uint16_t)tab->fields[c].type_id);
    put_value(m, tab->fields[c], &rec->vals[c], true);
  }
}

// Without a current transaction, the transaction id, savepoint, statement and row count fields
// stay as modi_msg_begin left them.
void fill_head(MsgBuff *b, int kind, uint8_t parti, int32_t db, int32_t obj) {
  TransCtl *t = curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr;
  msg_set<uint8_t>(b, 2, MSG_MODI_FIRST);
  msg_set<uint16_t>(b, 6, (uint16_t)my_node_id);
  msg_set<uint8_t>(b, MDAT_KIND, (uint8_t)kind);
  msg_set<uint8_t>(b, MDAT_PARTI, parti);
  msg_set<uint32_t>(b, MDAT_DB, (uint32_t)db);
  msg_set<uint32_t>(b, MDAT_OBJ, (uint32_t)obj);
  if (t) {
    msg_set<uint64_t>(b, MDAT_TID, t->tid);
    msg_set<uint32_t>(b, MDAT_SP, (uint32_t)t->sp_level);
    msg_set<uint32_t>(b, MDAT_CMD, (uint32_t)pub_load(t->cmd_no));
    msg_set<uint32_t>(b, MDAT_ROWS, (uint32_t)t->modify_count);
  }
  msg_set<int64_t>(b, MDAT_TIME, sys_time_us.load(std::memory_order_relaxed));
}

// Everything a transaction sends uses one gate, since modi_send_ctls computes it the same way from
// the transaction id. Transaction 1003 with 4 gates uses gate 3; with no gates configured the
// result is 0.
int trans_gate() {
  TransCtl *t = curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr;
  uint64_t tid = t ? t->tid : 0;
  return msg_gate_num > 0 ? (int)((uint32_t)tid % (uint32_t)msg_gate_num) : 0;
}

// Holds the send lock shared for one item; traces the builder's error
// and gives the lock back on every way out.
class SendHold {
 public:
  SendHold() { modi_send_lock.lock_shared(); }
  ~SendHold() { modi_send_lock.unlock_shared(); }
  SendHold(const SendHold &) = delete;
  SendHold &operator=(const SendHold &) = delete;
};

void send_row(const char *who, int kind, Table *tab, const ROWID *rowid, Record *old_rec, Record *new_rec) {
  if (modi_node_num == 0) return;
  // An update is placed by its new row, so changing a key value can move the item to another
  // partition than earlier items of the same row. Only a delete uses the old row.
  uint8_t parti = key_hash(tab, rowid, new_rec ? new_rec : old_rec);
  // The hold lasts until the post returns, so an exclusive holder never sees an item half built or
  // built but not posted.
  SendHold hold;
  MsgBuff *chain = nullptr;
  try {
    chain = build_row_item(kind, tab, rowid, old_rec, new_rec, parti);
  } catch (ZMEx &) {
    reg_sys_trace("MODI", "%s ex", who);
    throw;
  }
  modi_post_item(chain, parti);
}

}  // namespace

// A queued writer blocks new readers as well. A thread that already holds the lock shared must
// therefore not take it again: with a pause waiting, both would wait forever.
void ModiSendLock::lock_shared() {
  MutexLock g(mu_);
  while (held_ || writers_waiting_ > 0) pthread_cond_wait(&cv_, mu_.native());
  ++readers_;
}

void ModiSendLock::unlock_shared() {
  MutexLock g(mu_);
  // Only the last reader out can let a writer in. Readers and writers wait on the same condition
  // variable, so all are woken and test their own condition again.
  if (--readers_ == 0) pthread_cond_broadcast(&cv_);
}

void ModiSendLock::lock() {
  MutexLock g(mu_);
  // Raised before the wait, this count stops further readers, so the number of active ones can
  // only fall to zero.
  ++writers_waiting_;
  while (held_ || readers_ > 0) pthread_cond_wait(&cv_, mu_.native());
  --writers_waiting_;
  held_ = true;
}

void ModiSendLock::unlock() {
  MutexLock g(mu_);
  // Ownership is a flag and mu_ is held only briefly, which is what allows a thread other than the
  // locker to unlock.
  held_ = false;
  pthread_cond_broadcast(&cv_);
}

void init_modi_sender() {}

// Null and empty key cells add nothing to the hash. A table with keys whose values are all null
// keeps hash 0 and lands in partition 0; the row id is used only when the table has no keys at
// all.
uint8_t key_hash(Table *tab, const ROWID *rowid, Record *rec) {
  KeyHash kh;
  bool any = false;
  for (int32_t k = 0; k < tab->modify_key_num && rec; ++k) {
    int32_t c = tab->modify_keys[k];
    if (c < 0 || c >= rec->col_num) continue;
    ZMVar *v = var_deref(&rec->vals[c]);
    if (var_is_null(v) || var_len(v) == 0) continue;
    const uint8_t *p = cell_bytes(v);
    uint32_t n = var_len(v);
    const FieldInfo &f = tab->fields[c];
    // Trailing zero bytes are dropped from NUMERIC and fixed-length CHAR values, so that cells
    // differing only in that padding reach the same partition. A NUMERIC keeps at least its first
    // two bytes.
    if (f.type_id == TID_NUM) {
      while (n > 2 && p[n - 1] == 0) --n;
    } else if (f.type_id == TID_CHAR && !f.varying) {
      while (n > 0 && p[n - 1] == 0) --n;
      if (n == 0) continue;
    }
    kh.add(p, n);
    any = true;
  }
  if (tab->modify_key_num == 0 && !any) kh.add((const uint8_t *)rowid, 16);
  int32_t parts = modify_log_parti_num.load(std::memory_order_relaxed);
  if (parts < 1) parts = 1;
  // At most 256 partitions keeps the remainder within 0 to 255, which the uint8_t result can hold.
  if (parts > 256) parts = 256;
  return (uint8_t)(kh.h % (uint32_t)parts);
}

void create_modify_stub(TransCtl *t, uint16_t node) {
  MutexLock g(trans_op_mutex(t));
  // A node appears once per transaction however many items it gets, so modi_send_ctls sends it a
  // single control message.
  for (TransStub *s = t->modi_stubs; s; s = s->next)
    if (s->node == node) return;
  TransStub *s = alloc_trans_stub();
  s->node = node;
  s->stub_state = 0;
  s->next = t->modi_stubs;
  t->modi_stubs = s;
}

// Does nothing when the node has no stub, so create_modify_stub must run first. The total is sent
// with the control message for the receiver to compare.
void count_modi_item(TransCtl *t, uint16_t node) {
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->modi_stubs; s; s = s->next)
    if (s->node == node) ++s->modi_items;
}

bool modi_node_usable(uint16_t node) {
  return node != 0 && (node == (uint16_t)my_node_id || clu_node_alive(node));
}

// With 3 servers, partition 5 has server 2 as major and wraps round to server 0 as mirror. Each is
// judged separately, so the mirror may be set while the major is 0. With a single server both
// would be the same node, and the mirror is cleared to avoid sending twice.
void modi_targets(int parti, uint16_t *major, uint16_t *mirror) {
  *major = *mirror = 0;
  int n = modi_node_num;
  if (n <= 0) return;
  const ModiSrv &a = modi_srv_tab[parti % n], &b = modi_srv_tab[(parti % n + 1) % n];
  if (a.is_alive() && modi_node_usable(a.node)) *major = a.node;
  if (b.is_alive() && modi_node_usable(b.node)) *mirror = b.node;
  if (*mirror == *major) *mirror = 0;
}

// Takes over the chain in every case. Having no usable target is not an error: the chain is freed
// and 0 is returned.
int modi_post_item(MsgBuff *chain, int parti) {
  uint16_t major, mirror;
  modi_targets(parti, &major, &mirror);
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  uint16_t to[2] = {major, mirror};
  int sent = 0;
  for (int i = 0; i < 2; ++i) {
    if (!to[i]) continue;
    MsgBuff *b = chain;
    // The chain itself goes to the final target, and a copy is made only when a mirror follows the
    // major. If the major is 0, the mirror gets the original.
    bool last = !(i == 0 && to[1]);
    if (!last) b = dup_msg_buffs(chain);
    // Stub and count come before the post, because a post to this node runs the dispatcher on this
    // very thread.
    create_modify_stub(t, to[i]);
    count_modi_item(t, to[i]);
    udp_post_msg(to[i], b);
    if (last) chain = nullptr;
    ++sent;
  }
  if (chain) free_udp_buff(chain);
  return sent;
}

char *get_full_name(Table *tab) {
  char *schema = cache_get_schema_name(tab->db_id, tab->schema_id);
  const char *sn = schema ? schema : "";
  const char *tn = tab->name ? tab->name : "";
  size_t n = strlen(sn) + strlen(tn) + 10;
  char *s = (char *)mc_alloc0(curr_mem(), (uint32_t)n);
  snprintf(s, n, "%s.%s", sn, tn);
  if (schema) mc_free(curr_mem(), schema);
  DBInfo info;
  // Conversion happens only for a named character set other than utf8. The unconverted buffer is
  // then freed, and the caller owns whichever one is returned.
  if (cache_get_dbinfo(tab->db_id, info) && info.charset && info.charset->charset_name &&
      strcmp(info.charset->charset_name, "utf8") != 0) {
    char *c = strconv(curr_mem(), err_cset, info.charset, s, (int)strlen(s), nullptr);
    mc_free(curr_mem(), s);
    return c;
  }
  return s;
}

// Kind 1 needs new_rec, kind 2 needs both records, and any other kind is built as a delete from
// old_rec. The caller owns the returned chain.
MsgBuff *build_row_item(int kind, Table *tab, const ROWID *rowid, Record *old_rec, Record *new_rec, uint8_t parti) {
  MsgModiDat m = modi_msg_begin(trans_gate());
  try {
    fill_head(m.first, kind, parti, tab->db_id, tab->obj_id);
    msg_put_any(m, rowid, 16);
    put_name(m, tab);
    if (kind == 1) {
      msg_put_i2(m, new_rec->col_num);
      for (uint16_t c = 0; c < new_rec->col_num && c < tab->field_num; ++c) {
        msg_put_i2(m, (uint16_t)tab->fields[c].type_id);
        put_value(m, tab->fields[c], &new_rec->vals[c], true);
      }
    } else if (kind == 2) {
      msg_put_i2(m, new_rec->col_num);
      put_keys(m, tab, old_rec);
      // The count precedes the cells in the message, so the changed cells are counted in a pass of
      // their own. Both loops must keep the same bounds and test, or the count would not match
      // what follows.
      uint16_t changed = 0;
      for (uint16_t c = 0; c < new_rec->col_num && c < tab->field_num; ++c)
        changed += (new_rec->vals[c].cap & CF_CHANGED) != 0;
      msg_put_i2(m, changed);
      for (uint16_t c = 0; c < new_rec->col_num && c < tab->field_num; ++c) {
        if (!(new_rec->vals[c].cap & CF_CHANGED)) continue;
        msg_put_i2(m, c);
        msg_put_i2(m, (uint16_t)tab->fields[c].type_id);
        put_value(m, tab->fields[c], &new_rec->vals[c], true);
      }
      put_old_row(m, tab, old_rec, true);
    } else {
      put_keys(m, tab, old_rec);
      put_old_row(m, tab, old_rec, false);
    }
    modi_msg_finish(m);
  } catch (...) {
    // A value that is too long raises an error halfway through, so the partial chain is released
    // here and the caller has nothing to free.
    free_udp_buff(m.first);
    throw;
  }
  return m.first;
}

void modi_send_insert(Table *tab, const ROWID *rowid, Record *rec) {
  send_row("modi_send_insert", 1, tab, rowid, nullptr, rec);
}

void modi_send_update(Table *tab, const ROWID *rowid, Record *old_rec, Record *new_rec) {
  send_row("modi_send_update", 2, tab, rowid, old_rec, new_rec);
}

void modi_send_delete(Table *tab, const ROWID *rowid, Record *rec) {
  send_row("modi_send_delete", 3, tab, rowid, rec, nullptr);
}

// The condition reads its columns through the thread's current record, so the item row is swapped
// in for the evaluation. The previous row and record are put back on both the normal and the error
// path, since an enclosing execution may still be using them.
bool check_modi_cond(Table *, Eval *cond, Record *rec, char *frame) {
  ExecThd *ex = exec_thd(curr_thd);
  const uint8_t *saved_row = ex->cur_row;
  Record *saved = ex->cur_rec;
  ex->cur_row = nullptr;
  ex->cur_rec = rec;
  ZMVar v{};
  try {
    compute_expr(cond, &v, frame);
  } catch (...) {
    ex->cur_row = saved_row;
    ex->cur_rec = saved;
    throw;
  }
  ex->cur_row = saved_row;
  ex->cur_rec = saved;
  // Null counts as not satisfied, and so does a negative byte such as 0xFF. The result is read
  // before the release, which may give up the value.
  bool r = !var_is_null(&v) && (int8_t)v.data.b[0] > 0;
  var_release(&v);
  return r;
}

TType *get_type_A(int code) {
  static const char *const names[] = {nullptr, "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "DATETIME"};
  if (code < 1 || code > 5) return nullptr;
  return get_type(names[code]);
}
