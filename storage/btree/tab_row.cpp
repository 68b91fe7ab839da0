// Row operations of a heap table on this node (tab_row.h).
#include "storage/btree/tab_row.h"

#include <chrono>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

// Value-initialised, so each slot is null until set_tab_row_remote_if runs. Only `elsewhere`,
// `insert` and `refresh` are tested before use. The update, delete and copy slots are called
// untested once `elsewhere` has answered true, so a table that fills `elsewhere` must fill those
// too.
TabRowRemoteIf g_remote{};

// Where the row at a position lives: this node's store, or the node and
// store number of another node's major copy.
struct RowHome {
  // Non-null selects the local heap routines; `node` and `sto_no` are used for the call only while
  // this is null.
  Store *local = nullptr;
  uint16_t node = 0;
  uint32_t sto_no = 0;
};

// Position 0x0000000500020003 splits into store 5, block 2, slot 3. The shifts work on the
// unsigned value, and the int16_t casts keep just the low 16 bits.
int16_t pos_blk(int64_t pos) { return (int16_t)((uint64_t)pos >> 16); }
int16_t pos_slot(int64_t pos) { return (int16_t)pos; }
uint32_t pos_gsto(int64_t pos) { return (uint32_t)((uint64_t)pos >> 32); }

bool col_changed(const Record *rec, int col) {
  // A column number outside the record counts as unchanged, so `vals` is never indexed beyond
  // `col_num`.
  return col >= 0 && col < rec->col_num && (rec->vals[col].cap & CF_CHANGED);
}

// Does the change touch a key column of the index: a plain column, or a
// column an expression column reads (all of them when those are not
// known).
bool key_changed(const BtIdx *idx, const Record *rec) {
  for (int i = 0; i < idx->def.field_num; ++i) {
    const IdxKeyCol &c = idx->def.cols[i];
    if (!c.expr) {
      if (col_changed(rec, c.col_no)) return true;
      continue;
    }
    // Without a list of the columns the expression reads, the key is taken as changed: a needless
    // entry swap is harmless, a stale entry is not.
    if (!idx->refs) return true;
    const BtKeyRefs &r = idx->refs[i];
    for (int j = 0; j < r.num && j < 8; ++j)
      if (col_changed(rec, r.cols[j])) return true;
  }
  return false;
}

RowHome row_home(int64_t pos) {
  RowHome h;
  const uint32_t g = pos_gsto(pos);
  if (!g_remote.elsewhere) {
    h.local = major_store(g);
    return h;
  }
  // `elsewhere` fills `sto_no` on both answers. On false it is this node's own store number, which
  // is why the lookup below uses it and not `g`.
  if (g_remote.elsewhere(g, &h.node, &h.sto_no)) return h;
  // Here: the copy's store record, as major_store would give it.
  h.local = get_store(h.sto_no);
  if (!h.local) zm_raise(SYSEX, 847);
  return h;
}

int home_delete(const RowHome &h, int64_t pos, int flags) {
  if (h.local) return delete_heap_row(h.local, pos_blk(pos), pos_slot(pos), flags);
  return g_remote.del(h.node, h.sto_no, pos_blk(pos), pos_slot(pos), flags);
}

void home_copy_ai(const RowHome &h, int64_t pos, ZMVar *out) {
  if (h.local)
    copy_ai_row(h.local, pos_blk(pos), pos_slot(pos), out);
  else
    g_remote.copy_ai(h.node, h.sto_no, pos_blk(pos), pos_slot(pos), out);
}

}  // namespace

void set_tab_row_remote_if(const TabRowRemoteIf &rif) { g_remote = rif; }
const TabRowRemoteIf &tab_row_remote_if() { return g_remote; }

void wait_new_major(uint32_t gsto_no, int &tries, int limit) {
  // The caller keeps `tries` across its loop, starting at 0. With a limit of 100, calls 1 to 99
  // sleep and return, about one second in total, and call 100 raises.
  if (++tries >= limit) zm_raise(ERROR, HEAP_NOT_MAJOR);
  // The master's entry may still name the old major while the role is
  // handed over: each look waits a little first.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (g_remote.refresh) g_remote.refresh(gsto_no);
}

int try_insert_heap_table(TabRows *tab, Record *rec, int flags, ROWID &rowid) {
  if (tab->kind != ROWS_HEAP) zm_raise(ERROR, 410);
  // The remote path needs all three: no local heap, a nonzero node and a filled `insert` slot. A
  // table with neither path raises 847 before any row image is built.
  const bool remote = !tab->heap && tab->heap_node != 0 && g_remote.insert;
  if (!tab->heap && !remote) zm_raise(SYSEX, 847);
  MemCtx *mc = curr_mem();
  Row *row = make_heap_row(mc, rec, false);
  rowid = ROWID{-1, 0};
  int r;
  // The row image belongs to this function and is freed on both the normal and the raising path,
  // before the answer is examined.
  try {
    r = remote ? g_remote.insert(tab->heap_node, tab->heap_sto_no, row, tab->pctfree, rowid, flags)
               : insert_heap_row(tab->heap, row, tab->pctfree, rowid, flags);
  } catch (...) {
    mc_free(mc, row);
    throw;
  }
  mc_free(mc, row);
  if (r == HEAP_FULL || r == HEAP_NOT_MAJOR) return r;
  if (r != 0) zm_raise(ERROR, r);
  // Index entries carry the row's position, so they can be made only after the heap has assigned
  // it. If one raises, the heap row is already stored and `mem_row_num` not yet raised; nothing
  // here takes the row back.
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->idxs[i]->usable) insert_btidx(tab->idxs[i], rec, rowid.pos);
  if (tab->count_rows) ++tab->mem_row_num;
  return 0;
}

ROWID insert_heap_table(TabRows *tab, Record *rec, int flags) {
  ROWID rowid{-1, 0};
  int r = try_insert_heap_table(tab, rec, flags, rowid);
  if (r == HEAP_FULL) zm_raise(ERROR, ERR_DISK_SPACE);
  if (r != 0) zm_raise(ERROR, r);
  return rowid;
}

void update_heap_table_row(TabRows *tab, const ROWID &rowid, Record *old_rec, Record *rec, int flags) {
  if (tab->kind != ROWS_HEAP) zm_raise(ERROR, 410);
  if (rowid.pos == -1) zm_raise(ERROR, 540);
  for (int moved = 0;;) {
    // Looked up again on each turn, since after wait_new_major the row's home may be another node.
    const RowHome h = row_home(rowid.pos);
    int r = h.local ? update_heap_row(h.local, pos_blk(rowid.pos), pos_slot(rowid.pos), rec, flags)
                    : g_remote.update(h.node, h.sto_no, pos_blk(rowid.pos), pos_slot(rowid.pos), rec, flags);
    if (r == 0) break;
    if (r == HEAP_NOT_MAJOR) {
      wait_new_major(pos_gsto(rowid.pos), moved);
      continue;
    }
    if (r == HEAP_FULL) zm_raise(ERROR, ERR_DISK_SPACE);
    zm_raise(ERROR, r);
  }
  // The row keeps its position, so only entries whose key changed need replacing. `rec` must carry
  // CF_CHANGED on its changed columns, and `old_rec` must hold the former key values by which the
  // old entry is found.
  for (int i = 0; i < tab->idx_num; ++i) {
    BtIdx *idx = tab->idxs[i];
    if (!idx->usable || !key_changed(idx, rec)) continue;
    delete_btidx(idx, old_rec, rowid.pos);
    insert_btidx(idx, rec, rowid.pos);
  }
}

void delete_heap_table_row(TabRows *tab, const ROWID &rowid, Record *old_rec, int flags) {
  if (tab->kind != ROWS_HEAP) zm_raise(ERROR, 410);
  if (rowid.pos == -1) zm_raise(ERROR, 540);
  for (int moved = 0;;) {
    int r = home_delete(row_home(rowid.pos), rowid.pos, flags);
    if (r == 0) break;
    if (r == HEAP_NOT_MAJOR) {
      wait_new_major(pos_gsto(rowid.pos), moved);
      continue;
    }
    // Returning here skips the index and count upkeep, so a row that is already gone is not
    // subtracted a second time.
    if (r == HEAP_NO_ROW || r < 0) return;
    zm_raise(ERROR, r);
  }
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->idxs[i]->usable) delete_btidx(tab->idxs[i], old_rec, rowid.pos);
  if (tab->count_rows && tab->mem_row_num > 0) --tab->mem_row_num;
}

int replace_uk_conflicts(TabRows *tab, Record *rec, int flags) {
  // Positions are gathered from all unique indexes before anything is deleted. A row clashing on
  // two indexes is listed twice; a second visit that finds a null image or gets a nonzero answer
  // adds nothing to the count.
  XVector1K all;
  for (int i = 0; i < tab->idx_num; ++i) {
    BtIdx *idx = tab->idxs[i];
    if (!idx->unique || !idx->usable) continue;
    XVector1K one;
    (void)get_uk_conflict_rowid(idx, rec, one);
    for (int64_t j = 0; j < one.size(); ++j) all.push_back(one[j]);
  }
  int done = 0;
  ZMVar cell{};
  // Releases the reused cell on every way out, including a raise from wait_new_major or an index
  // delete.
  struct Rel {
    ZMVar *c;
    ~Rel() { var_release(c); }
  } rel{&cell};
  for (int64_t j = 0; j < all.size(); ++j) {
    const int64_t pos = all[j];
    for (int moved = 0;;) {
      const RowHome h = row_home(pos);
      // The image before the delete: its own key values name its entries.
      home_copy_ai(h, pos, &cell);
      if (var_is_null(&cell)) break;
      int r = home_delete(h, pos, flags & ~ROWS_REPLACE_DUP);
      if (r == HEAP_NOT_MAJOR) {
        wait_new_major(pos_gsto(pos), moved);
        continue;
      }
      if (r == 0) {
        ++done;
        // The row leaves all usable indexes, not just the one it clashed on. No Record of the old
        // row exists here, so the keys come from the stored image.
        for (int i = 0; i < tab->idx_num; ++i)
          if (tab->idxs[i]->usable) delete_btidx(tab->idxs[i], (Row *)var_ptr(&cell), pos);
        if (tab->count_rows && tab->mem_row_num > 0) --tab->mem_row_num;
      }
      break;
    }
  }
  return done;
}

bool insert_cons_walk(TabRows *tab, Record *rec, int flags, void (*walk)(void *arg), void *arg) {
  bool replaced = false;
  for (int pass = 0;; ++pass) {
    try {
      walk(arg);
      break;
    } catch (ZMEx &e) {
      if (e.level > ERROR) throw;
      // Replacement is tried once. If pass 1 raises a duplicate again, control falls to the skip
      // test: the row is skipped when nothing was deleted in pass 0, otherwise the error goes up.
      // This also keeps the loop from running forever.
      if ((flags & ROWS_REPLACE_DUP) && e.no == ERR_DUP_VAL_ON_INDEX && pass == 0) {
        clear_error();
        replaced |= replace_uk_conflicts(tab, rec, flags) > 0;
        continue;
      }
      if ((flags & ROWS_SKIP_BAD) && !replaced) {
        clear_error();
        return false;
      }
      throw;
    }
  }
  // Reached only after a walk without violations, so a row about to be skipped does not delete
  // others through this call.
  if (flags & ROWS_REPLACE_DUP) (void)replace_uk_conflicts(tab, rec, flags);
  return true;
}

static RowHome row_store(const TabRows *tab, const ROWID &rowid) {
  // Position is checked before kind, so a position of -1 gives 540 even for a table that is not a
  // heap.
  if (rowid.pos == -1) zm_raise(ERROR, 540);
  if (tab->kind != ROWS_HEAP) zm_raise(ERROR, 541);
  return row_home(rowid.pos);
}

void load_table_vi_row(TabRows *tab, const ROWID &rowid, ZMVar *out) {
  const RowHome h = row_store(tab, rowid);
  if (h.local)
    copy_vi_row(h.local, pos_blk(rowid.pos), pos_slot(rowid.pos), out);
  else
    g_remote.copy_vi(h.node, h.sto_no, pos_blk(rowid.pos), pos_slot(rowid.pos), out);
}

void load_table_ai_row(TabRows *tab, const ROWID &rowid, ZMVar *out) {
  home_copy_ai(row_store(tab, rowid), rowid.pos, out);
}

int get_store_rownum(Store *sto, bool own) {
  // The count is read from a fresh copy of the store record, looked up by number, not from the
  // caller's `sto`.
  Store copy{};
  get_store(sto->store_no, copy);
  int n = copy.row_num;
  // With no thread, storage state or open transaction there are no own changes to add, and the
  // committed count stands alone.
  if (!own || !curr_thd || !curr_thd->sto) return n;
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  if (!t) return n;
  // The change is signed: 100 committed rows with 2 own inserts and 5 own deletes give 97.
  return n + (int)trans_own_row_change(t, sto);
}
