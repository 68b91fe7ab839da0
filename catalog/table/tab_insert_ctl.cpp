#include "catalog/table/tab_insert_ctl.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sys_state.h"

namespace {

int slot_count(const Table *t) {
  return (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
}

uint32_t slot_head(const Table *t, int slot) {
  if (t->gsto_nos != nullptr) return t->gsto_nos[slot];
  return slot == 0 ? t->gsto_no : 0;
}

Mutex &slot_mutex(uint32_t head) { return op_mutex2[head & 0x7f]; }

// A chain longer than this loops: refused rather than walked forever.
constexpr size_t MAX_CHAIN = 0xFFFF;

// The slot's chain in order, head first; empty when the slot has no head.
std::vector<uint32_t> chain_of(uint32_t head) {
  std::vector<uint32_t> v;
  for (uint32_t n = head; n != 0; n = get_next_gstore(n)) {
    v.push_back(n);
    if (v.size() > MAX_CHAIN) zm_raise(ERROR, 847);
  }
  return v;
}

// Steps of the build shared with the re-pointing: the chain grown to at
// least `num` stores, the last `num` of them into the control.
void point_ctl(uint32_t head, InsertCtl *c) {
  if (head == 0) return;  // a slot without storage: inserts fail there anyway
  std::vector<uint32_t> chain = chain_of(head);
  uint32_t tail = chain.back();
  while ((int)chain.size() < c->num) {
    tail = append_gstore(head, tail);
    chain.push_back(tail);
  }
  size_t skip = chain.size() - (size_t)c->num;
  for (int i = 0; i < c->num; ++i) c->stores[i] = chain[skip + (size_t)i];
}

}  // namespace

void build_insert_ctls(Table *tab) {
  int h = tab->hotspot_num;
  if (h < 2) return;
  int slots = slot_count(tab);
  auto **ctls = (InsertCtl **)mc_alloc0(tab->mem, (uint32_t)(sizeof(InsertCtl *) * (size_t)slots));
  for (int s = 0; s < slots; ++s) {
    auto *c = (InsertCtl *)mc_alloc0(tab->mem, sizeof(InsertCtl));
    c->num = h;
    c->stores = (uint32_t *)mc_alloc0(tab->mem, (uint32_t)(sizeof(uint32_t) * (size_t)h));
    point_ctl(slot_head(tab, s), c);
    ctls[s] = c;
  }
  tab->insert_ctls = ctls;
}

void rebuild_insert_ctls(Table *tab) {
  if (tab->hotspot_num < 2 || tab->insert_ctls == nullptr) return;
  int slots = slot_count(tab);
  for (int s = 0; s < slots; ++s) {
    InsertCtl *c = tab->insert_ctls[s];
    if (c == nullptr) continue;
    uint32_t head = slot_head(tab, s);
    MutexLock g(slot_mutex(head));
    point_ctl(head, c);
  }
}

void reopen_table_stores(Table *tab) {
  if (tab->table_type == TAB_HEAP) {
    int slots = slot_count(tab);
    for (int s = 0; s < slots; ++s)
      if (uint32_t head = slot_head(tab, s)) load_gstores(head);
    if (tab->temp_type == TEMP_NONE) rebuild_insert_ctls(tab);
  }
  reopen_table_indexes(tab);
  set_table_rows(tab, 0);
}

namespace {

InsertCtl *ctl_of(Table *tab, int slot) {
  if (tab->insert_ctls == nullptr || slot < 0 || slot >= slot_count(tab)) return nullptr;
  InsertCtl *c = tab->insert_ctls[slot];
  return c != nullptr && c->num >= 1 ? c : nullptr;
}

}  // namespace

uint32_t insert_ctl_store(Table *tab, int slot) {
  uint32_t head = slot_head(tab, slot);
  InsertCtl *c = ctl_of(tab, slot);
  if (c == nullptr) {
    uint32_t tail = head != 0 ? get_tail_gstore(head) : 0;
    return tail != 0 ? tail : head;
  }
  MutexLock g(slot_mutex(head));
  uint32_t n = c->stores[(uint32_t)c->next % (uint32_t)c->num];
  ++c->next;
  return n != 0 ? n : head;
}

uint32_t insert_ctl_extend(Table *tab, int slot, uint32_t full) {
  uint32_t head = slot_head(tab, slot);
  if (head == 0) return 0;
  MutexLock g(slot_mutex(head));
  InsertCtl *c = ctl_of(tab, slot);
  if (c == nullptr) {
    // Appending behind the tail seen: when another insert appended first,
    // its store comes back instead of a second new one.
    uint32_t tail = get_tail_gstore(head);
    return tail != 0 && tail != full ? tail : append_gstore(head, full);
  }
  for (int i = 0; i < c->num; ++i) {
    if (c->stores[i] != full) continue;
    c->stores[i] = append_gstore(head, get_tail_gstore(head));
    return c->stores[i];
  }
  // Already replaced: the entry the round robin gives next.
  uint32_t n = c->stores[(uint32_t)c->next % (uint32_t)c->num];
  ++c->next;
  return n;
}
