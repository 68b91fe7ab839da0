// The heap kinds of the data sync (6-10, 16, 17): the senders behind the
// heap rows' door, which pick the copies, make them participants of the
// sending transaction and record what they sent on the thread, and the
// receivers, which join the sender's transaction, call the copy's applier
// and acknowledge. See dsync.h for the head and payloads.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/dsync/dsync.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "storage/heap/heap_copy.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_pool.h"
#include "types/zm_var.h"

namespace {

// Raised when a message names a target store that does not exist here or that now belongs to
// another global store.
constexpr int ERR_SWITCHING = 847;

// Gives null for a thread without storage state, without a bound transaction, or with one whose
// tid is still 0, so callers have a single test for "no transaction".
TransCtl *cur_trans() {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  return t && t->tid ? t : nullptr;
}

// The root's identity of the transaction (a proxy names its root's).
uint64_t root_tid_of(const TransCtl *t) { return t->root_node == (uint16_t)my_node_id ? t->tid : t->root_tid; }

// One more acknowledgement from `node` (0 or 1) and the node a
// participant unless it is this node or listed already.
void expect_from(TransCtl *t, uint16_t node, int ack) {
  // The stub is allocated before the mutex is taken, so no allocation happens under it. For node 0
  // or this node there is no stub, and only the count below changes.
  TransStub *s = node && node != (uint16_t)my_node_id ? alloc_trans_stub() : nullptr;
  {
    MutexLock g(trans_op_mutex(t));
    if (s) {
      bool known = false;
      for (TransStub *q = t->participants; q && !known; q = q->next) known = q->node == node;
      if (!known) {
        s->node = node;
        s->next = t->participants;
        t->participants = s;
        // Clearing s marks the stub as owned by the list. If the node was already listed, s stays
        // set and is freed after the lock is released.
        s = nullptr;
      }
    }
    // Counted even when the node was already listed, because each copy answers for itself: two
    // copies on node 3 give one participant but raise sync_want by 2.
    t->sync_want += ack;
  }
  if (s) free_trans_stub(s);
}

}  // namespace

// Fills tg with the live receivers of a change and returns false when there are none. With
// transactional set it also enlists them and counts their acknowledgements, so it must run before
// the message is posted; otherwise an answer could arrive before it is expected. Anything that can
// refuse the change belongs before this call, since a count raised for a message that is not sent
// would not be met.
bool sync_pick(Store *sto, SyncTargets &tg, bool transactional, int ack) {
  // The descriptor is read into tg.s, so clearing dead nodes from its mask below leaves the
  // caller's store untouched.
  get_store(sto->store_no, tg.s);
  tg.n = sync_receivers(tg.s, tg.nodes, tg.stores);
  // A dead duplicate node is neither sent to nor waited for.
  for (int i = 0; i < 64; ++i)
    if ((tg.s.dup_mask >> i & 1) && !clu_node_alive(i + 1)) tg.s.dup_mask &= ~(1ull << i);
  Thd *thd = curr_thd;
  StoThd *st = thd ? thd->sto : nullptr;
  // Recorded before the early return, so a change without receivers overwrites what the previous
  // change left on the thread.
  if (st) {
    st->sync_num = tg.n;
    st->sync_nodes[0] = tg.n > 0 ? tg.nodes[0] : 0;
    st->sync_nodes[1] = tg.n > 1 ? tg.nodes[1] : 0;
    st->dup_node_mask = transactional ? tg.s.dup_mask : 0;
  }
  if (tg.n == 0 && tg.s.dup_mask == 0) return false;
  // A thread with rcall set enlists and counts nothing here; what it leaves behind is the record
  // made on the thread above.
  if (transactional && !(thd && thd->rcall)) {
    if (TransCtl *t = cur_trans()) {
      for (int i = 0; i < tg.n; ++i) expect_from(t, tg.nodes[i], ack);
      // Bit i of the mask stands for node i + 1: a mask of binary 101 enlists nodes 1 and 3.
      for (int i = 0; i < 64; ++i)
        if (tg.s.dup_mask >> i & 1) expect_from(t, (uint16_t)(i + 1), ack);
    }
  }
  return true;
}

// Starts a message whose token is the root's transaction id, or 0 without a transaction. The
// answer is addressed to the root's node, where that id has its meaning, even when a proxy on
// another node sends the change.
MsgSync *sync_new_trans_msg(const SyncTargets &tg, int kind, bool ack) {
  TransCtl *t = cur_trans();
  MsgSync *m = sync_new_msg(tg.s, kind, ack, t ? root_tid_of(t) : 0);
  msg_set<uint16_t>(m, SYNC_REPLY_NODE_OFF, t && t->root_node ? t->root_node : (uint16_t)my_node_id);
  return m;
}

// Writes a fixed block of 36 bytes. The values carry no tags, so their order and widths must stay
// in step with the reads in sync_join_sender. Without a transaction the id goes out as 0, which
// that function refuses.
void sync_put_trans_ctx(MsgSync **w) {
  TransCtl *t = cur_trans();
  uint64_t tid = 0, parent = 0, clock = 0;
  uint16_t root = (uint16_t)my_node_id, sp = 0, iso = 0;
  uint32_t cmd = 0;
  uint8_t no_write = 0, cmd_ro = 0;
  if (t) {
    tid = root_tid_of(t);
    if (t->parent) parent = root_tid_of(t->parent);
    root = t->root_node ? t->root_node : (uint16_t)my_node_id;
    sp = (uint16_t)t->sp_level;
    cmd = (uint32_t)t->cmd_no;
    iso = (uint16_t)t->iso_level;
    no_write = t->no_write ? 1 : 0;
    cmd_ro = t->cmd_read_only ? 1 : 0;
    clock = t->cmd_clock;
  }
  sync_put(w, &tid, 8);
  sync_put(w, &parent, 8);
  sync_put(w, &root, 2);
  sync_put(w, &sp, 2);
  sync_put(w, &cmd, 4);
  sync_put(w, &iso, 2);
  sync_put(w, &no_write, 1);
  sync_put(w, &cmd_ro, 1);
  sync_put(w, &clock, 8);
}

// Reads the context block and attaches the thread to this node's proxy of the sender's
// transaction. It must be called at the point of the payload where the sender wrote the block, and
// be followed by sync_end_trans_msg, which puts the thread back on its own transaction.
SyncCtx sync_join_sender(MsgSync *m) {
  SyncCtx c{};
  sync_get(m, &c.tid, 8);
  sync_get(m, &c.parent, 8);
  sync_get(m, &c.root, 2);
  sync_get(m, &c.sp, 2);
  sync_get(m, &c.cmd, 4);
  sync_get(m, &c.iso, 2);
  sync_get(m, &c.no_write, 1);
  sync_get(m, &c.cmd_ro, 1);
  sync_get(m, &c.clock, 8);
  // Checked before any proxy is touched, so a malformed block cannot create one: the id must be
  // set, the root must lie in 1 to max_node_num, and the isolation level may be at most 4.
  if (c.tid == 0 || c.root == 0 || c.root > max_node_num || c.iso > 4) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  // The sending node and the root may differ, as when a proxy on node 2 makes a change for a
  // transaction rooted on node 1, so both are tested for being alive.
  const uint16_t src = m->head.src, me = (uint16_t)my_node_id;
  // Once a node is declared dead its transactions' proxies here are
  // settled by the death pass (aborted, or kept in doubt): a change still
  // queued from it, or for a transaction rooted on it, joins an existing
  // proxy only, since a new one would never be ended. Every change of a
  // transaction that commits is acknowledged before its commit, so a
  // change finding no transaction belongs to one that rolled back.
  if ((src != me && !clu_node_alive(src)) || (c.root != me && !clu_node_alive(c.root)))
    c.joined = try_touch_proxy_trans(src, c.root, c.tid, (int16_t)c.sp, (int32_t)c.cmd, c.iso, c.no_write != 0,
                                     c.cmd_ro != 0, c.clock) != 0;
  else
    c.joined = touch_proxy_trans(src, c.root, c.tid, c.parent, (int16_t)c.sp, (int32_t)c.cmd, c.iso,
                                 c.no_write != 0, c.cmd_ro != 0, c.clock) != 0;
  return c;
}

// Null when no transaction was joined. The receivers then skip the applier but still go through
// sync_end_trans_msg, so a wanted acknowledgement is sent all the same.
Store *sync_joined_copy(MsgSync *m, const SyncCtx &c) { return c.joined ? sync_target_copy(m) : nullptr; }

// A nonzero target names the store directly, and a mismatch is an error. Target 0 means the copy
// recorded by the cache for the global store; if there is none, the result is null and the caller
// drops the change.
Store *sync_target_copy(MsgSync *m) {
  const uint32_t targ = sync_targ_sto_no(m), g = sync_gsto_no(m);
  if (targ) {
    Store *s = get_store(targ);
    if (!s || s->gsto_no != g) zm_raise(7, ERR_SWITCHING);
    return s;
  }
  const uint32_t no = dsync_cache_copy(g);
  Store *s = no ? get_store(no) : nullptr;
  // The recorded number may by now lead to a different store, so its global number is compared
  // before it is used.
  return s && s->gsto_no == g ? s : nullptr;
}

// Call it last, after the change is applied, because the root waits for this answer before it
// commits. The thread leaves the proxy first, so it is no longer bound to it once the root can
// move on.
void sync_end_trans_msg(MsgSync *m) {
  StoThd *st = curr_thd->sto;
  if (st && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
  if (sync_ack_wanted(m)) dsync_ack(m);
}

namespace {

void hsync_put_pos(MsgSync **w, int16_t blk, int16_t slot) {
  sync_put(w, &blk, 2);
  sync_put(w, &slot, 2);
}

// Image lengths travel as u16: a longer one would arrive cut short on the
// copy, so it is refused before any target is picked or counted on.
void hsync_check_len(int len) {
  // For example, 65540 would be written as length 4 in front of 65540 bytes, and the reader would
  // lose its place in the payload.
  if (len < 0 || len > UINT16_MAX) zm_raise(ERROR, ERR_REC_LEN);
}

// Relies on the caller having run hsync_check_len; the cast here does not check.
void hsync_put_image(MsgSync **w, const uint8_t *p, int len) {
  uint16_t n = (uint16_t)len;
  sync_put(w, &n, 2);
  sync_put_bytes(w, p, (uint32_t)len);
}

// Without ack the targets still become participants, but nothing is added to the count. The
// payload is context, position, flags and image: a 100-byte row takes 36 + 4 + 2 + 2 + 100 = 144
// bytes.
void hsync_send_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags, bool ack) {
  hsync_check_len(len);
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, ack ? 1 : 0)) return;
  MsgSync *m = sync_new_trans_msg(tg, 6, ack);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  int16_t f = (int16_t)flags;
  hsync_put_pos(&w, blk, slot);
  sync_put(&w, &f, 2);
  hsync_put_image(&w, row, len);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void hsync_send_insert_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, bool ack) {
  hsync_check_len(len);
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, ack ? 1 : 0)) return;
  MsgSync *m = sync_new_trans_msg(tg, 7, ack);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  hsync_put_pos(&w, blk, slot);
  hsync_put_image(&w, piece, len);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

// Sends just the columns marked CF_CHANGED. All their lengths are checked in a first pass, since
// raising after sync_pick would leave the transaction counting on an answer to a message never
// sent.
void hsync_send_update(Store *sto, int16_t blk, int16_t slot, Record *rec, int flags) {
  for (int i = 0; i < rec->col_num; ++i) {
    // The changed mark is read from the cell itself, while null state and length come from the
    // value it may refer to.
    const ZMVar *v = var_deref(&rec->vals[i]);
    if ((rec->vals[i].cap & CF_CHANGED) && !var_is_null(v)) hsync_check_len((int)var_len(v));
  }
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, 1)) return;
  MsgSync *m = sync_new_trans_msg(tg, 8, true);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  int16_t f = (int16_t)flags, n = (int16_t)rec->col_num, changed = 0;
  // The count goes ahead of the entries so the receiver knows how many to read. With columns 1 and
  // 3 of 5 changed, n is 5, changed is 2, and two entries with indexes 1 and 3 follow.
  for (int i = 0; i < rec->col_num; ++i) changed += (rec->vals[i].cap & CF_CHANGED) ? 1 : 0;
  hsync_put_pos(&w, blk, slot);
  sync_put(&w, &f, 2);
  sync_put(&w, &n, 2);
  sync_put(&w, &changed, 2);
  for (int16_t i = 0; i < n; ++i) {
    ZMVar *c = &rec->vals[i];
    if (!(c->cap & CF_CHANGED)) continue;
    const ZMVar *v = var_deref(c);
    uint8_t tag = var_is_null(v) ? 1 : 0;
    sync_put(&w, &i, 2);
    sync_put(&w, &tag, 1);
    if (tag) {
      // A null has no bytes; the low 16 bits of the cell's own len travel instead and become the
      // len of the receiver's cell.
      int16_t low = (int16_t)(c->len & 0xFFFF);
      sync_put(&w, &low, 2);
    } else {
      hsync_put_image(&w, (const uint8_t *)var_ptr(v), (int)var_len(v));
    }
  }
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

// The caller must provide 8 readable bytes after the len bytes of the row. The longest row
// accepted is therefore 65527 bytes.
void hsync_send_replace(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  // The 8 bytes past the image travel with it under the same u16.
  hsync_check_len(len + 8);
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, 1)) return;
  MsgSync *m = sync_new_trans_msg(tg, 9, true);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  int16_t f = (int16_t)flags;
  hsync_put_pos(&w, blk, slot);
  sync_put(&w, &f, 2);
  hsync_put_image(&w, row, len + 8);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void hsync_send_delete(Store *sto, int16_t blk, int16_t slot, int flags) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, 1)) return;
  MsgSync *m = sync_new_trans_msg(tg, 10, true);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  int16_t f = (int16_t)flags;
  hsync_put_pos(&w, blk, slot);
  sync_put(&w, &f, 2);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

// Imports carry no context block and token 0, ask for no acknowledgement and enlist no
// participants. Rows and pieces share this layout and differ only in kind.
void hsync_send_import(Store *sto, int16_t blk, int16_t slot, const uint8_t *p, int len, int arg, int kind) {
  hsync_check_len(len);
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, kind, false, 0);
  MsgSync *w = m;
  int32_t a = arg;
  hsync_put_pos(&w, blk, slot);
  sync_put(&w, &a, 4);
  hsync_put_image(&w, p, len);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void hsync_send_import_row(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int arg) {
  hsync_send_import(sto, blk, slot, row, len, arg, 16);
}
void hsync_send_import_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, int arg) {
  hsync_send_import(sto, blk, slot, piece, len, arg, 17);
}

// ---- receivers ----

void hsync_get_pos(MsgSync *m, int16_t &blk, int16_t &slot) {
  sync_get(m, &blk, 2);
  sync_get(m, &slot, 2);
}

// The result points into the message and is valid only as long as it is. An empty image gives null
// with n set to 0.
const uint8_t *hsync_get_image(MsgSync *m, int &n) {
  uint16_t len;
  sync_get(m, &len, 2);
  n = len;
  const uint8_t *p = sync_get_bytes(m, len);
  return len ? p : nullptr;
}

}  // namespace

// The whole payload is read in the order hsync_send_insert wrote it before the copy is looked up.
// The applier gets the sender's command number, not one of this thread.
void _sync_heap_insert(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int16_t blk, slot, f;
  int n;
  hsync_get_pos(m, blk, slot);
  sync_get(m, &f, 2);
  const uint8_t *img = hsync_get_image(m, n);
  if (Store *s = sync_joined_copy(m, c)) on_sync_insert_heap(s, blk, slot, img, n, (int32_t)c.cmd, f);
  sync_end_trans_msg(m);
}

void _sync_heap_insert_ov(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int16_t blk, slot;
  int n;
  hsync_get_pos(m, blk, slot);
  const uint8_t *p = hsync_get_image(m, n);
  if (Store *s = sync_joined_copy(m, c)) on_sync_insert_heap_ov(s, blk, slot, p, n);
  sync_end_trans_msg(m);
}

// Rebuilds a record of the sender's full column count in which only the transmitted cells are
// marked changed.
void _sync_heap_update(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int16_t blk, slot, f, cols, changed;
  hsync_get_pos(m, blk, slot);
  sync_get(m, &f, 2);
  sync_get(m, &cols, 2);
  sync_get(m, &changed, 2);
  // Tested before the vector is sized, as a negative count would turn into a huge size_t.
  if (cols < 0 || changed < 0 || changed > cols) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  // The cells point into the message, which outlives the change.
  std::vector<ZMVar> cells((size_t)cols);
  // Cells not named in the message stay without CF_CHANGED, which is how the applier can tell them
  // from changed ones.
  memset(cells.data(), 0, cells.size() * sizeof(ZMVar));
  for (int k = 0; k < changed; ++k) {
    int16_t i;
    uint8_t tag;
    sync_get(m, &i, 2);
    sync_get(m, &tag, 1);
    // The index comes from the message, so it is checked before it selects a cell.
    if (i < 0 || i >= cols || tag > 1) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    ZMVar &v = cells[(size_t)i];
    v.cap |= CF_CHANGED;
    if (tag == 1) {
      uint16_t low;
      sync_get(m, &low, 2);
      v.len = low;
      continue;
    }
    int L;
    const uint8_t *p = hsync_get_image(m, L);
    // Up to 8 bytes are stored in the cell itself, longer values by pointer: 5 bytes are copied
    // into data.b, while 20 bytes stay in the message and set VF_OUT_OF_LINE. At length 0 the
    // pointer is null, so the copy is skipped.
    if (L <= 8) {
      if (L) memcpy(v.data.b, p, (size_t)L);
      v.len = VF_NOT_NULL | (uint32_t)L;
    } else {
      v.data.ptr = (void *)p;
      v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)L;
    }
  }
  Record rec((uint16_t)cols, cells.data());
  if (Store *s = sync_joined_copy(m, c)) on_sync_part_update(s, blk, slot, &rec, (int32_t)c.cmd, f);
  sync_end_trans_msg(m);
}

void _sync_heap_replace(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int16_t blk, slot, f;
  int n;
  hsync_get_pos(m, blk, slot);
  sync_get(m, &f, 2);
  const uint8_t *img = hsync_get_image(m, n);
  // The length on the wire includes the 8 trailing bytes, so anything shorter would make n - 8
  // negative. A 100-byte row arrives with n = 108 and is applied as 100.
  if (n < 8) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  if (Store *s = sync_joined_copy(m, c)) on_sync_replace_row(s, blk, slot, img, n - 8, (int32_t)c.cmd, f);
  sync_end_trans_msg(m);
}

void _sync_heap_delete(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int16_t blk, slot, f;
  hsync_get_pos(m, blk, slot);
  sync_get(m, &f, 2);
  if (Store *s = sync_joined_copy(m, c)) on_sync_delete_heap_row(s, blk, slot, (int32_t)c.cmd, f);
  sync_end_trans_msg(m);
}

// Joins no transaction, so it looks up the copy directly and does not rebind the thread
// afterwards.
void _sync_heap_import(MsgSync *m) {
  int16_t blk, slot;
  int32_t arg;
  int n;
  hsync_get_pos(m, blk, slot);
  sync_get(m, &arg, 4);
  const uint8_t *img = hsync_get_image(m, n);
  if (Store *s = sync_target_copy(m)) on_sync_import_heap(s, blk, slot, img, n, arg);
}

void _sync_heap_import_ov(MsgSync *m) {
  int16_t blk, slot;
  int32_t arg;
  int n;
  hsync_get_pos(m, blk, slot);
  sync_get(m, &arg, 4);
  const uint8_t *p = hsync_get_image(m, n);
  if (Store *s = sync_target_copy(m)) on_sync_import_heap_ov(s, blk, slot, p, n, arg);
  if (sync_ack_wanted(m)) dsync_ack(m);
}

// Connects both directions: the door's slots get the senders, and each receiver is registered
// under its kind. These numbers must equal those the senders put into their messages, since the
// kind decides which receiver parses the payload.
void dsync_init_heap(HeapSyncIf &hif) {
  hif.insert = hsync_send_insert;
  hif.insert_ov = hsync_send_insert_ov;
  hif.import = hsync_send_import_row;
  hif.import_ov = hsync_send_import_ov;
  hif.del = hsync_send_delete;
  hif.update = hsync_send_update;
  hif.replace = hsync_send_replace;
  set_sync_fn(6, _sync_heap_insert);
  set_sync_fn(7, _sync_heap_insert_ov);
  set_sync_fn(8, _sync_heap_update);
  set_sync_fn(9, _sync_heap_replace);
  set_sync_fn(10, _sync_heap_delete);
  set_sync_fn(16, _sync_heap_import);
  set_sync_fn(17, _sync_heap_import_ov);
}
