// The start-up check for copies no longer used (drop_noused_stores and its
// batched call, code 7) and the cluster door of the stores' drops and
// media errors. See store_drop.h.
#include <cstring>

#include "runtime/sys_state.h"
#include "storage/door_fn.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/store/store_int.h"

namespace {

// Each swapped on its own (door_fn.h).
DoorFn<int (*)()> node_count_fn;
DoorFn<int (*)()> grp_num_fn;
DoorFn<int (*)(int)> grp_master_fn;
DoorFn<int (*)(uint32_t, int, uint32_t)> used_fn;
DoorFn<void *(*)()> rbc_begin_fn;
DoorFn<void (*)(void *, int, int, const uint8_t *, int)> rbc_add_fn;
DoorFn<void (*)(void *)> rbc_end_fn;
DoorFn<int (*)()> msg_room_fn;
DoorFn<void (*)(int, const uint8_t *, int)> post_fn;
DoorFn<void (*)(uint32_t, int, uint32_t)> invalid_fn;

constexpr int RBC_CHK_STORE_USED = 7;

// Asks about one copy: directly when this node masters its group, else by
// a call whose answer comes back through on_chk_store_used_ret.
void ask_used(void *ctl, const Store &s) {
  int master = clu_group_master(clu_gsto_grp(s.gsto_no));
  if (master == my_node_id) {
    auto used = used_fn.get();
    if (used && used(s.gsto_no, my_node_id, s.store_no) == 0) drop_store(s.store_no);
    return;
  }
  uint8_t arg[CHK_USED_ARG] = {};
  memcpy(arg, &CHK_USED_REPLY_NO, 8);
  memcpy(arg + 16, &s.gsto_no, 4);
  memcpy(arg + 20, &s.store_no, 4);
  rbc_add_fn(ctl, master, RBC_CHK_STORE_USED, arg, CHK_USED_ARG);
}

}  // namespace

void set_store_clu_if(const StoreCluIf &cif) {
  node_count_fn = cif.node_count;
  grp_num_fn = cif.master_grp_num;
  grp_master_fn = cif.group_master;
  used_fn = cif.check_store_used;
  rbc_begin_fn = cif.rbc_begin;
  rbc_add_fn = cif.rbc_add_call;
  rbc_end_fn = cif.rbc_call_end;
  msg_room_fn = cif.msg_room;
  post_fn = cif.post_msg;
  invalid_fn = cif.rnt_invalid_copy;
}

int clu_node_count() {
  auto fn = node_count_fn.get();
  return fn ? fn() : 1;
}

int clu_master_grp_num() {
  auto fn = grp_num_fn.get();
  int n = fn ? fn() : 1;
  return n > 0 ? n : 1;
}

int clu_gsto_grp(uint32_t gsto_no) { return (int)((gsto_no - 1) % (uint32_t)clu_master_grp_num()); }

int clu_group_master(int grp) {
  auto fn = grp_master_fn.get();
  return fn ? fn(grp) : my_node_id;
}

void clu_post_msg(int node, const uint8_t *msg, int len) {
  if (auto fn = post_fn.get()) fn(node, msg, len);
}

int clu_msg_room() {
  auto fn = msg_room_fn.get();
  return fn ? fn() : 0;
}

void clu_invalid_copy(uint32_t gsto_no, int node, uint32_t store_no) {
  if (auto fn = invalid_fn.get()) fn(gsto_no, node, store_no);
}

void drop_noused_stores() {
  // Without the cluster there is no master to ask, and a copy is never
  // dropped on a guess.
  if (!rbc_begin_fn.get() || !rbc_add_fn.get() || !rbc_end_fn.get() || !used_fn.get()) return;
  for (int32_t b = 0; b < store_batch_num.load(std::memory_order_acquire); ++b) {
    Store *batch = store_batch_tab[b].load(std::memory_order_acquire);
    if (!batch) continue;
    void *ctl = rbc_begin_fn();
    for (int i = 0; i < STORE_BATCH; ++i) {
      // Only what the check needs, copied under the latch, which creation,
      // drops and copy-state changes hold; list links change under the
      // system space's mutex alone.
      Store s{};
      s.store_no = (uint32_t)b << 16 | (uint32_t)i;
      {
        MutexLock lk(store_latch(s.store_no));
        s.gsto_no = batch[i].gsto_no;
        s.store_flags = batch[i].store_flags;
        s.copy_flags = batch[i].copy_flags;
      }
      if (s.gsto_no == 0 || store_state(&s) == STO_FREE || (s.store_flags & STO_F_DELAY) ||
          !(s.copy_flags & STO_C_UNCONFIRMED))
        continue;
      ask_used(ctl, s);
    }
    // Waits for every answer; a lost one leaves its store alone.
    rbc_end_fn(ctl);
  }
}

int on_chk_store_used(int node, const uint8_t *arg, uint8_t *reply) {
  uint32_t gsto_no, store_no;
  memcpy(&gsto_no, arg + 16, 4);
  memcpy(&store_no, arg + 20, 4);
  auto used = used_fn.get();
  // Unknown without the global stores: still used.
  uint8_t in_use = !used || used(gsto_no, node, store_no) != 0 ? 1 : 0;
  memcpy(reply + 16, &store_no, 4);
  reply[20] = in_use;
  return CHK_USED_REPLY;
}

void on_chk_store_used_ret(int, const uint8_t *reply) {
  uint32_t store_no;
  memcpy(&store_no, reply + 16, 4);
  if (reply[20] == 0) drop_store(store_no);
}

StoreCluIf store_clu_if_now() {
  StoreCluIf s{};
  s.node_count = node_count_fn.get();
  s.master_grp_num = grp_num_fn.get();
  s.group_master = grp_master_fn.get();
  s.check_store_used = used_fn.get();
  s.rbc_begin = rbc_begin_fn.get();
  s.rbc_add_call = rbc_add_fn.get();
  s.rbc_call_end = rbc_end_fn.get();
  s.msg_room = msg_room_fn.get();
  s.post_msg = post_fn.get();
  s.rnt_invalid_copy = invalid_fn.get();
  return s;
}
