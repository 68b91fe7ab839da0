// The undo item of an index entry a commit removed and its applier
// (bt_undo.h).
#include "storage/btree/bt_undo.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/byte_field.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/log.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo.h"

namespace {

// Set once at start-up, before recovery; read by every applier.
std::atomic<uint32_t (*)(uint32_t)> chain_next{nullptr};
std::atomic<Store *(*)(uint32_t)> chain_major{nullptr};

// Hops a chain walk takes at most: a chain never holds more stores.
constexpr int MAX_HOPS = 0xFFFF;
// Inserts that meet a split of the piece (1132) before giving up.
constexpr int NOT_MAJOR = 1132;
constexpr int MAX_TRIES = 100;
constexpr int RETRY_WAIT_US = 10000;

int major_state(const Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return store_state(s);
}

// A store a split left: waiting for its delayed drop, or no longer the
// major copy of its global store, whose major is another store here (a
// crash between the split's save and the drop leaves it so).
bool split_away(const Store *s) {
  {
    MutexLock lk(store_latch(s->store_no));
    if (s->store_flags & STO_F_DELAY) return true;
  }
  auto major = chain_major.load(std::memory_order_acquire);
  if (!major || major_state(s) != STO_MAJOR) return false;
  Store *m = major(s->gsto_no);
  return m && m != s && m->gsto_no == s->gsto_no;
}

// Is the entry's low key of piece `s` not above the row (the insert's
// choice among pieces).
bool low_not_above(Store *s, const uint8_t *lrow, const uint8_t *types, int k) {
  uint8_t *d = get_btlet_info(0, s->store_no, k);
  struct Free {
    uint8_t *p;
    ~Free() { mc_free(mc_owner(p), p); }
  } f{d};
  return bt_key_cmp(bt_leaf_key(lrow), bt_desc_key(d), types, k) >= 0;
}

// The current stores of global store `gsto` and of those chained after
// it whose low key is not above the row, in chain order. The first one
// always qualifies: it keeps the low key of the piece the entry left.
std::vector<Store *> split_pieces(uint32_t gsto, const uint8_t *lrow, const uint8_t *types, int k) {
  std::vector<Store *> out;
  auto next = chain_next.load(std::memory_order_acquire);
  auto major = chain_major.load(std::memory_order_acquire);
  if (!next || !major) return out;
  for (int hops = 0; gsto != 0 && hops <= MAX_HOPS; ++hops, gsto = next(gsto)) {
    Store *cur = major(gsto);
    if (!cur || split_away(cur) || cur->root_blk_no < 0) continue;
    if (!out.empty() && !low_not_above(cur, lrow, types, k)) break;
    out.push_back(cur);
  }
  return out;
}

}  // namespace

uint32_t undo_btlet_del_len(const uint8_t *lrow, int k) { return (uint32_t)(UBT_TYPES + k + bt_lrow_len(lrow)); }

int64_t undo_reg_btlet_del(TransCtl *t, const Store *sto, const uint8_t *lrow, const uint8_t *types, int k) {
  uint32_t n = undo_btlet_del_len(lrow, k);
  std::vector<uint8_t> it(n, 0);
  uint8_t *p = it.data();
  init_undo_head(p, UK_BT_DEL, t->tid, t->cmd_no);
  set_field_at<uint32_t>(p, UBT_STORE, sto->store_no);
  set_field_at<uint32_t>(p, UBT_GSTO, sto->gsto_no);
  set_field_at<uint16_t>(p, UBT_K, (uint16_t)k);
  set_field_at<uint16_t>(p, UBT_LEN, (uint16_t)bt_lrow_len(lrow));
  memcpy(p + UBT_TYPES, types, (size_t)k);
  memcpy(p + UBT_TYPES + k, lrow, (size_t)bt_lrow_len(lrow));
  return reg_undo_item(t, p, (uint16_t)n);
}

void undo_btlet_del(const uint8_t *item, uint32_t len) {
  if (len < (uint32_t)UBT_TYPES) return;
  const uint32_t store_no = field_at<uint32_t>(item, UBT_STORE), gsto = field_at<uint32_t>(item, UBT_GSTO);
  const int k = field_at<uint16_t>(item, UBT_K), n = field_at<uint16_t>(item, UBT_LEN);
  const uint8_t *types = item + UBT_TYPES, *lrow = types + k;
  if (len < (uint32_t)(UBT_TYPES + k + n) || n < BT_MIN_LROW_LEN || bt_lrow_len(lrow) != n) {
    reg_sys_trace("BT_UNDO", "undo item of store %u cut short: %u bytes", store_no, len);
    return;
  }
  int r = 0;
  for (int tries = 0; tries < MAX_TRIES; ++tries) {
    if (tries > 0) usleep(RETRY_WAIT_US);
    std::vector<Store *> pieces;
    Store *s = get_store(store_no);
    if (s && s->gsto_no == gsto && s->hot_blk_no >= 0 && major_state(s) == STO_MAJOR && !split_away(s))
      pieces.push_back(s);
    else
      pieces = split_pieces(gsto, lrow, types, k);
    if (pieces.empty()) {
      reg_sys_trace("BT_UNDO", "entry of store %u (gstore %u) not put back: no major copy here", store_no, gsto);
      return;
    }
    for (Store *p : pieces)
      if (check_irow_exist(p, lrow, types, k)) return;
    r = btlet_insert(pieces.back(), lrow, types, k, true);
    if (r == 0) return;
    if (r == ERR_DISK_SPACE) zm_raise(ERROR, ERR_DISK_SPACE);
    // 1132: a split took the piece meanwhile; its rows are where the chain
    // now says.
    if (r != NOT_MAJOR) break;
  }
  reg_sys_trace("BT_UNDO", "entry of store %u (gstore %u) not put back: answer %d", store_no, gsto, r);
}

void set_bt_chain_if(const BtChainIf &cif) {
  chain_next.store(cif.next, std::memory_order_release);
  chain_major.store(cif.major, std::memory_order_release);
}

void init_btidx_undo() {
  set_undo_handler(UK_BT_DEL, [](const uint8_t *it, uint32_t len) -> int64_t {
    undo_btlet_del(it, len);
    return 0;
  });
}

BtChainIf bt_chain_if_now() {
  BtChainIf s{};
  s.next = chain_next.load(std::memory_order_acquire);
  s.major = chain_major.load(std::memory_order_acquire);
  return s;
}
