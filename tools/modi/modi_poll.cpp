#include "tools/modi/modi_poll.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/scan.h"
#include "exec/stmt_cancel.h"
#include "net/dbc.h"
#include "pl/objects/trig_fire.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/plan/plan.h"
#include "storage/file/ctl_file.h"
#include "storage/heap/row_image.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_visible.h"
#include "tools/modi/modi_bounds.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_data.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_reader.h"
#include "tools/modi/modi_sql.h"
#include "types/list_reply.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_POLL_PARSE = 90, ERR_POLL_NOT_BOOL = 100, ERR_POLL_GATHER = 159, ERR_POLL_SUBS = 1164,
              ERR_POLL_ARG = 702, ERR_POLL_META = 1177;
constexpr int POLL_OBJK_REPL = 13, POLL_PRIV_CREATE = 10;
constexpr int64_t SAVE_EVERY = 104857600;
constexpr uint64_t RENEW_AFTER = 1048576;

// The virtual table's columns: name and get_type_A code.
struct VCol {
  const char *name;
  int type_a;
};
constexpr VCol Modi_col_name[] = {
    {"TRAN_ID", 4}, {"ACTION", 1},       {"PARTI_NO", 1},    {"SRC_NID", 2}, {"DB_ID", 3},
    {"DILIVER_TIME", 5}, {"COMMIT_TIME", 5}, {"FNO", 3}, {"FPOS", 4},    {"OBJ_ID", 3},
};
constexpr int VCOL_NUM = (int)(sizeof Modi_col_name / sizeof Modi_col_name[0]);

// The result columns and their type codes.
constexpr ReplyCol poll_cols[] = {
    {"TRAN_ID", 6, -1},      {"ACTION", 5, -1},      {"PARTI_NO", 5, -1}, {"SRC_NID", 5, -1}, {"DB_ID", 5, -1},
    {"OBJ_ID", 5, -1},       {"DILIVER_TIME", 13, -1}, {"COMMIT_TIME", 13, -1}, {"FNO", 5, -1}, {"FPOS", 6, -1},
    {"LOB_NUM", 5, -1},      {"DAT_LEN", 5, -1},     {"DATA", 33, -1},    {"SQL", 30, -1},    {"SQL_UNDO", 30, -1},
};

ZMVar *poll_arg(ZMVar *args, int i) { return var_deref(&args[i]); }

int64_t poll_arg_int(ZMVar *args, int i, int64_t dflt) {
  ZMVar *v = poll_arg(args, i);
  if (var_is_null(v)) return dflt;
  switch (var_len(v)) {
    case 1: return (int8_t)v->data.i1;
    case 2: return v->data.i2;
    case 4: return v->data.i4;
    default: return v->data.i64;
  }
}

std::string poll_arg_text(ZMVar *args, int i) {
  ZMVar *v = poll_arg(args, i);
  if (var_is_null(v)) return {};
  std::string s(var_ptr(v), var_len(v));
  if (size_t z = s.find('\0'); z != std::string::npos) s.resize(z);
  return s;
}

// The thread's memory context replaced by a private binned one for the
// call, restored on every way out.
class PollMem {
 public:
  PollMem() : thd_(curr_thd), saved_(thd_->curr_mem), mem_(create_bin_mem(saved_, 8192, false)) {
    thd_->curr_mem = mem_;
  }
  ~PollMem() {
    thd_->curr_mem = saved_;
    mem_->clear(mem_);
    mc_free(mc_owner(mem_), mem_);
  }
  PollMem(const PollMem &) = delete;
  PollMem &operator=(const PollMem &) = delete;
  void reset() { mem_->reset(mem_); }

 private:
  Thd *thd_;
  MemCtx *saved_;
  BinMem *mem_;
};

void send_i4(DBC *sess, int32_t x) {
  ZMVar v{};
  var_set_scalar<int32_t>(&v, x);
  SysTypeI4->output_func(&v, sess);
}

void send_i8(DBC *sess, int64_t x) {
  ZMVar v{};
  var_set_scalar<int64_t>(&v, x);
  SysTypeI8->output_func(&v, sess);
}

void send_message(DBC *sess, const char *text) {
  sess_send(sess, "M", 1);
  int n = (int)strlen(text);
  NetSendI4(sess, n);
  sess_send(sess, text, n);
  sess_flush(sess);
}

// The twelve header columns, TRAN_ID .. DAT_LEN.
void send_head(DBC *sess, const ModiHead &h, int64_t dtime, int64_t ctime, int32_t fno, int64_t fpos, int lobs) {
  send_i8(sess, (int64_t)h.tid);
  send_i4(sess, (int8_t)h.kind);
  send_i4(sess, h.parti);
  send_i4(sess, h.src);
  send_i4(sess, h.db);
  send_i4(sess, h.obj);
  send_i8(sess, dtime);
  send_i8(sess, ctime);
  send_i4(sess, fno);
  send_i8(sess, fpos);
  send_i4(sess, lobs);
  send_i4(sess, h.data_len);
}

void fill_row(ZMVar *vals, const ModiHead &h) {
  var_set_scalar<int64_t>(&vals[0], (int64_t)h.tid);
  var_set_scalar<int8_t>(&vals[1], (int8_t)h.kind);
  var_set_scalar<int8_t>(&vals[2], (int8_t)h.parti);
  var_set_scalar<int16_t>(&vals[3], (int16_t)h.src);
  var_set_scalar<int32_t>(&vals[4], h.db);
  var_set_scalar<int64_t>(&vals[5], h.deliver_time);
  var_set_scalar<int64_t>(&vals[6], h.commit_time);
  var_set_scalar<int32_t>(&vals[7], h.file_no);
  var_set_scalar<int64_t>(&vals[8], h.offset);
  var_set_scalar<int32_t>(&vals[9], h.obj);
}

// A row per LOB descriptor (i32 length, i32 file number, i64 offset) at
// the end of the item's data.
void send_lob_rows(DBC *sess, ModiReader &r, const ModiData *m, int mode) {
  const int n = m->head.lob_num;
  if (n <= 0 || (int64_t)n * 16 > m->head.data_len) return;
  const uint8_t *d = m->data() + m->head.data_len - 16 * n;
  for (int i = 0; i < n; ++i, d += 16) {
    int32_t len, fno;
    int64_t off;
    memcpy(&len, d, 4);
    memcpy(&fno, d + 4, 4);
    memcpy(&off, d + 8, 8);
    if (len < 0) zm_raise(ERROR, ERR_POLL_META, "poll error lob descriptor");
    auto *buf = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)(MODI_HEAD_SIZE + len));
    r.read_lob(buf, fno, off, MODI_HEAD_SIZE + len);
    ModiHead lh;
    memcpy(&lh, buf, MODI_HEAD_SIZE);
    const int64_t now_ms = sys_time_us.load(std::memory_order_relaxed) / 1000;
    reply_row(sess);
    send_head(sess, lh, now_ms, now_ms, fno, lh.offset, n);
    if (mode == 1)
      NetSendI4(sess, 0);
    else
      sess_send_value(sess, buf + MODI_HEAD_SIZE, len);
    NetSendI4(sess, 0);
    NetSendI4(sess, 0);
    mc_free(curr_mem(), buf);
  }
}

// The explicit start must be an item header written where it lies.
void check_start(const ModiReader &r, int64_t off) {
  ModiHead h{};
  if (off < 0 || off >= modi_pice_len.load(std::memory_order_relaxed) ||
      pread(r.fd(), &h, MODI_HEAD_SIZE, off) != MODI_HEAD_SIZE || h.offset != off)
    zm_raise(ERROR, ERR_POLL_ARG, "7");
}

void flush_client_hook() {
  if (DBC *s = curr_dbc()) sess_flush(s);
}

// A long wait keeps the transaction's id from holding back the active
// bitmap and the commit-clock log: begin a new one once ids ran far ahead.
void renew_trans_hook() {
  Thd *t = curr_thd;
  if (!t || !t->sto) return;
  TransCtl *tc = sto_thd(t)->curr_trans;
  if (!tc || !tc->active) return;
  uint64_t next;
  {
    MutexLock g(trans_act_lock);
    next = (uint64_t)g_ctl_var.trans_id;
  }
  if (next <= tc->tid + RENEW_AFTER) return;
  const bool ro = tc->no_write != 0;
  commit_trans();
  begin_trans(ro);
}

// An item reaches the log before its transaction's commit record: the
// commit waits for the log's answer first, so that no acknowledged change
// is missing there. A kill in between rolls the transaction back at the
// restart, which marks its items skip; a poller that already sent them
// would have handed out a change that never happened. So an item of this
// node's transaction goes out only once that commit record is on disk.
class CommitGate {
 public:
  // False: the transaction ended rolled back and its item is not sent.
  bool pass(const ModiHead &h) {
    if (h.tid == 0 || h.src != (uint16_t)my_node_id) return true;
    if (h.tid >= durable_below_) wait_durable(h.tid);
    return !trans_never_visible(h.tid);
  }

 private:
  void wait_durable(uint64_t tid) {
    // Ids below the oldest active one have ended (their end record put);
    // above it the id's own bit tells.
    for (bool first = true;
         tid >= min_act_trans_id.load(std::memory_order_acquire) && trans_id_active(tid); first = false) {
      if (first) flush_client_hook();
      stmt_cancel_check();
      renew_trans_hook();
      usleep(200);
    }
    // Read in this order: every id below `below` put its end record
    // before `need`.
    const uint64_t below = min_act_trans_id.load(std::memory_order_acquire);
    const uint64_t need = xlog_put_pos.load(std::memory_order_acquire);
    if (xlog_wrt_pos.load(std::memory_order_acquire) < need) flush_redo_log(need);
    if (below > durable_below_) durable_below_ = below;
  }

  uint64_t durable_below_ = 0;  // every id below ended with its end record on disk
};

}  // namespace

CataTable *create_avirtual_tableforparse() {
  auto *t = (CataTable *)mc_alloc0(curr_mem(), sizeof(CataTable));
  t->name = "~TMP_modi_log";
  t->db_id = curr_thd ? curr_thd->db_id : 0;
  t->schema_id = curr_thd ? curr_thd->schema_id : 0;
  t->org = ORG_FUNC;
  t->rows = 1;
  t->col_num = VCOL_NUM;
  t->cols = (CataCol *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CataCol) * VCOL_NUM));
  for (int i = 0; i < VCOL_NUM; ++i) {
    t->cols[i].name = Modi_col_name[i].name;
    t->cols[i].type = get_type_A(Modi_col_name[i].type_a);
  }
  return t;
}

Eval *make_modi_check_func(MemCtx *mc, CataTable *tab, const char *cond) {
  // The text is parsed as the condition of a query of nothing; the tree
  // must hold that condition alone, so no clause or statement rides in.
  std::string sql = "SELECT 0 FROM DUAL WHERE ";
  sql += cond;
  List *stmts = parse_str(sql.c_str(), false, 0);
  if (!stmts || stmts->next || !is_a((Node *)lfirst(stmts), T_SelectStmt)) zm_raise(ERROR, ERR_POLL_PARSE);
  auto *s = (SelectStmt *)lfirst(stmts);
  if (!s->where || s->set_op || s->larg || s->rarg || s->group_by || s->having || s->sort || s->limit_count ||
      s->limit_offset || s->for_update || s->connect_by || s->start_with || s->into || s->with_clause ||
      s->distinct || length(s->from) != 1 || length(s->targets) != 1)
    zm_raise(ERROR, ERR_POLL_PARSE);

  Query *q = make_query(QK_SELECT, nullptr, 0);
  q->level = q;
  q->read_only = 1;
  q->phase = PH_WHERE;
  auto *r = (RTable *)newNode(sizeof(RTable), T_RTable);
  r->table = tab;
  r->name = const_cast<char *>(tab->name);
  r->db_id = tab->db_id;
  r->schema_id = tab->schema_id;
  r->col_num = tab->col_num;
  r->cols = (RelCol **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RelCol *) * (size_t)tab->col_num));
  for (int32_t i = 0; i < tab->col_num; ++i) {
    auto *c = (RelCol *)newNode(sizeof(RelCol), T_RelCol);
    c->type = tab->cols[i].type;
    c->name = const_cast<char *>(tab->cols[i].name);
    r->cols[i] = c;
  }
  q->from = lappend(nullptr, r);
  Expr *e = parse_expr(q, s->where);
  if (q->sublinks || q->params || q->aggrs || q->windows || q->seq_calls) zm_raise(ERROR, ERR_POLL_PARSE);
  if (!e || !e->type || e->type->type_id != TID_BOOL) zm_raise(ERROR, ERR_POLL_NOT_BOOL);
  return plan_expr(mc, e);
}

void install_modi_poll_hooks() { set_modi_read_hooks({flush_client_hook, renew_trans_hook}); }

void bldin_poll_modify_data_impl(ZMVar *args, ZMVar *) {
  if (trig_depth() != 0) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  if (clu_node_num > 1 && !(my_node_flags & NODE_GATHER)) zm_raise(ERROR, ERR_POLL_GATHER, "GATHER在对应的节点");
  DBC *sess = curr_dbc();
  if (!sess) zm_raise(ERROR, ERR_NO_AUTH);
  const int32_t db = curr_thd->db_id;
  const int32_t user = sess->user_id;
  if (user != 1 && !sys_check_auth(db, user, 0, 0, 0, POLL_OBJK_REPL, POLL_PRIV_CREATE)) zm_raise(ERROR, ERR_NO_AUTH);

  std::string name = poll_arg_text(args, 0);
  if (name.size() > 127) name.resize(127);
  const int32_t parti = (int32_t)poll_arg_int(args, 1, 0);
  const std::string filter = poll_arg_text(args, 2);
  const int64_t limit = poll_arg_int(args, 3, 0);
  const bool save = poll_arg_int(args, 4, 0) == 1;
  int32_t fno = (int32_t)poll_arg_int(args, 5, -1);
  int64_t off = poll_arg_int(args, 6, 0);
  const int mode = (int)poll_arg_int(args, 7, 0);
  const bool explicit_start = fno >= 0;
  const bool streaming = limit == 0;

  const int32_t subs = get_subscriber_id(name.c_str());
  if (subs < 1) zm_raise(ERROR, ERR_POLL_SUBS, name.c_str());
  if (!explicit_start) {
    fno = get_stream_pos(subs, parti, &off);
    if (fno < 0) {
      fno = get_modify_log_min_fn(db, parti);
      off = 0;
    }
  }

  // The filter is planned in the call's outer context: its plan outlives
  // the per-item resets.
  Eval *cond = nullptr;
  char *frame = nullptr;
  Record row;
  ZMVar vals[VCOL_NUM] = {};
  if (!filter.empty()) {
    CataTable *vt = create_avirtual_tableforparse();
    ExecThd *ex = exec_thd();
    const uint32_t frame0 = ex->frame_len;
    ex->frame_len = 0;
    try {
      cond = make_modi_check_func(curr_mem(), vt, filter.c_str());
    } catch (...) {
      ex->frame_len = frame0;
      throw;
    }
    const uint32_t need = ex->frame_len;
    ex->frame_len = frame0;
    if (need) frame = exec_new_frame(curr_mem(), need);
    row = Record((uint16_t)VCOL_NUM, vals);
  }

  ModiReader r(db, (uint32_t)parti, fno, off);
  if (r.fd() < 0 || parti < 0) {
    char t[96];
    snprintf(t, sizeof t, "/MODI/DB_%08X_%08X.DMF,%llx ", (unsigned)parti, (unsigned)fno, (unsigned long long)off);
    zm_raise(ERROR, ERR_OPEN_FILE, t);
  }
  if (explicit_start) check_start(r, off);

  // A copy that joined beside its peer lacks the files the peer wrote
  // while it was away, and with them the descriptions written there.
  std::vector<ModiHole> holes;
  if (mode != 2) holes = modi_chain_holes(db, (uint32_t)parti, get_modify_log_min_fn(db, parti));

  reply_head(sess, poll_cols, (int)(sizeof poll_cols / sizeof poll_cols[0]));

  PollMem pm;
  const int ignore = (int)ignore_when_meta_err.load(std::memory_order_relaxed);
  int64_t bytes = 0, saved_at = 0, missing = 0, sent = 0;
  CommitGate gate;
  for (uint64_t pass = 1;; ++pass) {
    if (!streaming && bytes >= limit) break;
    // Saved between items, once the rows before it went out to the client:
    // a kill right after the save must not leave an item behind it unsent.
    if (save && bytes - saved_at > SAVE_EVERY) {
      sess_flush(sess);
      set_stream_pos(subs, parti, r.file_no(), r.offset());
      saved_at = bytes;
    }
    if (pass % 100 == 0) {
      pm.reset();
      stmt_cancel_check();
    }
    ModiData *m = r.read_item(streaming);
    if (!m) break;
    const ModiHead &h = m->head;
    bytes += MODI_HEAD_SIZE + h.data_len;
    if (cond) {
      fill_row(vals, h);
      if (!check_modi_cond(nullptr, cond, &row, frame)) {
        mc_free(curr_mem(), m);
        continue;
      }
    }
    if (!gate.pass(h)) {
      mc_free(curr_mem(), m);
      continue;
    }
    const ModiTable *desc = cache_get_ddl_modi_log(&h);
    bool with_sql = mode != 2;
    // A description that may have changed inside a hole is as good as
    // missing; skipping such items would drop rows the peer still serves,
    // so only an explicit "without SQL" lets them through.
    const bool doubt = with_sql && h.kind < 7 && !holes.empty() && modi_desc_in_doubt(holes, desc, h);
    if ((!desc || doubt) && mode != 2 && h.kind < 7) {
      char t[200];
      if (doubt)
        snprintf(t, sizeof t,
                 "table meta info not held on this node (log files missing here),tabid=%d pos(pno:%d,fno:%d,"
                 "fpos:%lld)",
                 h.obj, (int)h.parti, h.file_no, (long long)h.offset);
      else
        snprintf(t, sizeof t, "table meta info not found,tabid=%d pos(pno:%d,fno:%d,fpos:%lld)", h.obj,
                 (int)h.parti, h.file_no, (long long)h.offset);
      if (ignore == 0 || (doubt && ignore != 1)) zm_raise(ERROR, ERR_POLL_META, t);
      if (missing++ % 10000 == 0) {
        reg_sys_trace("MODI", "%s", t);
        send_message(sess, t);
      }
      if (ignore != 1) {
        mc_free(curr_mem(), m);
        continue;
      }
      with_sql = false;
    }
    // The texts first: an item they refuse fails the poll before any of
    // its row went out, so the client never reads half a row.
    ModiSql texts;
    if (with_sql)
      texts = make_modi_sql(desc, h, m->data(), log_supplement.load(std::memory_order_relaxed), sess->user_name);
    reply_row(sess);
    send_head(sess, h, h.deliver_time / 1000, h.commit_time / 1000, r.file_no(), h.offset, h.lob_num);
    if (mode == 1)
      NetSendI4(sess, 0);
    else
      sess_send_value(sess, m->data(), h.data_len);
    send_modi_texts(texts);
    send_lob_rows(sess, r, m, mode);
    mc_free(curr_mem(), m);
    if (++sent % 200 == 0) {
      sess_flush(sess);
      if (sess_take_stop(sess)) break;
    }
  }
  if (save) {
    sess_flush(sess);
    set_stream_pos(subs, parti, r.file_no(), r.offset());
  }
}
