#include "catalog/listen/ddl_notice.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/listen/listener.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

int g_notice_retry_ms = 100;

namespace {

constexpr int ERR_NODE_LOST = 1125;
constexpr int kDropDb = 7;

std::atomic<decltype(NoticeIf::rfc_ddl_notify)> g_rfc{nullptr};
std::atomic<decltype(NoticeIf::rmc_ddl_notify)> g_rmc{nullptr};

void put32(std::vector<uint8_t> &b, int32_t v) {
  uint8_t x[4];
  memcpy(x, &v, 4);
  b.insert(b.end(), x, x + 4);
}
void put16(std::vector<uint8_t> &b, uint16_t v) {
  uint8_t x[2];
  memcpy(x, &v, 2);
  b.insert(b.end(), x, x + 2);
}

// This node serves the registry for the key: an acting master, or a node
// without a cluster table (alone).
bool acting_master_here() {
  CluNode *n = clu_node(my_node_id);
  if (n == nullptr) return clu_nodes == nullptr;
  uint32_t f = n->flags.load(std::memory_order_relaxed);
  return (f & NODE_MASTER) && !(f & NODE_STANDBY);
}

int key_acting_master(int db_id, int obj_id) {
  if (masters == nullptr || master_grp_num < 1) return my_node_id;
  int g = (int)((listen_key(db_id, obj_id) - 1) % (uint64_t)master_grp_num);
  int first = masters[g].first, second = masters[g].second;
  CluNode *n = clu_node(first);
  if (second != 0 && n && (n->flags.load(std::memory_order_relaxed) & NODE_STANDBY)) return second;
  return first;
}

// Sends one notice now: through the acting master of the key, or from
// this node when it is that master.
void send_notice(int db_id, int obj_id, int action, int arg, const ZMVar *value) {
  int last = -1;   // the master of the last attempt that found a node lost
  for (;;) {
    int master = acting_master_here() ? my_node_id : key_acting_master(db_id, obj_id);
    try {
      if (master == my_node_id) {
        sys_ddl_notify((uint16_t)my_node_id, db_id, obj_id, action, arg, value);
      } else {
        auto f = g_rfc.load(std::memory_order_acquire);
        if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
        std::vector<uint8_t> msg = pack_ddl_notice(db_id, obj_id, action, arg, value);
        f(master, msg.data(), (int)msg.size());
      }
      return;
    } catch (ZMEx1 &e) {
      // A node lost: once the recovery has promoted the partner or removed
      // the dead listener, the notice goes through. The same master losing
      // it again with no death being handled will not change: raised.
      if (e.no != ERR_NODE_LOST) throw;
      if (master == last && deading_num.load(std::memory_order_acquire) == 0) throw;
      last = master;
      clear_error();
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_notice_retry_ms));
      } while (deading_num.load(std::memory_order_acquire) > 0);
    }
  }
}

// A notice held back until its transaction has committed on every node.
struct HeldNotice {
  int32_t len;
  uint8_t bytes[];
};

void send_held(void *data, bool) {
  auto *h = (HeldNotice *)data;
  DdlNotice d{};
  if (!unpack_ddl_notice(h->bytes, h->len, d)) return;
  send_notice(d.db_id, d.obj_id, d.action, d.arg, d.has_value ? &d.value : nullptr);
}

// The transaction the notice belongs to, or null outside one (an idle
// record is no transaction: its callbacks would run in its next one).
TransCtl *notice_trans() {
  Thd *t = curr_thd;
  StoThd *st = t ? t->sto : nullptr;
  TransCtl *tr = st ? st->curr_trans : nullptr;
  return tr == nullptr || tr->tid == 0 ? nullptr : tr;
}

}  // namespace

void set_notice_if(const NoticeIf &nif) {
  if (nif.rfc_ddl_notify) g_rfc.store(nif.rfc_ddl_notify, std::memory_order_release);
  if (nif.rmc_ddl_notify) g_rmc.store(nif.rmc_ddl_notify, std::memory_order_release);
}

void reset_notice_if() {
  g_rfc.store(nullptr, std::memory_order_release);
  g_rmc.store(nullptr, std::memory_order_release);
}

std::vector<uint8_t> pack_ddl_notice(int db_id, int obj_id, int action, int arg, const ZMVar *value) {
  std::vector<uint8_t> b;
  bool has = value != nullptr;
  put32(b, db_id);
  put32(b, obj_id);
  put32(b, action);
  put32(b, arg);
  put32(b, has ? 1 : 0);
  put16(b, 24);
  ZMVar cell{};
  if (has) {
    cell = *value;
    // Addresses mean nothing on another node; the bytes follow instead.
    if (cell.len & VF_OUT_OF_LINE) cell.data.u64 = 0;
    cell.buf = nullptr;
  }
  const uint8_t *c = (const uint8_t *)&cell;
  b.insert(b.end(), c, c + sizeof cell);
  if (has) {
    uint32_t n = var_is_null(value) ? 0 : var_len(value);
    if (n > 0xFFFF) zm_raise(ERROR, 230);
    put16(b, (uint16_t)n);
    const uint8_t *p = (const uint8_t *)var_ptr(value);
    b.insert(b.end(), p, p + n);
  }
  return b;
}

bool unpack_ddl_notice(const uint8_t *msg, int len, DdlNotice &out) {
  if (len < NOTICE_HEAD_LEN) return false;
  int32_t has;
  uint16_t cell_len;
  memcpy(&out.db_id, msg, 4);
  memcpy(&out.obj_id, msg + 4, 4);
  memcpy(&out.action, msg + 8, 4);
  memcpy(&out.arg, msg + 12, 4);
  memcpy(&has, msg + 16, 4);
  memcpy(&cell_len, msg + 20, 2);
  if (cell_len != 24 || (has != 0 && has != 1)) return false;
  out.has_value = has == 1;
  memset(&out.value, 0, sizeof out.value);
  if (!out.has_value) return len == NOTICE_HEAD_LEN;
  ZMVar cell;
  memcpy(&cell, msg + 22, sizeof cell);
  if (len < NOTICE_HEAD_LEN + 2) return false;
  uint16_t n;
  memcpy(&n, msg + NOTICE_HEAD_LEN, 2);
  if (len != NOTICE_HEAD_LEN + 2 + n) return false;
  const uint8_t *bytes = msg + NOTICE_HEAD_LEN + 2;
  if (var_is_null(&cell)) return n == 0;
  // Only the flags and the length are taken from the cell; objects never
  // travel.
  if (var_len(&cell) != n || (cell.len & (VF_OBJECT | VF_REF))) return false;
  out.value.len = VF_NOT_NULL | VF_OUT_OF_LINE | n;
  out.value.data.ptr = (void *)bytes;
  return true;
}

void sys_ddl_notify(uint16_t sender, int db_id, int obj_id, int action, int arg, const ZMVar *value) {
  std::vector<uint16_t> nodes;
  get_listen_tab(sender, db_id, obj_id, nodes);
  if (nodes.empty()) return;
  auto f = g_rmc.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::vector<uint8_t> msg = pack_ddl_notice(db_id, obj_id, action, arg, value);
  f(nodes, msg.data(), (int)msg.size());
}

void ddl_notify(int db_id, int obj_id, int action, int arg, const ZMVar *value) {
  TransCtl *tr = notice_trans();
  if (tr == nullptr) {
    send_notice(db_id, obj_id, action, arg, value);
    return;
  }
  // A dropped database's sessions elsewhere end before its objects go; the
  // copy sent at the commit drops what they reloaded meanwhile.
  if (action == kDropDb) send_notice(db_id, obj_id, action, arg, value);
  // A listener reloading the object at once would read the rows the
  // change has not committed yet and keep them; it is told once they are
  // committed, while the change's locks still keep its users waiting. A
  // rollback tells nobody: they never saw it.
  std::vector<uint8_t> msg = pack_ddl_notice(db_id, obj_id, action, arg, value);
  auto *h = (HeldNotice *)mc_alloc(&tr->mem, (uint32_t)(sizeof(HeldNotice) + msg.size()));
  h->len = (int32_t)msg.size();
  memcpy(h->bytes, msg.data(), msg.size());
  on_trans_settled(send_held, h);
}

std::vector<uint8_t> pack_auth_not(int auth_type, int db_id, int user_id, int target_id, int grant_kind,
                                   uint64_t priv_mask, const char *name) {
  std::vector<uint8_t> b(AUTH_NOT_LEN, 0);
  memcpy(&b[0], &db_id, 4);
  memcpy(&b[4], &user_id, 4);
  memcpy(&b[8], &target_id, 4);
  b[12] = (uint8_t)(int8_t)grant_kind;
  uint16_t t = (uint16_t)auth_type;
  memcpy(&b[14], &t, 2);
  memcpy(&b[16], &priv_mask, 8);
  if (name) {
    size_t n = strlen(name) + 1;
    b.resize(AUTH_NOT_LEN + n);
    memcpy(b.data() + AUTH_NOT_LEN, name, n);
  }
  return b;
}

void auth_notify(int auth_type, int db_id, int user_id, int target_id, int grant_kind, uint64_t priv_mask,
                 const char *name) {
  std::vector<uint8_t> b = pack_auth_not(auth_type, db_id, user_id, target_id, grant_kind, priv_mask, name);
  ZMVar v{};
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)b.size();
  v.data.ptr = b.data();
  ddl_notify(db_id, 0, DDL_ACT_AUTH, 0, &v);
}

NoticeIf notice_if_now() {
  NoticeIf s{};
  s.rfc_ddl_notify = g_rfc.load(std::memory_order_acquire);
  s.rmc_ddl_notify = g_rmc.load(std::memory_order_acquire);
  return s;
}
