// The iotlet split over pipe 30 with the open writers' undo (rpc_iot_build.h).
#include "cluster/remote/rpc_iot_build.h"

#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/iot/iot.h"
#include "storage/log/xrec.h"
#include "storage/store/store.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/undo/undo.h"

namespace {

constexpr int BUILD_BAD = 570;
constexpr int NODE_DOWN = 1125;
constexpr int WREC = 16;   // u64 id, i16 savepoint, i16 isolation, u32 command
constexpr int ITEM_MAX = 60000;
constexpr uint16_t UNDO_IOT_INS_LEN = 52;   // head, u32 store, i16 block, i16 slot, u64 record id

struct Writer {
  int16_t node = -1;   // -1: none open
  uint64_t tid = 0;    // at the origin
  int16_t sp = 0, iso = 0;
  uint32_t cmd = 0;
};

// The open writer behind a local id, judged by the active-transaction
// table whatever the splitting transaction's snapshot: a writer that
// committed after that snapshot has nobody left to end its moved rows.
Writer open_writer(uint64_t tid) {
  Writer w;
  if (tid <= 1 || !trans_id_active(tid)) return w;
  uint64_t t = tid;
  int sp = 0, iso = 0;
  unsigned cmd = 0;
  int node = get_org_trans_info(t, sp, cmd, iso);
  // 0: ended since the test; 0 would also end the stream.
  if (node <= 0) return w;
  w.node = (int16_t)node;
  w.tid = t;
  w.sp = (int16_t)sp;
  w.iso = (int16_t)iso;
  w.cmd = cmd;
  return w;
}

void put16(std::vector<uint8_t> &o, uint16_t v) { o.insert(o.end(), {(uint8_t)v, (uint8_t)(v >> 8)}); }
void put_bytes(std::vector<uint8_t> &o, const void *p, size_t n) {
  o.insert(o.end(), (const uint8_t *)p, (const uint8_t *)p + n);
}
void put_writer(std::vector<uint8_t> &o, const Writer &w) {
  put_bytes(o, &w.tid, 8);
  put_bytes(o, &w.sp, 2);
  put_bytes(o, &w.iso, 2);
  put_bytes(o, &w.cmd, 4);
}

using Holder = std::pair<uint16_t, uint64_t>;   // origin node, origin id

// The records of one leaf block, encoded once for every pipe; the open
// writers whose origins must learn of the receiving nodes.
struct BlockRecords {
  std::vector<uint8_t> bytes;
  std::vector<Holder> holders;
  int rows = 0;
};

// The row's before images whose transactions are still open, oldest
// first: the chain from the row's undo position back to its insert or to
// the first item of an ended transaction, which no rollback needs.
void put_undo_list(BlockRecords &out, const uint8_t *row, uint64_t tid) {
  struct Item {
    uint8_t *p;
    uint32_t len;
    Writer own, second;
  };
  std::vector<Item> keep;
  struct Free {
    std::vector<Item> &v;
    ~Free() {
      for (Item &i : v) mc_free(curr_mem(), i.p);
    }
  } fr{keep};
  int64_t pos = iot_row_undo(row);
  uint64_t t = tid;
  bool whole = true;   // the chain was followed to a version with no older one
  for (int hops = 0; pos >= 0 && hops < 0x7FFF; ++hops) {
    uint32_t len = 0;
    uint8_t *p = read_undo_item(pos, t, &len);
    whole = false;
    if (!p) break;
    Item it{p, len, {}, {}};
    uint16_t kind = len >= UNDO_HEAD_LEN ? undo_kind(p) : 0;
    int min = kind == UK_IOT_INSERT ? 52 : kind == UK_IOT_UPDATE ? 54 + BROW_HEAD_LEN : kind == UK_IOT_DEL ? 68 : -1;
    if (min < 0 || (int)len < min || len > 60000) {
      mc_free(curr_mem(), p);
      break;
    }
    it.own = open_writer(xrd64(p, UI_TID) & 0xFFFFFFFFFFFFull);
    if (it.own.node < 0) {
      mc_free(curr_mem(), p);
      break;
    }
    if (kind == UK_IOT_DEL) it.second = open_writer(xrd64(p, 36) & 0xFFFFFFFFFFFFull);
    keep.insert(keep.begin(), it);
    if (kind == UK_IOT_INSERT) break;
    whole = true;
    if (kind == UK_IOT_UPDATE) {
      pos = (int64_t)xrd64(p, 60);
      t = iot_rd48(p + 54 + 14);
    } else {
      pos = (int64_t)xrd64(p, 44);
      t = xrd64(p, 36);
    }
  }
  // A version with no older one whose writer is open was inserted by it.
  // Its insert is no before image of the row, yet without it the writer's
  // rollback would leave the moved row behind.
  if (whole && (pos < 0)) {
    Writer w = open_writer(t & 0xFFFFFFFFFFFFull);
    if (w.node > 0) {
      uint8_t *p = (uint8_t *)mc_alloc(curr_mem(), UNDO_IOT_INS_LEN);
      memset(p, 0, UNDO_IOT_INS_LEN);
      init_undo_head(p, UK_IOT_INSERT, t, (int32_t)w.cmd);
      uint64_t rec = iot_rec_id(row);
      memcpy(p + 44, &rec, 8);
      keep.insert(keep.begin(), Item{p, UNDO_IOT_INS_LEN, w, {}});
    }
  }
  put16(out.bytes, (uint16_t)keep.size());
  for (const Item &it : keep) {
    put16(out.bytes, (uint16_t)it.len);
    put_bytes(out.bytes, it.p, it.len);
    put_bytes(out.bytes, &it.own.node, 2);
    put_writer(out.bytes, it.own);
    out.holders.emplace_back(it.own.node, it.own.tid);
    if (undo_kind(it.p) == UK_IOT_DEL) {
      // -1: the row's earlier writer has ended; the receiver takes the
      // mark back to a committed row.
      put_bytes(out.bytes, &it.second.node, 2);
      put_writer(out.bytes, it.second);
      if (it.second.node > 0) out.holders.emplace_back(it.second.node, it.second.tid);
    }
  }
}

// rpc_send_iot_blk's encoding: every row of the block, in slot order.
BlockRecords block_records(const Block *b) {
  BlockRecords out;
  for (int i = 0; i < blk_slot_num(b); ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(b, i, &len);
    if (!r || len < IOT_MIN_ROW_LEN) continue;
    uint64_t tid = iot_row_writer(r);
    Writer w = open_writer(tid);
    put_bytes(out.bytes, &w.node, 2);
    if (w.node > 0) {
      put_writer(out.bytes, w);
      out.holders.emplace_back(w.node, w.tid);
      put_undo_list(out, r, tid);
    }
    put16(out.bytes, (uint16_t)len);
    put_bytes(out.bytes, r, (size_t)len);
    ++out.rows;
  }
  return out;
}

// The streams to the live copies of one new global store, in copy order;
// aborted when not closed.
class CopyPipes {
 public:
  CopyPipes(const GStore &e, int k, const uint8_t *key_desc) {
    for (int i = 0; i < 3 && i < e.store_num(); ++i) {
      uint16_t node = e.node_id[i];
      if (node == 0 || !clu_node_alive(node)) continue;
      RpcPipe *p = rpc_begin(node, RPC_BUILD_IOT);
      pipes_.push_back(p);
      rpc_send_val<uint32_t>(p, e.store_no[i]);
      rpc_send_val<uint8_t>(p, (uint8_t)k);
      rpc_send(p, key_desc, k);
    }
    if (pipes_.empty()) zm_raise(ERROR, 847);
  }
  ~CopyPipes() {
    for (RpcPipe *p : pipes_) {
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
      }
    }
  }
  CopyPipes(const CopyPipes &) = delete;
  CopyPipes &operator=(const CopyPipes &) = delete;

  // rpc_send_iot_blk for every pipe: each receiving node is made known to
  // the origins of the open writers first, so that their end reaches the
  // proxies it is about to make.
  void send(const BlockRecords &r) {
    for (RpcPipe *p : pipes_) {
      for (const Holder &h : r.holders) {
        // The origin knows itself.
        if (h.first == p->peer_node || !told_.insert({h.first, h.second, p->peer_node}).second) continue;
        if (!clu_node_alive(h.first)) zm_raise(ERROR, NODE_DOWN);
        rfc_create_rtrans_stub(h.first, h.second, p->peer_node);
      }
      if (!r.bytes.empty()) rpc_send(p, r.bytes.data(), (int)r.bytes.size());
    }
  }
  void close() {
    while (!pipes_.empty()) {
      RpcPipe *p = pipes_.front();
      rpc_send_val<int16_t>(p, 0);
      rpc_flush(p);
      if (rpc_read_val<int16_t>(p) != 0) zm_raise(ERROR, BUILD_BAD);
      pipes_.erase(pipes_.begin());
      rpc_stop(p);
    }
  }

 private:
  std::vector<RpcPipe *> pipes_;
  std::set<std::tuple<uint16_t, uint64_t, uint16_t>> told_;
};

// ---- receiver ----

Writer read_writer(RpcPipe *p, int16_t node) {
  Writer w;
  w.node = node;
  w.tid = rpc_read_val<uint64_t>(p);
  w.sp = rpc_read_val<int16_t>(p);
  w.iso = rpc_read_val<int16_t>(p);
  w.cmd = rpc_read_val<uint32_t>(p);
  if (w.node < 1 || w.node > max_node_num || w.tid == 0 || w.iso < 0 || w.iso > 4) zm_raise(ERROR, BUILD_BAD);
  return w;
}

// Binds the thread to the writer's local proxy; its local id.
uint64_t bind_writer(RpcPipe *p, const Writer &w) {
  rfc_touch_trans(p->peer_node, (uint16_t)w.node, w.tid, 0, w.sp, (int32_t)w.cmd, w.iso, false, false, 0);
  return sto_thd(curr_thd)->curr_trans->tid;
}

int min_item_len(uint16_t kind) {
  switch (kind) {
    case UK_IOT_INSERT: return 52;
    case UK_IOT_UPDATE: return 54 + BROW_HEAD_LEN;
    case UK_IOT_DEL: return 68;
    default: return -1;
  }
}

}  // namespace

int64_t rpc_recv_undo(RpcPipe *p, uint32_t sto_no) {
  int16_t n = rpc_read_val<int16_t>(p);
  if (n <= 0) return UNDO_NONE;
  int64_t prev = UNDO_NONE;
  // The writer of the version before the item's change: an ended one
  // (nothing older travels) reads as committed here.
  uint64_t prev_tid = 1;
  std::vector<uint8_t> item;
  for (int i = 0; i < n; ++i) {
    uint16_t len = rpc_read_val<uint16_t>(p);
    if (len < UNDO_HEAD_LEN || len > ITEM_MAX) zm_raise(ERROR, BUILD_BAD);
    item.assign(len, 0);
    rpc_read(p, item.data(), len);
    uint16_t kind = undo_kind(item.data());
    int min = min_item_len(kind);
    if (min < 0 || len < min) zm_raise(ERROR, BUILD_BAD);
    Writer own = read_writer(p, rpc_read_val<int16_t>(p));
    uint64_t own_tid = bind_writer(p, own);
    xwr64(item.data(), UI_TID, own_tid);
    // The row is this store's now: its rollback finds it by record id.
    int at = kind == UK_IOT_DEL ? 52 : 36;
    memcpy(item.data() + at, &sto_no, 4);
    xwr16(item.data(), at + 4, 0);
    xwr16(item.data(), at + 6, (uint16_t)-1);
    if (kind == UK_IOT_UPDATE) {
      // The before image's transaction bytes named the sending node's ids.
      xwr64(item.data(), 60, (uint64_t)prev);
      iot_stamp_writer(item.data() + 54, prev_tid);
      iot_set_row_lid(item.data() + 54, 0);
    }
    if (kind == UK_IOT_DEL) {
      xwr64(item.data(), 44, (uint64_t)prev);
      int16_t node = rpc_read_val<int16_t>(p);
      if (node == -1) {
        uint8_t skip[WREC];
        rpc_read(p, skip, WREC);
        xwr64(item.data(), 36, 1);   // the earlier writer has ended
      } else {
        xwr64(item.data(), 36, bind_writer(p, read_writer(p, node)));
      }
    }
    // Into the undo of the transaction bound last.
    prev = reg_undo_item(item.data(), len);
    prev_tid = own_tid;
  }
  return prev;
}

void _rpc_build_iot(RpcPipe *p) {
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int k = rpc_read_val<uint8_t>(p);
  if (k < 1) zm_raise(ERROR, BUILD_BAD);
  std::vector<uint8_t> types((size_t)k);
  rpc_read(p, types.data(), k);
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  // Once, before any latch: a checkpoint the barrier waits for may need
  // the blocks this load holds.
  bt_wait_barrier();
  IotLeafLoad load(s, g_blk_size / 3, 0, false);
  const int max_len = g_blk_size / 2;
  std::vector<uint8_t> row;
  for (;;) {
    int16_t node = rpc_read_val<int16_t>(p);
    if (node == 0) break;
    uint64_t tid = 1;
    int64_t undo = 0;
    bool open = node != -1;
    if (open) {
      Writer w = read_writer(p, node);
      undo = rpc_recv_undo(p, sto_no);
      tid = bind_writer(p, w);
    }
    int16_t len = rpc_read_val<int16_t>(p);
    if (len < IOT_MIN_ROW_LEN || len > max_len) zm_raise(ERROR, BUILD_BAD);
    row.resize((size_t)len);
    rpc_read(p, row.data(), len);
    int used = GetRowLen(row.data());
    if (used < IOT_MIN_ROW_LEN || used > len) zm_raise(ERROR, BUILD_BAD);
    if (open) {
      iot_set_row_undo(row.data(), undo);
      iot_stamp_writer(row.data(), tid);
    } else {
      // The lock owner named a transaction of the sending node.
      iot_stamp_writer(row.data(), 1);
      iot_set_row_lid(row.data(), 0);
    }
    load.add(row.data(), len);
  }
  load.finish(types.data(), k);
  rpc_send_val<int16_t>(p, 0);
}

uint8_t *split_iotlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, int k,
                            const uint8_t *key_desc) {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  const bool own = !t->active;
  begin_trans(false);
  uint8_t *desc = nullptr;
  int was = -1;   // the iotlet's state before it stopped being the major copy
  try {
    // The master's split of a major copy here holds the lock already until
    // the old copies are given up: that hold stays as it was.
    StoLock x(LOCK_KIND_STORE_INS | sto_no);
    struct Release {
      StoLock &x;
      ~Release() { x.release(); }
    } rel{x};
    Store *from = get_store(sto_no);
    if (!from) zm_raise(SYSEX, 847);
    // Whole blocks from block 0, where the chain starts: the block in which
    // half the rows are reached still goes to the first part, but at least
    // one block is left for the second.
    std::vector<int> rows;
    int64_t total = 0;
    iot_walk_leaves(from, [&](int, const Block *b) {
      rows.push_back(blk_slot_num(b));
      total += blk_slot_num(b);
      return true;
    });
    if (rows.size() < 2) zm_raise(ERROR, ERR_DISK_SPACE);
    int64_t half = total / 2, sent = 0;
    size_t cut = 0;
    while (cut < rows.size() && sent < half) sent += rows[cut++];
    if (cut == 0) cut = 1;
    if (cut >= rows.size()) cut = rows.size() - 1;
    size_t i = 0;
    {
      CopyPipes lo(first, k, key_desc);
      iot_walk_leaves(from, [&](int, const Block *b) {
        if (i++ >= cut) return false;
        lo.send(block_records(b));
        return true;
      });
      lo.close();
    }
    CopyPipes hi(second, k, key_desc);
    i = 0;
    iot_walk_leaves(from, [&](int blk, const Block *b) {
      if (i++ < cut) return true;
      if (!desc) {
        int len = 0;
        const uint8_t *r0 = blk_get_tup(b, 0, &len);
        if (!r0 || len < IOT_MIN_ROW_LEN) bt_blk_error(from, blk);
        desc = make_iotlet(r0, second.gsto_no, k);
      }
      hi.send(block_records(b));
      return true;
    });
    hi.close();
    // Writers that chose the old copy meet 1132 and choose again.
    was = store_state(from);
    set_store_state(sto_no, STO_MIRROR);
    // A commit that fails leaves the transaction active: rolled back below.
    if (own) commit_trans(t);
  } catch (...) {
    if (desc) mc_free(mc_owner(desc), desc);
    // No chain names the new copies: the iotlet stays the one writers use.
    if (was >= 0) set_store_state(sto_no, was);
    // A transaction of our own ends here; the caller's stays its own.
    if (own && t->active) abort_trans(t);
    throw;
  }
  return desc;
}

void init_rpc_iot_build() { set_rpc_code_fn(RPC_BUILD_IOT, _rpc_build_iot); }
