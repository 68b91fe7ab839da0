// The gstore cache: group tables of lazily allocated pages, the lock-free
// snapshot of copy fields, newer-lsn-wins stores and clears.
//
// Entries are read and written as eleven 64-bit words, stored in order
// (release) and loaded in order (acquire; the start's thread alone needs
// no order, gstore_int.h), and every write is counted in
// its table's wr_seq: a reader without the table lock never sees a torn
// word, and cache_pick_copy_info keeps only a pass no write overlapped.
#include <sched.h>

#include <atomic>
#include <cstring>

#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "storage/svc_if.h"

GStoreTab *gstore_tabs[256];

namespace {

constexpr int WORDS = sizeof(GStore) / 8;
static_assert(sizeof(GStore) % 8 == 0 && alignof(GStore) == 8);

// `alone`: the start's thread alone, which needs no order (gstore_int.h).
uint64_t load_word(const GStore *e, int i, bool alone = false) {
  const auto *w = reinterpret_cast<const uint64_t *>(e) + i;
  return alone ? __atomic_load_n(w, __ATOMIC_RELAXED) : __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

void store_word(GStore *e, int i, uint64_t v, bool alone = false) {
  auto *w = reinterpret_cast<uint64_t *>(e) + i;
  if (alone)
    __atomic_store_n(w, v, __ATOMIC_RELAXED);
  else
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

// Page of position q in `tab`, null when not allocated or out of range.
GStore *page_of(GStoreTab *tab, int32_t q) {
  if (!tab || q < 0) return nullptr;
  int32_t p = q / GSTO_PAGE;
  if (p >= tab->page_num.load(std::memory_order_acquire)) return nullptr;
  return tab->pages[p].load(std::memory_order_acquire);
}

// Word 7 holds dup_sto_no (bytes 56..59) and the reserved word at 60.
constexpr int DUP_WORD = offsetof(GStore, dup_sto_no) / 8;

void copy_out(const GStore *src, GStore &dst, bool alone) {
  uint64_t w[WORDS];
  for (int i = 0; i < WORDS; ++i) w[i] = load_word(src, i, alone);
  memcpy(&dst, w, sizeof dst);
}

void copy_in(GStore *dst, const GStore &src, bool alone) {
  uint64_t w[WORDS];
  memcpy(w, &src, sizeof w);
  uint32_t n = src.gsto_no ? src.gsto_no : (uint32_t)load_word(dst, 0, alone);
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(n, &q);
  if (tab) tab->wr_seq.fetch_add(1);
  for (int i = 0; i < WORDS; ++i) store_word(dst, i, w[i], alone);
  if (tab) tab->wr_seq.fetch_add((1ull << 32) - 1);
}

}  // namespace

void gs_copy_out(const GStore *src, GStore &dst) { copy_out(src, dst, false); }
void gs_copy_in(GStore *dst, const GStore &src) { copy_in(dst, src, false); }
void gs_copy_out_alone(const GStore *src, GStore &dst) { copy_out(src, dst, true); }
void gs_copy_in_alone(GStore *dst, const GStore &src) { copy_in(dst, src, true); }

GStoreTab *gs_tab_of(uint32_t n, int32_t *pos) {
  int grps = master_grp_num;
  if (n == 0 || n > GSTO_MAX_NO || grps <= 0 || grps > GSTO_MAX_GRPS) return nullptr;
  *pos = gstore_pos(n, grps);
  return gstore_tabs[gstore_grp(n, grps)];
}

GStore *gs_alloc_slot(GStoreTab *tab, int32_t q) {
  int32_t p = q / GSTO_PAGE;
  GStore *page = tab->pages[p].load(std::memory_order_acquire);
  if (!page) {
    page = (GStore *)mc_alloc0(cata_mem, (uint32_t)(sizeof(GStore) * GSTO_PAGE));
    tab->pages[p].store(page, std::memory_order_release);
  }
  if (tab->page_num.load(std::memory_order_relaxed) < p + 1) tab->page_num.store(p + 1, std::memory_order_release);
  return page + q % GSTO_PAGE;
}

GStore *cache_get_gstore(GStoreTab *tab, int32_t pos) {
  GStore *page = page_of(tab, pos);
  return page ? page + pos % GSTO_PAGE : nullptr;
}

GStore *cache_get_gstore(int32_t tab_idx, int32_t pos) {
  if (tab_idx < 1 || tab_idx > 255) return nullptr;
  return cache_get_gstore(gstore_tabs[tab_idx], pos);
}

GStore *cache_get_gstore(uint32_t n) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(n, &q);
  return cache_get_gstore(tab, q);
}

bool cache_get_gstore(uint32_t n, GStore &out) {
  GStore *e = cache_get_gstore(n);
  if (!e) return false;
  gs_copy_out(e, out);
  return out.present();
}

uint32_t get_cache_store_no(uint32_t n) {
  GStore *e = cache_get_gstore(n);
  return e ? (uint32_t)load_word(e, DUP_WORD) : 0;
}

bool cache_set_dup_sto_no(uint32_t n, uint32_t no) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(n, &q);
  if (!tab) return false;
  WriteLock wl(tab->lock);
  GStore *slot = cache_get_gstore(tab, q);
  if (!slot) return false;
  GStore e;
  gs_copy_out(slot, e);
  if (e.gsto_no != n || !e.present()) return false;
  e.dup_sto_no = no;
  gs_copy_in(slot, e);
  return true;
}

void cache_pick_copy_info(uint32_t n, uint8_t &store_num, uint8_t &store_sta, uint16_t nodes[3],
                          uint32_t stores[3], uint32_t &split_num) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(n, &q);
  if (!tab || q < 0) return;
  int32_t p = q / GSTO_PAGE;
  if (p >= tab->page_num.load(std::memory_order_acquire)) return;
  GStore *page;
  for (;;) {
    page = tab->pages[p].load(std::memory_order_acquire);
    if (page == tab->pages[p].load(std::memory_order_acquire)) break;
  }
  if (!page) return;
  const GStore *e = page + q % GSTO_PAGE;
  // Words 3..5 (bytes 24..47) hold flags, copies, nodes and store numbers.
  // A pass counts when no write of the table was in progress or finished
  // during it: comparing two passes alone would accept the half-written
  // entry of a writer that stopped between its words.
  uint64_t a[3];
  for (int tries = 1;; ++tries) {
    uint64_t s1 = tab->wr_seq.load();
    if ((s1 & 0xFFFFFFFFu) == 0) {
      for (int i = 0; i < 3; ++i) a[i] = load_word(e, 3 + i);
      if (tab->wr_seq.load() == s1) break;
    }
    if (tries % 64 == 0) sched_yield();
  }
  GStore snap;
  memcpy(reinterpret_cast<uint8_t *>(&snap) + 24, a, sizeof a);
  store_num = (uint8_t)snap.store_num();
  store_sta = (uint8_t)snap.store_sta();
  for (int i = 0; i < 3; ++i) {
    nodes[i] = snap.node_id[i];
    stores[i] = snap.store_no[i];
  }
  split_num = (uint32_t)snap.split_num();
}

void cache_snap_gstore(GStoreTab *tab, const GStore *e, GStore &out) {
  for (int tries = 1;; ++tries) {
    uint64_t s1 = tab->wr_seq.load();
    if ((s1 & 0xFFFFFFFFu) == 0) {
      gs_copy_out(e, out);
      if (tab->wr_seq.load() == s1) return;
    }
    if (tries % 64 == 0) sched_yield();
  }
}

bool lock_cache_get_gstore(uint32_t n, GStore &out) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(n, &q);
  if (tab) {
    ReadLock rl(tab->lock);
    GStore *e = cache_get_gstore(tab, q);
    if (e) {
      gs_copy_out(e, out);
      if (out.present()) return true;
    }
  }
  reg_sys_trace("GSTO_ERR", "lock_cache_get_gstore(%d) failed", (int)n);
  return false;
}

namespace {

// Stores e over *slot keeping the slot's dup_sto_no; `alone` as
// gs_copy_in_alone.
void put_keep_dup(GStore *slot, const GStore &e, bool alone = false) {
  GStore v = e;
  v.dup_sto_no = (uint32_t)load_word(slot, DUP_WORD, alone);
  copy_in(slot, v, alone);
}

void set_gstore(const GStore &e, bool alone) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(e.gsto_no, &q);
  if (!tab) return;
  WriteLock wl(tab->lock);
  put_keep_dup(gs_alloc_slot(tab, q), e, alone);
}

}  // namespace

void cache_set_gstore(const GStore &e) { set_gstore(e, false); }
void cache_set_gstore_alone(const GStore &e) { set_gstore(e, true); }

bool cache_renew_gstore(const GStore &e) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(e.gsto_no, &q);
  if (!tab) return false;
  WriteLock wl(tab->lock);
  GStore *slot = gs_alloc_slot(tab, q);
  if (e.lsn < load_word(slot, offsetof(GStore, lsn) / 8)) return false;
  put_keep_dup(slot, e);
  return true;
}

void cache_update_gstore(const GStore &e) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(e.gsto_no, &q);
  if (!tab) return;
  WriteLock wl(tab->lock);
  GStore *slot = cache_get_gstore(tab, q);
  if (!slot) return;
  GStore cur;
  gs_copy_out(slot, cur);
  if (cur.gsto_no == 0 || !cur.present() || e.lsn < cur.lsn) return;
  put_keep_dup(slot, e);
}

void cache_clear_gstore(uint32_t n) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(n, &q);
  if (!tab) return;
  if (g_trace_print.load(std::memory_order_relaxed) & 4)
    reg_sys_trace("LGSTO_CLR", "cache_clear_gstore(gno:%d)", (int)n);
  WriteLock wl(tab->lock);
  GStore *slot = cache_get_gstore(tab, q);
  if (!slot) return;
  GStore zero{};
  gs_copy_in(slot, zero);
}

void cache_clear_gstores(uint32_t first) {
  int grps = master_grp_num;
  if (first == 0 || first > GSTO_MAX_NO || grps <= 0 || !masters) return;
  const MasterGrp &m = masters[gstore_grp(first, grps) - 1];
  if (m.first == my_node_id || m.second == my_node_id) return;
  // Bounded by the numbers that exist: a damaged link cannot loop forever.
  uint32_t n = first;
  for (uint64_t steps = 0; n != 0 && steps <= (uint64_t)GSTO_MAX_NO; ++steps) {
    GStore e{};
    if (!cache_get_gstore(n, e)) break;
    cache_clear_gstore(n);
    n = e.next_no;
  }
}

int on_rbc_renew_gstore(int, const uint8_t *arg, uint8_t *reply) {
  GStore e;
  memcpy(&e, arg + 16, sizeof e);
  cache_renew_gstore(e);
  memcpy(reply, arg, 16);
  return 16;
}
