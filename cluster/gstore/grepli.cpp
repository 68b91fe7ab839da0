// Store replication over pipe 3 and its call, code 46 (grepli.h).
#include "cluster/gstore/grepli.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/dsync/dsync.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_store.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"

namespace {

constexpr int RFC_REPLICATE_STORE = 46;
constexpr int RFC_BUILD_STORE_DUP = 48;
constexpr int OV_BUF = 65536;
constexpr int STORE_TYPE_HEAP = 0;
constexpr int STORE_TYPE_LOB = 2;
constexpr int ROW_FLAGS_OFF = 18;
constexpr uint8_t ROW_CONTINUED = 0x04;


// A shared or exclusive block hold given back on every way out.
struct BlkHold {
  Buffer *b = nullptr;
  bool changed = false;
  ~BlkHold() {
    if (b) unlock_buff(b, 1, changed);
  }
};

void wait_redo_barrier() {
  Thd *t = curr_thd;
  while (xlog_barriar.load(std::memory_order_relaxed)) {
    if (t && t->sto && sto_thd(t)->cancel_code.load(std::memory_order_acquire) != 0) return;
    usleep(10000);
  }
}

// The position of the first overflow piece of a slot's row, 0 when the
// slot has none to send (empty, no mark, pieces inside `self`).
int64_t slot_ov_pos(const Block *blk, int slot, uint32_t self) {
  uint32_t w = blk_slot_word(blk, slot);
  if (w & SLOT_EMPTY) return 0;
  int off = (int)(w & SLOT_OFF_MASK), len = (int)((w >> 16) & 0x7FFF);
  if (off < SLOT_HEAD_SIZE || len < 8 || off + len > g_blk_size) return 0;
  const uint8_t *row = blk_bytes(blk) + off;
  bool continued = (w & SLOT_OV) || (len > ROW_FLAGS_OFF && (row[ROW_FLAGS_OFF] & ROW_CONTINUED));
  if (!continued) return 0;
  int64_t pos;
  memcpy(&pos, row + len - 8, 8);
  uint32_t st = ov_pos_store(pos);
  return st == 0 || st == self ? 0 : pos;
}

void send_ov_records(RpcPipe *p, const Store *sto, const Block *blk, std::vector<char> &work) {
  const int rows = blk_slot_num(blk);
  for (int i = 0; i < rows; ++i) {
    int64_t pos = slot_ov_pos(blk, i, sto->store_no);
    if (!pos) continue;
    if (work.empty()) work.resize(OV_BUF + 8);
    int n = copy_ov_data(const_cast<Store *>(sto), pos, work.data(), OV_BUF - 1);
    if (n <= 0) continue;
    rpc_send_val<uint16_t>(p, (uint16_t)n);
    rpc_send_val<int16_t>(p, (int16_t)i);
    rpc_send(p, work.data(), n);
  }
}

// Writes the first piece's position into the slot's row when the slot
// and its last 8 bytes lie where a row can.
void patch_ov_pos(const Store *sto, Block *blk, int b, int slot, int64_t pos) {
  const int rows = blk_slot_num(blk);
  const int dir = g_blk_size - 4 * rows;
  bool ok = slot >= 0 && slot < rows && dir >= SLOT_HEAD_SIZE;
  int at = 0;
  if (ok) {
    uint32_t w = blk_slot_word(blk, slot);
    int off = (int)(w & SLOT_OFF_MASK), len = (int)((w >> 16) & 0x7FFF);
    at = off + len - 8;
    ok = at >= SLOT_HEAD_SIZE && at + 8 <= dir;
  }
  if (!ok) {
    reg_sys_trace("BLK_ERR", "TUP_PTR_ERR(gsto=%d,sto_no=%d,blk_no=%d,tup_no=%d", (int)sto->gsto_no,
                  (int)sto->store_no, b, slot);
    return;
  }
  memcpy(blk_bytes(blk) + at, &pos, 8);
}

Store *reusable(uint32_t no, uint32_t gsto_no) {
  if (no == 0) return nullptr;
  Store s;
  get_store(no, s);
  if (s.store_no != no || s.gsto_no != gsto_no || s.space_id == 0 || (s.copy_flags & STO_C_MEDIA_ERR) ||
      store_state(&s) == STO_FREE)
    return nullptr;
  return get_store(no);
}

// A copy at the source's change number is in step only with the same
// row counts: a commit moves the counts without a change number, so a
// copy that missed one (its node died before the commit reached it)
// would otherwise stay short for good.
bool same_counts(Store *s, const Store &img) {
  MutexLock g(store_latch(s->store_no));
  return s->row_num == img.row_num && s->del_num == img.del_num;
}

}  // namespace

void send_store(RpcPipe *p, const Store *sto) {
  std::vector<char> work, img(g_blk_size);
  const int bpc = blks_per_chunk();
  const bool heap = latched_store_type(sto) == STORE_TYPE_HEAP;
  for (int b = 0; b < bpc; ++b) {
    BlkHold h;
    h.b = lock_store_buff(sto, b, 1);
    // The copy's block is stamped when it is written there.
    copy_shared_blk(img.data(), h.b->data, g_blk_size);
    rpc_send(p, img.data(), g_blk_size);
    if (heap && b <= sto->hot_blk_no && blk_type(h.b->data) == BLK_T_HEAP) send_ov_records(p, sto, h.b->data, work);
    rpc_send_val<uint16_t>(p, 0);
  }
  rpc_flush(p);
}

void receive_store(RpcPipe *p, Store *sto) {
  std::vector<char> work;
  const int bpc = blks_per_chunk();
  const int type = latched_store_type(sto);
  const bool temp = store_is_temp(sto);
  uint64_t last = 0;
  for (int b = 0; b < bpc; ++b) {
    wait_redo_barrier();
    BlkHold h;
    h.b = lock_store_buff(sto, b, 2, BUFF_NEW);
    h.changed = true;
    Block *blk = h.b->data;
    rpc_read(p, blk, g_blk_size);
    const int bt = blk_type(blk);
    if ((type == STORE_TYPE_HEAP && b <= sto->hot_blk_no && bt != BLK_T_LOB_DATA) ||
        (type == STORE_TYPE_LOB && bt == BLK_T_LOB_DATA))
      reset_rows_trans(sto, (int16_t)b, blk);
    for (;;) {
      uint16_t n = rpc_read_val<uint16_t>(p);
      if (n == 0) break;
      int16_t slot = rpc_read_val<int16_t>(p);
      if (work.empty()) work.resize(OV_BUF + 8);
      rpc_read(p, work.data(), n);
      int64_t pos = insert_ov(sto, work.data(), n);
      patch_ov_pos(sto, blk, b, slot, pos);
    }
    if (!temp)
      if (uint64_t pos = xlog_reg_copy_blk(sto->store_no, (int16_t)b, blk)) last = pos;
    h.b->redo_pos = last;
  }
  flush_redo_log(last);
}

uint32_t replicate_store(uint32_t sto_no, uint16_t targ_nid, uint32_t targ_sto_no, bool &sent) {
  sent = false;
  Store *s = get_store(sto_no);
  Store img;
  get_store(sto_no, img);
  if (!s || img.store_no == 0) return 0;
  const int was = store_state(&img);
  RpcPipe *p = nullptr;
  bool state_set = false;
  try {
    StoreGuard guard(img);
    if (!guard.held()) {
      reg_sys_trace("REPGSTO", "replicate store(sto_no:%d) lock timeout", (int)sto_no);
      return 0;
    }
    p = rpc_begin(targ_nid, RPC_REPLICATE_STORE);
    set_store_state(sto_no, STO_MIRROR);
    state_set = true;
    get_store(sto_no, img);
    rpc_send_val<uint32_t>(p, targ_sto_no);
    rpc_send(p, &img, (int)sizeof img);
    rpc_flush(p);
    if (rpc_read_val<uint32_t>(p) != 0) {
      send_store(p, s);
      sent = true;
    }
    uint32_t res = rpc_read_val<uint32_t>(p);
    // A receiver's failure comes with the end answer: the end is then
    // still open and is aborted below.
    rpc_stop(p);
    p = nullptr;
    if (res == 0) {
      reg_sys_trace("REPGSTO", "%s", "rpc_repli_sto targ_sto=0");
      set_store_state(sto_no, was);
    }
    return res;
  } catch (ZMEx &) {
    clear_error();
    if (p) {
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
        clear_error();
      }
    }
    if (state_set && was != STO_MIRROR) set_store_state(sto_no, was);
    sent = false;
    return 0;
  }
}

void _rpc_replicate_store(RpcPipe *p) {
  uint32_t targ = rpc_read_val<uint32_t>(p);
  Store img;
  rpc_read(p, &img, (int)sizeof img);
  auto refuse = [&] {
    rpc_send_val<uint32_t>(p, 0);
    rpc_send_val<uint32_t>(p, 0);
    rpc_flush(p);
  };
  if (my_proc_stage.load() != 3 || !sys_space) return refuse();
  Store *s = reusable(targ, img.gsto_no);
  // A transaction still holding changes on the copy to reuse (a prepared
  // proxy in doubt among them) would settle them onto the rebuilt store:
  // its row counts at a commit, its undo at a rollback, onto rows or
  // entries it never wrote. Its writers keep a lock of the store in IX
  // until they end, so the copy is rebuilt only once both are had in X;
  // refused, the repair tries again on a later pass.
  std::optional<StoreGuard> hold;
  if (s) {
    Store cur;
    get_store(s->store_no, cur);
    hold.emplace(cur);
    if (!hold->held()) {
      reg_sys_trace("REPGSTO", "replicate store(sto_no:%d) lock timeout", (int)s->store_no);
      return refuse();
    }
  }
  if (!s) s = create_store(img.gsto_no, store_type(&img), STO_MIRROR, img.encry_id, 0, 0, -1);
  if (!s) return refuse();
  if (get_store_lsn(s->store_no) == img.lsn && same_counts(s, img)) {
    rpc_send_val<uint32_t>(p, 0);
    rpc_send_val<uint32_t>(p, s->store_no);
    rpc_flush(p);
    return;
  }
  rpc_send_val<uint32_t>(p, 1);
  rpc_flush(p);
  if (s->ov_sto_no != 0) {
    free_ov_blks(s->ov_sto_no, s->ov_blk_no);
    {
      MutexLock g(store_latch(s->store_no));
      s->ov_sto_no = 0;
      s->ov_blk_no = 0;
    }
    save_store_ctl(s, true, true);
  }
  {
    MutexLock g(store_latch(s->store_no));
    s->store_flags = (uint8_t)((s->store_flags & ~7) | (img.store_flags & 7));
    s->hot_blk_no = img.hot_blk_no;
    s->root_blk_no = img.root_blk_no;
  }
  receive_store(p, s);
  {
    MutexLock g(store_latch(s->store_no));
    s->gsto_no = img.gsto_no;
    s->hot_blk_no = img.hot_blk_no;
    s->root_blk_no = img.root_blk_no;
    s->store_flags = (uint8_t)((s->store_flags & ~7) | (img.store_flags & 7));
    s->row_num = img.row_num;
    s->del_num = img.del_num;
    s->lsn = img.lsn;
  }
  save_store_ctl(s, true, true);
  rpc_send_val<uint32_t>(p, s->store_no);
  rpc_flush(p);
}

uint32_t rfc_replicate_store(uint16_t node, uint32_t sto_no, uint16_t targ_nid, uint32_t targ_sto_no, bool &sent) {
  sent = false;
  try {
    MsgHold res(rfc_call_with(node, RFC_REPLICATE_STORE, [&](MsgBuff **w) {
      msg_put_ui4(w, sto_no);
      msg_put_i2(w, (int16_t)targ_nid);
      msg_put_ui4(w, targ_sto_no);
    }));
    sent = msg_get_bool(res.b);
    return msg_get_ui4(res.b);
  } catch (ZMEx1 &) {
    clear_error();
    sent = false;
    return 0;
  }
}

bool build_store_dup(uint32_t sto_no, uint16_t node) {
  Store *s = get_store(sto_no);
  if (!s) return false;
  RpcPipe *p = nullptr;
  try {
    Store img;
    get_store(sto_no, img);
    StoreGuard guard(img);
    if (!guard.held()) return false;
    get_store(sto_no, img);
    p = rpc_begin(node, RPC_BUILD_STORE_DUP);
    rpc_send(p, &img, (int)sizeof img);
    rpc_flush(p);
    bool built = rpc_read_val<int32_t>(p) > 0;
    if (built) {
      send_store(p, s);
      MutexLock g(store_latch(sto_no));
      if (node >= 1 && node <= 64) s->dup_mask |= 1ull << (node - 1);
    }
    // A receiver's failure comes with the end answer: the end is then
    // still open and is aborted below.
    rpc_stop(p);
    p = nullptr;
    return built;
  } catch (ZMEx &) {
    clear_error();
    if (p) {
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
        clear_error();
      }
    }
    return false;
  }
}

void _build_store_dup(RpcPipe *p) {
  Store img;
  rpc_read(p, &img, (int)sizeof img);
  Store *s = create_tmp_store(img.gsto_no, store_type(&img), img.encry_id, 0, 0, -1);
  if (!s) {
    rpc_send_val<int32_t>(p, 0);
    rpc_flush(p);
    return;
  }
  rpc_send_val<int32_t>(p, 1);
  rpc_flush(p);
  {
    MutexLock g(store_latch(s->store_no));
    set_state_bits(s, STO_MIRROR);
    s->store_flags = (uint8_t)((s->store_flags & ~7) | (img.store_flags & 7) | STO_F_TEMP);
    s->hot_blk_no = img.hot_blk_no;
    s->root_blk_no = img.root_blk_no;
    s->row_num = img.row_num;
    s->del_num = img.del_num;
    s->lsn = img.lsn;
  }
  receive_store(p, s);
  // Readers of this node find it through the cached entry.
  if (!cache_set_dup_sto_no(img.gsto_no, s->store_no)) drop_store(s->store_no);
}

bool rfc_build_store_dup(uint16_t node, uint32_t sto_no, uint16_t target) {
  MsgHold res(rfc_call_with(node, RFC_BUILD_STORE_DUP, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i2(w, (int16_t)target);
  }));
  return msg_get_bool(res.b);
}

void init_grepli() {
  set_rpc_code_fn(RPC_REPLICATE_STORE, _rpc_replicate_store);
  set_rpc_code_fn(RPC_BUILD_STORE_DUP, _build_store_dup);
  set_rfc_fn(RFC_BUILD_STORE_DUP, [](MsgRfc *req) {
    uint32_t s = msg_get_ui4(req);
    uint16_t node = (uint16_t)msg_get_i2(req);
    bool built = build_store_dup(s, node);
    rfc_answer_with(req, [&](MsgBuff **w) { msg_put_bool(w, built); });
  });
  set_rfc_fn(RFC_REPLICATE_STORE, [](MsgRfc *req) {
    uint32_t s = msg_get_ui4(req);
    uint16_t node = (uint16_t)msg_get_i2(req);
    uint32_t t = msg_get_ui4(req);
    bool sent = false;
    uint32_t r = replicate_store(s, node, t, sent);
    rfc_answer_with(req, [&](MsgBuff **w) {
      msg_put_bool(w, sent);
      msg_put_ui4(w, r);
    });
  });
}
