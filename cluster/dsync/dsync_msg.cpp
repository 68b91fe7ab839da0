// Data-sync messages (dsync.h): receivers, building, posting and reading;
// the kinds of store control, block images and sequence values with their
// appliers, the
// row-stamp reset of block images, kind 61, and the registrations.
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/dsync/dsync.h"
#include "cluster/gstore/gstore.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_alter.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/heap/heap_seq.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/file/data_file.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// These are the block type codes that reset_rows_trans compares with the low seven bits of byte 10
// of a block image. Images of other types are left as they came.
constexpr int BLK_TYPE_HEAP = 1, BLK_TYPE_IOT = 5, BLK_TYPE_LOB = 18;
constexpr int ROW_HEAD = 24;

// While a message is being built, the cursor counts payload bytes after the sync header. While it
// is being read, the same field holds an offset from the start of the message. This function and
// put_at_cursor are valid only in the building phase.
uint32_t room_left(const MsgSync *b) {
  int32_t cur = msg_get<int32_t>(b, SYNC_CURSOR_OFF);
  return msg_capacity(b) - SYNC_HEAD_SIZE - (uint32_t)cur;
}

// Turns the building cursor into the final length: 20 payload bytes give SYNC_HEAD_SIZE + 20. The
// cursor goes back to 0, which is how sync_post recognises a fragment that is already sealed.
void seal(MsgSync *b) {
  b->head.len = SYNC_HEAD_SIZE + (uint32_t)msg_get<int32_t>(b, SYNC_CURSOR_OFF);
  msg_set<int32_t>(b, SYNC_CURSOR_OFF, 0);
}

void next_buff(MsgSync **w) {
  MsgSync *old = *w;
  MsgSync *nb = alloc_udp_lbuff(old->gate & 0x0F);
  // The header is copied before the old fragment is sealed, so the new one repeats kind, gstore,
  // token and source LSN. The copied cursor still counts the old fragment's payload and has to be
  // zeroed below.
  memcpy(nb->msg(), old->msg(), SYNC_HEAD_SIZE);
  seal(old);
  msg_set<int32_t>(nb, SYNC_CURSOR_OFF, 0);
  old->next_frag = nb;
  *w = nb;
}

// Does not check for room; sync_put and sync_put_bytes do that before calling.
void put_at_cursor(MsgSync *b, const void *p, uint32_t n) {
  int32_t cur = msg_get<int32_t>(b, SYNC_CURSOR_OFF);
  memcpy(b->msg() + SYNC_HEAD_SIZE + cur, p, n);
  msg_set<int32_t>(b, SYNC_CURSOR_OFF, cur + (int32_t)n);
}

MsgSync *copy_chain(const MsgSync *m) {
  MsgSync *first = nullptr, *last = nullptr;
  for (const MsgSync *f = m; f; f = f->next_frag) {
    MsgSync *c = alloc_udp_lbuff(f->gate & 0x0F);
    // Copies head.len bytes, so each fragment must be sealed first or its payload would be cut
    // off.
    memcpy(c->msg(), f->msg(), f->head.len);
    if (last) last->next_frag = c;
    else first = c;
    last = c;
  }
  return first;
}

void set_targ(MsgSync *m, uint32_t targ) {
  for (MsgSync *f = m; f; f = f->next_frag) msg_set<uint32_t>(f, SYNC_TARG_OFF, targ);
}

// The local copy a message names, when it holds one here; target 0 (a
// duplicate's copy of the message) is the store the cache records for the
// gstore, kept only while it still belongs to that gstore.
Store *copy_of(MsgSync *m) {
  uint32_t targ = sync_targ_sto_no(m);
  if (targ) return get_store(targ);
  const uint32_t g = sync_gsto_no(m), no = dsync_cache_copy(g);
  Store *s = no ? get_store(no) : nullptr;
  return s && s->gsto_no == g ? s : nullptr;
}

void save_ctl_with_redo(Store *sto) { save_store_ctl(sto, true, false); }

bool slot_usable(uint16_t node, int state) {
  CluNode *n = clu_node(node);
  return n && n->state.load() == NODE_ALIVE && state != STO_DROPPED;
}

// Rows whose slot word passes the checks get the stamp of no writer: undo
// address none, writer transaction and lock id 1 (high byte first).
void reset_slotted(const Store *sto, int16_t blk, uint8_t *p, int stamp_at, int min_row) {
  // Slot words are 4 bytes each and grow down from the block's end, slot 0 last. With 8192-byte
  // blocks and 10 slots the directory starts at 8152, so a heap row (min_row 20) may start no
  // later than 8132.
  const int n = (int)blk_slot_num((const Block *)p);
  const int dir = g_blk_size - 4 * n;
  for (int i = 0; i < n; ++i) {
    uint32_t w;
    memcpy(&w, p + g_blk_size - 4 * (i + 1), 4);
    if ((w & 0x80008000u) != 0) continue;
    const int off = (int)(w & 0x7FFF);
    if (off == 0) continue;
    // Keeps the 18-byte stamp below inside the row area, clear of the block head and the slot
    // directory. A slot that fails is traced and skipped, and the remaining slots are still
    // handled.
    if (dir <= ROW_HEAD || dir >= g_blk_size || off < ROW_HEAD || off > dir - min_row) {
      reg_sys_trace("BLK_ERR", "TUP_PTR_ERR(gsto=%d,sto_no=%d,blk_no=%d,tup_no=%d", (int)sto->gsto_no,
                    (int)sto->store_no, (int)blk, i);
      continue;
    }
    uint8_t *r = p + off + stamp_at;
    memset(r, 0xFF, 8);
    memset(r + 8, 0, 5);
    r[13] = 1;
    r[14] = r[15] = 0;
    r[16] = 1;
  }
}

}  // namespace

// Fills the arrays without gaps: if only the second mirror is usable, it lands at index 0. The
// states are packed in copy_flags, bits 0-1 for the first mirror and bits 2-3 for the second; a
// value of 6 means states 2 and 1. Returns 0 to 2, and entries past that count are not set.
int sync_receivers(const Store &sto, uint16_t nodes[2], uint32_t stores[2]) {
  int n = 0;
  if (sto.mirror_nid1 && slot_usable(sto.mirror_nid1, sto.copy_flags & 3)) {
    nodes[n] = sto.mirror_nid1;
    stores[n++] = sto.mirror_sto1;
  }
  if (sto.mirror_nid2 && slot_usable(sto.mirror_nid2, (sto.copy_flags >> 2) & 3)) {
    nodes[n] = sto.mirror_nid2;
    stores[n++] = sto.mirror_sto2;
  }
  return n;
}

MsgSync *sync_new_msg(const Store &sto, int kind, bool ack, uint64_t token) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  // The gate follows from the gstore number, so all messages of one gstore built here use the same
  // gate, and next_buff keeps it for later fragments.
  MsgSync *m = alloc_udp_lbuff((int)(sto.gsto_no % (uint32_t)gates));
  memset(m->msg(), 0, SYNC_HEAD_SIZE);
  m->head.kind = MSG_DSYNC;
  m->head.src = (uint16_t)my_node_id;
  msg_set<uint16_t>(m, SYNC_REPLY_NODE_OFF, (uint16_t)my_node_id);
  msg_set<uint16_t>(m, SYNC_WORD_OFF, (uint16_t)((kind & 0x7FFF) | (ack ? SYNC_ACK_WANTED : 0)));
  msg_set<uint32_t>(m, SYNC_GSTO_OFF, sto.gsto_no);
  msg_set<uint64_t>(m, SYNC_SRC_LSN_OFF, sto.lsn);
  msg_set<uint64_t>(m, SYNC_TOKEN_OFF, token);
  return m;
}

// Never splits a value: if it does not fit in the current fragment, it goes whole into a new one.
// The caller must keep n within the room of an empty fragment. *w moves on to the new fragment, so
// the caller has to keep the first one separately for sync_post.
void sync_put(MsgSync **w, const void *p, uint32_t n) {
  if (room_left(*w) < n) next_buff(w);
  put_at_cursor(*w, p, n);
}

// Unlike sync_put, this fills each fragment to its end and carries on in the next. With 100 bytes
// left and n = 250, 100 bytes go here and 150 into the next fragment, if it has room for them.
void sync_put_bytes(MsgSync **w, const void *p, uint32_t n) {
  const uint8_t *s = (const uint8_t *)p;
  while (n > 0) {
    uint32_t r = room_left(*w);
    if (r == 0) {
      next_buff(w);
      continue;
    }
    uint32_t k = r < n ? r : n;
    put_at_cursor(*w, s, k);
    s += k;
    n -= k;
  }
}

// Takes over m: it is either posted or freed here, so the caller must not touch it afterwards.
void sync_post(const Store &sto, MsgSync *m, int n, const uint16_t nodes[2], const uint32_t stores[2]) {
  // Fragments closed by next_buff have cursor 0 and a full length and are skipped; sealing one
  // again would shrink it to the bare header.
  for (MsgSync *f = m; f; f = f->next_frag)
    if (msg_get<int32_t>(f, SYNC_CURSOR_OFF) != 0 || f->head.len < (uint32_t)SYNC_HEAD_SIZE) seal(f);
  for (int i = 0; i < 64; ++i) {
    // Bit i of dup_mask stands for node i + 1. Duplicates get target 0 and find their store
    // through copy_of. They are served even when there is no mirror to send to.
    if (!(sto.dup_mask >> i & 1) || !slot_usable((uint16_t)(i + 1), 0)) continue;
    MsgSync *c = copy_chain(m);
    set_targ(c, 0);
    udp_post_msg((uint16_t)(i + 1), c);
  }
  if (n <= 0) {
    free_udp_buff(m);
    return;
  }
  MsgSync *second = nullptr;
  // The second mirror's chain is copied before m is posted, because m is given away with the first
  // post and each chain carries its own target store.
  if (n > 1) {
    second = copy_chain(m);
    set_targ(second, stores[1]);
  }
  set_targ(m, stores[0]);
  udp_post_msg(nodes[0], m);
  if (second) udp_post_msg(nodes[1], second);
}

uint32_t dsync_cache_copy(uint32_t gsto_no) {
  GStore e{};
  if (!cache_get_gstore(gsto_no, e)) return 0;
  // The duplicate first: a node may hold one beside its own failed copy.
  // The reader's cached mask may predate the build; dup_sto_no is set here
  // only once the duplicate's store exists.
  if (e.dup_sto_no != 0 && e.dup_sto_no != 0xFFFFFFFFu) return e.dup_sto_no;
  // Otherwise it is this node's own entry among the gstore's three copies; an entry without a
  // store number is passed over. 0 tells the caller that there is no copy here.
  for (int i = 0; i < 3; ++i)
    if (e.node_id[i] == (uint16_t)my_node_id && e.store_no[i]) return e.store_no[i];
  return 0;
}

// The length prefix has 16 bits, so len must lie between 0 and 65535.
void sync_put_bytes16(MsgSync **w, const void *p, int len) {
  uint16_t n = (uint16_t)len;
  sync_put(w, &n, 2);
  sync_put_bytes(w, p, (uint32_t)len);
}

// The result points into the message and is valid only as long as its buffer. An empty value comes
// back as nullptr with len 0.
const uint8_t *sync_get_bytes16(MsgSync *m, int &len) {
  uint16_t n;
  sync_get(m, &n, 2);
  len = n;
  const uint8_t *p = sync_get_bytes(m, n);
  return n ? p : nullptr;
}

void sync_get(MsgSync *m, void *out, uint32_t n) { memcpy(out, sync_get_bytes(m, n), n); }

const uint8_t *sync_get_bytes(MsgSync *m, uint32_t n) {
  int32_t cur = msg_get<int32_t>(m, SYNC_CURSOR_OFF);
  // The sum is taken in 64 bits so that a large n cannot wrap past the check. apply_one sets the
  // cursor to SYNC_HEAD_SIZE before an applier runs; the error raised here ends in apply_failed.
  if (cur < SYNC_HEAD_SIZE || (uint64_t)cur + n > m->head.len) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  msg_set<int32_t>(m, SYNC_CURSOR_OFF, cur + (int32_t)n);
  return m->msg() + cur;
}

// ---- kinds 3 and 4 ----

void dsync_send_store_ctl(Store *sto) {
  Store s;
  // Works from a fresh copy of the store entry, so receivers and values come from the same
  // snapshot.
  get_store(sto->store_no, s);
  uint16_t nodes[2];
  uint32_t stores[2];
  int n = sync_receivers(s, nodes, stores);
  if (n == 0 && s.dup_mask == 0) return;
  MsgSync *m = sync_new_msg(s, SYNC_STORE_CTL, false, 0);
  MsgSync *w = m;
  // _sync_store_ctl reads these 20 bytes back in the same order and sizes; change both together.
  sync_put(&w, &s.root_blk_no, 2);
  sync_put(&w, &s.hot_blk_no, 2);
  sync_put(&w, &s.row_num, 4);
  sync_put(&w, &s.del_num, 4);
  sync_put(&w, &s.lsn, 8);
  sync_post(s, m, n, nodes, stores);
}

void dsync_send_block_data(Store *sto, int16_t blk, const Block *image, bool redo) {
  Store s;
  get_store(sto->store_no, s);
  uint16_t nodes[2];
  uint32_t stores[2];
  int n = sync_receivers(s, nodes, stores);
  if (n == 0 && s.dup_mask == 0) return;
  MsgSync *m = sync_new_msg(s, SYNC_BLOCK_DATA, false, 0);
  MsgSync *w = m;
  uint8_t flag = redo ? 1 : 0;
  uint16_t len = (uint16_t)g_blk_size;
  sync_put(&w, &blk, 2);
  sync_put(&w, &flag, 1);
  sync_put(&w, &len, 2);
  // The image may spread over several fragments. The line thread merges the chain before applying,
  // so _sync_block_data can use the image as one piece.
  sync_put_bytes(&w, image, (uint32_t)g_blk_size);
  sync_post(s, m, n, nodes, stores);
}

void dsync_send_seq_val(Store *sto, int16_t blk, int16_t slot, int64_t value) {
  Store s;
  get_store(sto->store_no, s);
  uint16_t nodes[2];
  uint32_t stores[2];
  int n = sync_receivers(s, nodes, stores);
  if (n == 0 && s.dup_mask == 0) return;
  MsgSync *m = sync_new_msg(s, SYNC_SEQ_VAL, false, 0);
  MsgSync *w = m;
  sync_put(&w, &blk, 2);
  sync_put(&w, &slot, 2);
  sync_put(&w, &value, 8);
  sync_post(s, m, n, nodes, stores);
}

void _sync_set_seq_val(MsgSync *m) {
  int16_t blk, slot;
  int64_t value;
  sync_get(m, &blk, 2);
  sync_get(m, &slot, 2);
  sync_get(m, &value, 8);
  Store *sto = copy_of(m);
  if (sto) on_sync_set_seq_val(sto, blk, slot, value);
}

void _sync_store_ctl(MsgSync *m) {
  int16_t root, hot;
  int32_t rows, dels;
  uint64_t lsn;
  sync_get(m, &root, 2);
  sync_get(m, &hot, 2);
  sync_get(m, &rows, 4);
  sync_get(m, &dels, 4);
  sync_get(m, &lsn, 8);
  Store *sto = copy_of(m);
  // With no copy here the message is dropped without an error.
  if (!sto) return;
  {
    MutexLock lk(store_latch(sto->store_no));
    sto->root_blk_no = root;
    sto->hot_blk_no = hot;
    sto->row_num = rows;
    sto->del_num = dels;
    sto->lsn = lsn;
  }
  save_ctl_with_redo(sto);
}

void _sync_block_data(MsgSync *m) {
  int16_t blk;
  uint8_t redo;
  uint16_t len;
  sync_get(m, &blk, 2);
  sync_get(m, &redo, 1);
  sync_get(m, &len, 2);
  if (len != (uint16_t)g_blk_size || blk < 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  Block *image = (Block *)sync_get_bytes(m, len);
  Store *sto = copy_of(m);
  if (!sto) return;
  // Resets the image inside the message first, so that the redo record and the buffer receive the
  // same bytes.
  reset_rows_trans(sto, blk, image);
  // Turns the store's block number into one within the space. With 128 blocks per chunk, block 5
  // of a store at chunk 3 is 3 * 128 + 5 = 389.
  uint32_t at = (uint32_t)blk + (uint32_t)sto->chunk_no * (uint32_t)(g_chunk_size / g_blk_size);
  Buffer *b = lock_space_buff(sto->space_id, at, 2, 0);
  if (!b) {
    report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, blk);
    // The error is reported just above; apply_failed recognises 329 and does not report it a
    // second time, but still marks the copy dropped.
    zm_raise(SYSEX, 329, my_node_id, (int)sto->store_no, (int)blk);
  }
  if (redo == 1) b->redo_pos = xlog_reg_copy_blk(sto->store_no, blk, image);
  memcpy(b->data, image, (size_t)g_blk_size);
  unlock_buff(b, 2, true);
  bool raised = false;
  {
    MutexLock lk(store_latch(sto->store_no));
    // The hot block only moves up, so an image of a lower block leaves it alone and saves no store
    // control.
    if (sto->hot_blk_no < blk) {
      sto->hot_blk_no = blk;
      raised = true;
    }
  }
  if (raised) save_ctl_with_redo(sto);
}

void reset_rows_trans(const Store *sto, int16_t blk, Block *image) {
  uint8_t *p = blk_bytes(image);
  switch (p[10] & 0x7F) {
    case BLK_TYPE_HEAP:
      reset_slotted(sto, blk, p, 0, 20);
      break;
    case BLK_TYPE_IOT:
      reset_slotted(sto, blk, p, 6, 26);
      break;
    case BLK_TYPE_LOB: {
      // Four equal sections follow the 12-byte head. With 8192-byte blocks each has 2045 bytes,
      // and they start at 12, 2057, 4102 and 6147.
      const int sec = (g_blk_size - 12) / 4;
      for (int i = 0; i < 4; ++i) {
        uint8_t *h = p + 12 + i * sec;
        memset(h, 0xFF, 8);
        memset(h + 8, 0, 5);
        h[13] = 1;
      }
      break;
    }
    default:
      break;
  }
}

// ---- kind 61 and the acknowledgement ----

void on_msg_sys_sync(MsgBuff *b) {
  if (b->head.len < (uint32_t)SYNC_HEAD_SIZE) return;
  if (sync_kind_of(b) == SYNC_ALTER_SYSTEM) {
    try {
      on_msg_alter_system(b->msg() + SYNC_HEAD_SIZE, (int)(b->head.len - SYNC_HEAD_SIZE));
    } catch (ZMEx1 &) {
      clear_error();
    }
  }
  Thd *thd = curr_thd;
  if (thd && thd->sto && thd->sto->own_trans) free_trans_locks(thd->sto->own_trans);
}

namespace {

void on_msg_dsync_resp(MsgBuff *b) {
  if (b->head.len < (uint32_t)SYNC_ACK_LEN) return;
  // The index waiters are asked first; only a token they do not claim goes on to on_dsync_resp.
  // dsync_ack keeps the same order for a local acknowledgement.
  if (sync_idx_ack_in(b->head.src, msg_get<uint64_t>(b, 24))) return;
  on_dsync_resp(b->head.src, msg_get<uint64_t>(b, 24));
}

void barrier_door() {
  // Turns the barrier's false result, a timeout, into an error for callers that use the cluster
  // state interface.
  if (!sync_barrier()) zm_raise(ERROR, 1125);
}

}  // namespace

void init_dsync() {
  set_msg_deliver_fn(MSG_DSYNC, deliver_dsync_data);
  set_msg_task_fn(MSG_DSYNC_RES, on_msg_dsync_resp);
  set_msg_task_fn(MSG_SYS_SYNC, on_msg_sys_sync);
  set_thd_body(THD_DATA_SYNC, data_sync_daem);
  set_sync_fn(SYNC_STORE_CTL, _sync_store_ctl);
  set_sync_fn(SYNC_BLOCK_DATA, _sync_block_data);
  set_sync_fn(SYNC_SEQ_VAL, _sync_set_seq_val);
  init_dsync_idx();
  BtSyncIf bif{};
  bif.block_data = dsync_send_block_data;
  bif.store_ctl = dsync_send_store_ctl;
  // The interface tables are handed to the init functions before being installed, so whatever
  // those fill in is part of what gets installed.
  dsync_init_btlet(bif);
  set_bt_sync_if(bif);
  HeapSyncIf hif{};
  hif.seq_val = dsync_send_seq_val;
  dsync_init_heap(hif);
  dsync_init_iot();
  dsync_init_lob();
  set_heap_sync_if(hif);
  set_call_answer_fn(sync_idx_wait_own);
  // Starts from the installed table and replaces one slot, so that the entries set by others
  // survive.
  CluStateIf cif = clu_state_if_now();
  cif.sync_barrier = barrier_door;
  set_clu_state_if(cif);
}
