// The gstore control area of a master: set-up, first start, loading and
// the after-recovery check of the groups, the writers of one slot and the
// replay of redo kinds 6, 7, 8 and 10.
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/file/space_tab.h"
#include "storage/log/xdispatch.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"

// Keeps each group's entries in the blocks of its master space in step with the cache, and
// rebuilds both from the redo log. init_gstore_mgr makes the empty tables first;
// sys_load_all_gstores fills them from the blocks, and sys_check_all_gstores then verifies pages
// and free list, stopping start-up on damage. Every slot write, from the savers as from replay,
// goes through put_slot, which changes the block under its buffer lock.
Mutex nid_sel_spin;
uint32_t sto_sel_seed;

Tablespace *gs_space(int g) {
  if (g < 1 || g >= MAX_SPACES) return nullptr;
  Tablespace *ts = all_spaces[g];
  return (ts && ts->kind == SPACE_GSYS) ? ts : nullptr;
}

namespace {

// Block and byte of position k's slot.
void slot_addr(int64_t k, uint32_t *blk, int *off) {
  // With 92 entries to a block, position 100 is block 1, entry 8, byte 12 + 8 * 88 = 716.
  int E = gstore_blk_entries();
  *blk = (uint32_t)(k / E);
  *off = 12 + (int)(k % E) * (int)sizeof(GStore);
}

Buffer *lock_ctl_blk(int g, uint32_t blk, int mode) {
  Buffer *b = lock_space_buff((uint32_t)g, blk, mode, 0);
  if (!b) zm_raise(SYSEX, 328, my_node_id, g, (int)blk);
  return b;
}

// Writes e's slot; `raw` keeps the duplicate fields as they are.
void put_slot(const GStore &e, uint64_t redo_pos, bool raw, bool write_through) {
  int grps = master_grp_num;
  int g = gstore_grp(e.gsto_no, grps);
  uint32_t blk = 0;
  int off = 0;
  slot_addr(gstore_pos(e.gsto_no, grps), &blk, &off);
  GStore v = e;
  // Without `raw` the duplicate fields go to the block as 0; the caller's entry is untouched
  // because only the copy v is changed.
  if (!raw) {
    v.dup_mask = 0;
    v.dup_sto_no = 0;
  }
  Buffer *b = lock_ctl_blk(g, blk, 2);
  memcpy(blk_bytes(b->data) + off, &v, sizeof v);
  // The block's redo position only rises: a writer that comes later with an older position, or
  // with 0 for no redo, must not lower it.
  if (redo_pos > b->redo_pos) b->redo_pos = redo_pos;
  if (write_through && catalog_write_through != 0)
    unlock_buff_wt(b, 1);
  else
    unlock_buff(b, 1, true);
}

uint64_t reg_save_redo(const GStore &e) {
  XSaveGStore x{};
  x.kind = XK_SAVE_GSTORE;
  x.e[0] = e;
  return reg_redo_item(&x, sizeof x);
}

// Stops start-up over a group whose control area is damaged.
[[noreturn]] void bad_group(int g, int64_t k, const char *why) {
  uint32_t blk = 0;
  int off = 0;
  slot_addr(k, &blk, &off);
  reg_sys_event("SYS_START", "SYSTEM", "", "gstore group %d slot %ld (block %u): %s", g, (long)k, blk, why);
  reg_sys_trace("GSTO_ERR", "gstore group %d slot %ld (block %u): %s", g, (long)k, blk, why);
  // Raises with the block of the slot, not the slot itself; the two log lines above name both.
  zm_raise(SYSEX, 328, my_node_id, g, (int)blk);
  zm_raise0();
}

bool redo_fn6(const uint8_t *r) { return redo_cre_gstore(r) != 0; }
bool redo_fn7(const uint8_t *r) { return redo_append_gstore(r) != 0; }
bool redo_fn8(const uint8_t *r) { return redo_save_gstore(r) != 0; }
bool redo_fn10(const uint8_t *r) { return redo_save_gstore2(r) != 0; }

}  // namespace

void init_gstore_mgr() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  nid_sel_spin.init();
  int grps = master_grp_num;
  if (grps > GSTO_MAX_GRPS) grps = GSTO_MAX_GRPS;
  // Index 0 stays null, as groups count from 1. Each new table is zeroed, so it starts with no
  // pages until gs_alloc_slot adds them.
  for (int g = 0; g < 256; ++g) gstore_tabs[g] = nullptr;
  for (int g = 1; g <= grps; ++g) {
    auto *t = (GStoreTab *)mc_alloc0(cata_mem, (uint32_t)sizeof(GStoreTab));
    t->lock.init(true);
    gstore_tabs[g] = t;
  }
  uint64_t v = (uint64_t)tv.tv_usec + ((uint64_t)tv.tv_sec + (uint64_t)(int64_t)g_sys_timez) * 1000000ull;
  {
    MutexLock l(nid_sel_spin);
    // The microsecond clock does not fit the 32-bit seed, so its upper and lower halves are added
    // and the sum is cut to 32 bits.
    srand((unsigned)((v >> 32) + (v & 0xFFFFFFFFu)));
  }
  set_redo_handler(XK_CRE_GSTORE, redo_fn6);
  set_redo_handler(XK_APPEND_GSTORE, redo_fn7);
  set_redo_handler(XK_SAVE_GSTORE, redo_fn8);
  set_redo_handler(XK_SAVE_GSTORE2, redo_fn10);
}

// Writes the block slot only: the cache is left alone and the redo must already be registered by
// the caller, who passes its position.
void save_gstore_ctl(const GStore *e, uint64_t redo_pos) { put_slot(*e, redo_pos, false, true); }

void save_gstore_ctl_wb(const GStore *e, uint64_t redo_pos) { put_slot(*e, redo_pos, false, false); }

void save_gstore_ctl1(const GStore &e, bool with_redo, bool write_through) {
  uint64_t pos = 0;
  if (with_redo) {
    // Room is asked for before the item is registered. Without redo, pos stays 0 and put_slot
    // leaves the block's redo position as it is.
    sto_redo_room(sizeof(XSaveGStore) + 24);
    pos = reg_save_redo(e);
  }
  put_slot(e, pos, false, write_through);
}

// The full save of one entry: cache, then redo, then block slot. The redo comes before put_slot
// because the slot write needs its position. The cache keeps its own dup_sto_no, while the block
// gets the duplicate fields as they are in e.
void sys_save_gstore(const GStore &e, bool write_through) {
  cache_set_gstore(e);
  sto_redo_room(sizeof(XSaveGStore) + 24);
  uint64_t pos = reg_save_redo(e);
  put_slot(e, pos, true, write_through);
}

void sys_init_gstores() {
  int grps = master_grp_num;
  for (int g = 1; g <= grps; ++g) {
    Tablespace *ts = gs_space(g);
    GStoreTab *tab = gstore_tabs[g];
    if (!gs_serves_grp(g) || !ts || !tab) continue;
    GStore *page;
    {
      WriteLock wl(tab->lock);
      page = gs_alloc_slot(tab, 0);
    }
    // The boot thread alone: no space mutex needed.
    for (int64_t k = 0; k < GSTO_PAGE; ++k) {
      // Entry 0 is no gstore but the head of the free list. It points to position GSTO_RESERVED,
      // from where each entry links to the next; the reserved ones and the page's last keep
      // next_no 0, which ends the list.
      GStore e{};
      e.gsto_no = gstore_no_of(g, k, grps);
      if (k == 0)
        e.next_no = gstore_no_of(g, GSTO_RESERVED, grps);
      else if (k >= GSTO_RESERVED && k < GSTO_PAGE - 1)
        e.next_no = gstore_no_of(g, k + 1, grps);
      gs_copy_in_alone(page + k, e);
      save_gstore_ctl1(e, true, false);
    }
    // The slots were saved without write-through, so the group's blocks are flushed together here.
    flush_space_buffs(ts);
  }
}

void sys_load_all_gstores() {
  if (!(my_node_flags & NODE_MASTER)) return;
  xmsg_printf("Load all gstores...");
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Master Load all gstores...");
  int grps = master_grp_num;
  int E = gstore_blk_entries();
  for (int g = 1; g <= grps; ++g) {
    Tablespace *ts = gs_space(g);
    if (gstore_acting_master(g) == 0 || !ts || !gstore_tabs[g]) continue;
    int64_t blks = (int64_t)ts->total_chunks.load() * blks_per_chunk();
    for (int64_t b = 0; b < blks; ++b) {
      Buffer *buf = lock_ctl_blk(g, (uint32_t)b, 1);
      const uint8_t *p = blk_bytes(buf->data);
      // Every slot whose number fits its place is taken, so one damaged
      // slot costs only itself; sys_check_all_gstores judges the result.
      for (int s = 0; s < E; ++s) {
        GStore e;
        memcpy(&e, p + 12 + s * (int)sizeof(GStore), sizeof e);
        int64_t k = b * E + s;
        if (k >= (int64_t)GSTO_PAGE * 32768) break;
        // The number must be g + k * grps: with 4 groups, position 3 of group 2 holds 14. Computed
        // in 64 bits, so a large k cannot wrap round to a matching number.
        if (e.gsto_no == 0 || (uint64_t)e.gsto_no != (uint64_t)g + (uint64_t)k * (uint64_t)grps) continue;
        // sys_save_gstore may have left duplicate fields in the block; they are not carried over
        // into the fresh cache.
        e.dup_mask = 0;
        e.dup_sto_no = 0;
        cache_set_gstore_alone(e);
      }
      unlock_buff(buf, 1, false);
    }
  }
  xmsg_printf("ok.\r\n");
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Master Load all gstores...done.");
}

void sys_check_all_gstores() {
  if (!(my_node_flags & NODE_MASTER)) return;
  int grps = master_grp_num;
  for (int g = 1; g <= grps; ++g) {
    Tablespace *ts = gs_space(g);
    GStoreTab *tab = gstore_tabs[g];
    if (gstore_acting_master(g) == 0 || !ts || !tab) continue;
    int32_t m = tab->page_num.load(std::memory_order_acquire);
    // Must come before entry 0 is read: without pages cache_get_gstore gives null.
    if (m == 0) bad_group(g, 0, "no control entries");
    GStore e0;
    gs_copy_out_alone(cache_get_gstore(tab, 0), e0);
    // A growth cut short by a crash leaves its page partly written and
    // unreachable (entry 0 is written last): it is given up and made
    // again by the next growth.
    if (m > 1) {
      int64_t first = (int64_t)(m - 1) * GSTO_PAGE;
      GStore *page = tab->pages[m - 1].load(std::memory_order_acquire);
      bool whole = page != nullptr, used = false;
      for (int64_t k = first; page && k < first + GSTO_PAGE; ++k) {
        GStore e;
        gs_copy_out_alone(page + (k - first), e);
        if (e.gsto_no != gstore_no_of(g, k, grps)) whole = false;
        if (e.present()) used = true;
      }
      // The page is dropped only if it is incomplete, has no entry in use and the free list does
      // not start in it. If one of the last two fails, it stays and the check below stops start-up
      // at its first wrong number.
      bool listed = e0.next_no != 0 && gstore_pos(e0.next_no, grps) >= first;
      if (!whole && !used && !listed) {
        reg_sys_trace("GSTO_ERR", "gstore group %d: unfinished page %d given up", g, (int)(m - 1));
        WriteLock wl(tab->lock);
        if (page) memset((void *)page, 0, sizeof(GStore) * GSTO_PAGE);
        // The zeroed page stays in tab->pages, so gs_alloc_slot uses the same memory again at the
        // next growth.
        tab->page_num.store(m - 1, std::memory_order_release);
        --m;
      }
    }
    for (int32_t p = 0; p < m; ++p) {
      GStore *page = tab->pages[p].load(std::memory_order_acquire);
      if (!page) bad_group(g, (int64_t)p * GSTO_PAGE, "page missing");
      for (int64_t i = 0; i < GSTO_PAGE; ++i) {
        int64_t k = (int64_t)p * GSTO_PAGE + i;
        GStore e;
        gs_copy_out_alone(page + i, e);
        if (e.gsto_no != gstore_no_of(g, k, grps)) bad_group(g, k, "entry missing or misplaced");
      }
    }
    // The free list: inside the pages, past the reserved numbers, free
    // entries only, no loop.
    int64_t total = (int64_t)m * GSTO_PAGE, steps = 0;
    // `from` is the slot whose next_no is being followed, first the list head in entry 0, so a bad
    // link is reported at its holder and not at its target.
    uint32_t n = e0.next_no;
    int64_t from = 0;
    while (n != 0) {
      int64_t k = gstore_pos(n, grps);
      // This range check also keeps the lookup below from giving null, since all pages under total
      // were found present above.
      if (gstore_grp(n, grps) != g || k < GSTO_RESERVED || k >= total) bad_group(g, from, "free list leaves the group");
      GStore e;
      gs_copy_out_alone(cache_get_gstore(tab, (int32_t)k), e);
      if (e.present()) bad_group(g, k, "entry in use on the free list");
      // A list without a loop visits each position at most once, so more than `total` steps prove
      // one.
      if (++steps > total) bad_group(g, k, "free list loops");
      from = k;
      n = e.next_no;
    }
  }
}

// ---- replay -----------------------------------------------------------------

namespace {

int replay(const uint8_t *rec, int n) {
  for (int i = 0; i < n; ++i) {
    GStore e;
    // Entries follow a 16-byte record head: entry 1 starts at byte 104, entry 3 at 280. They are
    // copied out, so the record needs no alignment.
    memcpy(&e, rec + 16 + i * (int)sizeof(GStore), sizeof e);
    cache_set_gstore(e);
  }
  for (int i = 0; i < n; ++i) {
    GStore e;
    memcpy(&e, rec + 16 + i * (int)sizeof(GStore), sizeof e);
    // cache_set_gstore ignores such numbers by itself, but put_slot would compute a group and
    // block from them, so they are skipped here.
    if (e.gsto_no == 0 || e.gsto_no > GSTO_MAX_NO || master_grp_num <= 0) continue;
    // Not written through: the roll-forward ends with a checkpoint that
    // writes every replayed block before the log behind it can go.
    put_slot(e, 0, false, false);
  }
  return 1;
}

}  // namespace

// The count is the number of entries the record kind carries; replay reads that many without
// checking the record's length, so both must change together.
int redo_cre_gstore(const uint8_t *rec) { return replay(rec, 2); }
int redo_append_gstore(const uint8_t *rec) { return replay(rec, 4); }
int redo_save_gstore(const uint8_t *rec) { return replay(rec, 1); }
int redo_save_gstore2(const uint8_t *rec) { return replay(rec, 2); }
