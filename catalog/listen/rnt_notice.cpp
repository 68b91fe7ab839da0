/*
 * Tells other nodes when global-store chains or copies change, and applies such notices when they
 * arrive. The senders pack a message through notify_listeners, which calls the nodes registered on
 * the owner key; there an _rmc_ receiver updates the cached entries and answers. rnt_invalid_copy
 * goes the other way, as one unanswered message to the store's acting master. init_rnt_notices
 * connects both directions to the chain, store and event code.
 */
#include "catalog/listen/rnt_notice.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "catalog/listen/listener.h"
#include "cluster/call/rmc.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/store/store_drop.h"

namespace {

// Entries travel as the raw bytes of GStore, so both nodes need the same struct layout.
constexpr uint32_t ENTRY = sizeof(GStore);

template <class Fill>
int notify_listeners(uint64_t key, int code, Fill fill) {
  std::vector<uint16_t> nodes;
  get_key_listeners(key, nodes);
  if (nodes.empty()) return 0;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  fill(&w);
  rmc_call(ctl, (uint16_t)code, hold.release(), nullptr, 0, 0);
  return 0;
}

GStore read_entry(MsgBuff *req) {
  GStore e;
  msg_get_any(req, &e, ENTRY);
  return e;
}

void _rmc_append_gstore(MsgRmc *req) {
  // Read in the order rnt_append_gstore writes them; declarators in one statement are initialised
  // left to right.
  GStore h = read_entry(req), t = read_entry(req), n = read_entry(req);
  // An entry numbered 0 or above GSTO_MAX_NO is passed over while the others are still renewed,
  // and the call is answered either way.
  for (const GStore *e : {&h, &t, &n})
    if (e->gsto_no != 0 && e->gsto_no <= GSTO_MAX_NO) cache_renew_gstore(*e);
  rmc_answer(req, nullptr, 0);
}

void _rmc_alter_gstore(MsgRmc *req) {
  GStore e = read_entry(req);
  if (e.gsto_no != 0 && e.gsto_no <= GSTO_MAX_NO) cache_renew_gstore(e);
  rmc_answer(req, nullptr, 0);
}

void _rmc_drop_gstore(MsgRmc *req) {
  uint32_t n = msg_get_ui4(req);
  if (n != 0 && n <= GSTO_MAX_NO) cache_clear_gstore(n);
  rmc_answer(req, nullptr, 0);
}

void _rmc_clr_gstores(MsgRmc *req) {
  uint32_t n = msg_get_ui4(req);
  if (n != 0 && n <= GSTO_MAX_NO) cache_clear_gstores(n);
  rmc_answer(req, nullptr, 0);
}

void chain_cleared(uint32_t head, uint64_t key) { rnt_clr_gstores(head, key); }
void chain_appended(const GStore &h, const GStore &t, const GStore &n) { rnt_append_gstore(h, t, n); }
void copies_altered(const GStore &e) { rnt_alter_gstore(e); }

}  // namespace

// The owner key comes from the head entry and decides who is told; the other two entries are only
// payload.
int rnt_append_gstore(const GStore &head, const GStore &prev_last, const GStore &added) {
  return notify_listeners(head.obj_id, RMC_APPEND_GSTORE, [&](MsgBuff **w) {
    msg_put_any(w, &head, ENTRY);
    msg_put_any(w, &prev_last, ENTRY);
    msg_put_any(w, &added, ENTRY);
  });
}

int rnt_alter_gstore(const GStore &e) {
  return notify_listeners(e.obj_id, RMC_ALTER_GSTORE, [&](MsgBuff **w) { msg_put_any(w, &e, ENTRY); });
}

int rnt_drop_gstore(uint32_t gsto_no, uint64_t key) {
  return notify_listeners(key, RMC_DROP_GSTORE, [&](MsgBuff **w) { msg_put_ui4(w, gsto_no); });
}

int rnt_clr_gstores(uint32_t first, uint64_t key) {
  return notify_listeners(key, RMC_CLR_GSTORES, [&](MsgBuff **w) { msg_put_ui4(w, first); });
}

void rnt_invalid_copy(uint32_t gsto_no, uint16_t node, uint32_t store_no) {
  if (gsto_no == 0 || master_grp_num < 1) return;
  // Store numbers start at 1: with 3 groups, store 7 gives 6 mod 3, group 0. The test above keeps
  // number 0 from wrapping and the modulus from being zero.
  int master = clu_acting_master((int)((gsto_no - 1) % (uint32_t)master_grp_num));
  if (master == 0) return;
  MsgBuff *b = alloc_udp_sbuff(-1);
  // Clears the whole message, so bytes 28 to 31, which nothing below sets, go out as zero. The
  // header lies within these 44 bytes, so its fields must be set afterwards.
  memset(b->msg(), 0, GSTO_NOTICE_LEN);
  b->head.kind = MSG_GSTO_NOT;
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = (uint16_t)master;
  b->head.frag_cnt = 1;
  b->head.len = GSTO_NOTICE_LEN;
  msg_set<int32_t>(b, 24, GSTO_NOTICE_INVALID_COPY);
  msg_set<uint32_t>(b, 32, gsto_no);
  msg_set<uint32_t>(b, 36, node);
  msg_set<uint32_t>(b, 40, store_no);
  udp_post_msg((uint16_t)master, b);
}

namespace {

// Store and data-sync errors (event kinds 3 and 4) on the maintenance
// thread: this node's copy is out of step, which its master must learn to
// stop counting on it. A lone node has no other copy to fall back on.
void copy_went_bad(const SysEvent *ev) {
  if (max_node_num <= 1) return;
  rnt_invalid_copy((uint32_t)ev->op[0], (uint16_t)my_node_id, (uint32_t)ev->op[1]);
}

void invalid_copy_door(uint32_t gsto_no, int node, uint32_t store_no) {
  if (max_node_num <= 1) return;
  rnt_invalid_copy(gsto_no, (uint16_t)node, store_no);
}

}  // namespace

void init_rnt_notices() {
  set_event_handler(EV_STORE_ERROR, copy_went_bad);
  set_event_handler(EV_DSYNC_ERROR, copy_went_bad);
  // Reads the installed table, changes one slot and puts it back, so that slots filled elsewhere
  // stay; the chain table below is handled alike.
  StoreCluIf cif = store_clu_if_now();
  cif.rnt_invalid_copy = invalid_copy_door;
  set_store_clu_if(cif);
  set_rmc_fn(RMC_APPEND_GSTORE, _rmc_append_gstore);
  set_rmc_fn(RMC_ALTER_GSTORE, _rmc_alter_gstore);
  set_rmc_fn(RMC_DROP_GSTORE, _rmc_drop_gstore);
  set_rmc_fn(RMC_CLR_GSTORES, _rmc_clr_gstores);
  GChainRemoteIf r = gchain_remote_if();
  r.clr_gstores = chain_cleared;
  r.append_notice = chain_appended;
  r.alter_notice = copies_altered;
  set_gchain_remote_if(r);
}
