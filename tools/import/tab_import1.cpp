// TableImport1 and its per-partition writer PartiImport1 (tab_import.h).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_route.h"
#include "catalog/parti/parti_store.h"
#include "catalog/table/tab_lob_cols.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gimport.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "tools/import/imp_defs.h"
#include "tools/import/tab_import.h"

namespace {

// Sends rows to import stores over RPC, with one writer per partition slot. A table-level insert
// works out the slot from the row's partition and subpartition and puts a heap row image in that
// writer's ring. A full ring, or a flush, sends the queued rows to the store's copies and frees
// the ones they took; if rows are left over, a new store is appended to the same chain. Rows still
// in a ring at destruction are freed without being sent, so flush has to come first.
constexpr int IMPORT_LOCK_WAIT_MS = 100;
constexpr int COPY_STATE_OUT = 3;
constexpr int MAX_COPIES = 3;

}  // namespace

void *TableImport::operator new(size_t n) { return mc_alloc0(curr_mem(), (uint32_t)n); }

void TableImport::operator delete(void *p) {
  if (p != nullptr) mc_free(mc_owner(p), p);
}

// A level the table lacks counts as one: 3 partitions with 4 subpartitions give 12 slots, a plain
// table gives 1.
int import_slots(const Table *tab) {
  int parts = tab->parti_type != 0 && tab->parti_num > 0 ? tab->parti_num : 1;
  int subs = tab->subparti_num > 1 ? tab->subparti_num : 1;
  return parts * subs;
}

// A table without partitions or subpartitions has a single chain, so the slot is ignored for it.
uint32_t import_chain(const Table *tab, int slot) {
  if (tab->gsto_nos != nullptr && (tab->parti_type != 0 || tab->subparti_num > 1)) return tab->gsto_nos[slot];
  return tab->gsto_no;
}

// Partitions are numbered first, subpartitions within them: partition 2, subpartition 3 of 4 gives
// 2 * 4 + 3 = 11. The result indexes both the writers and gsto_nos, so this numbering has to stay
// the same as in import_slots and import_chain.
int import_ordinal(Table *tab, const Record *rec) {
  int p = 0, s = 0;
  int subs = tab->subparti_num > 1 ? tab->subparti_num : 1;
  if (tab->parti_type != 0) {
    p = get_parti_no(tab, rec);
    if (p < 0) zm_raise(ERROR, ERR_NO_PARTI);
    p *= subs;
  }
  if (subs > 1) {
    s = get_subparti_no(tab, rec);
    if (s < 0) zm_raise(ERROR, ERR_NO_SUBPARTI);
  }
  return p + s;
}

int import_ordinal(Table *tab, const Row *row) {
  int p = 0, s = 0;
  int subs = tab->subparti_num > 1 ? tab->subparti_num : 1;
  if (tab->parti_type != 0) {
    p = get_parti_no(tab, row);
    if (p < 0) zm_raise(ERROR, ERR_NO_PARTI);
    p *= subs;
  }
  if (subs > 1) {
    s = get_subparti_no(tab, row);
    if (s < 0) zm_raise(ERROR, ERR_NO_SUBPARTI);
  }
  return p + s;
}

void TableImport::store_lobs(Table *tab, Record *rec) {
  if (tab->lob_num > 0) try_insert_blob(tab, rec, FLAG_LOB_IMPORT, import_ordinal(tab, rec));
}

// --- PartiImport1 -----------------------------------------------------------

PartiImport1::PartiImport1(uint32_t first, int32_t pctfree, bool lock_held, ImportMarks *marks)
    : marks_(marks != nullptr ? marks : &own_), first_(first), pctfree_(pctfree) {
  // With the import lock held the writer goes on in the chain's tail store; without it, it starts
  // in a newly appended one.
  take(lock_held ? get_tail_gstore(first) : append_imp_gstore(first));
  ring_ = (Row **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Row *) * IMPORT_RING));
}

PartiImport1::~PartiImport1() {
  for (uint32_t i = 0; i < queued_; ++i) {
    Row *r = ring_[(start_ + i) % IMPORT_RING];
    if (r != nullptr) mc_free(mc_owner(r), r);
  }
  mc_free(mc_owner(ring_), ring_);
}

// The ring owns the row from here, even if the send raises. Sending as soon as the ring is full
// keeps a slot free for the next call, which would otherwise overwrite the oldest row.
void PartiImport1::insert(Row *row) {
  ring_[(start_ + queued_) % IMPORT_RING] = row;
  if (++queued_ == IMPORT_RING) batch_insert();
}

void PartiImport1::batch_insert() {
  while (queued_ > 0) {
    GStore e{};
    if (!get_gstore(curr_, e)) zm_raise(ERROR, ERR_DISK_SPACE);
    RpcPipe *pipes[MAX_COPIES] = {};
    int open = 0;
    uint32_t taken = 0;
    bool first_answer = true;
    try {
      for (int c = 0; c < MAX_COPIES; ++c) {
        if (e.node_id[c] == 0 || e.copy_sta(c) == COPY_STATE_OUT) continue;
        RpcPipe *p = rpc_begin(e.node_id[c], RPC_IMPORT_ROWS);
        // Recorded at once, so that the handler below can abort this pipe if a later step raises.
        pipes[open++] = p;
        rpc_send_val<uint32_t>(p, e.store_no[c]);
        rpc_send_val<int32_t>(p, pctfree_);
      }
      if (open == 0) zm_raise(ERROR, ERR_DISK_SPACE);
      for (uint32_t i = 0; i < queued_; ++i) {
        const Row *r = ring_[(start_ + i) % IMPORT_RING];
        uint16_t len = (uint16_t)row_len(r);
        for (int k = 0; k < open; ++k) {
          rpc_send_val<uint16_t>(pipes[k], len);
          rpc_send(pipes[k], r, len);
        }
      }
      for (int k = 0; k < open; ++k) {
        // A zero length ends the row stream. All pipes are flushed before any answer is read, so
        // the copies work side by side.
        rpc_send_val<uint16_t>(pipes[k], 0);
        rpc_flush(pipes[k]);
      }
      for (int k = 0; k < open; ++k) {
        uint32_t rows = rpc_read_val<uint32_t>(pipes[k]);
        (void)rpc_read_val<uint32_t>(pipes[k]);
        rpc_stop(pipes[k]);
        // A stopped pipe must not be aborted too if a later copy fails.
        pipes[k] = nullptr;
        // Copies that took different prefixes would hold different rows.
        if (!first_answer && rows != taken) zm_raise(ERROR, ERR_DISK_SPACE);
        taken = rows;
        first_answer = false;
      }
    } catch (ZMEx &) {
      for (int k = 0; k < open; ++k)
        if (pipes[k] != nullptr) rpc_abort(pipes[k]);
      // A copy may hold part of the batch already: sending it again would
      // double those rows, so the import fails here.
      throw;
    }
    // A larger count would make the loop below free slots that hold no row.
    if (taken > queued_) zm_raise(ERROR, ERR_DATA_FORMAT);
    for (uint32_t i = 0; i < taken; ++i) {
      Row *&r = ring_[(start_ + i) % IMPORT_RING];
      mc_free(mc_owner(r), r);
      r = nullptr;
    }
    // With 10 rows queued and 4 taken, the start moves on by 4 and 6 rows stay queued in their old
    // order.
    start_ = (start_ + taken) % IMPORT_RING;
    queued_ -= taken;
    if (queued_ == 0) return;
    // The store is full: the rest goes to a new import store of the chain.
    take(append_imp_gstore(first_));
    // Once rows were taken the ring has room, and the rest can wait for a later call. Only a full
    // ring that lost nothing goes round again with the new store.
    if (taken > 0 || queued_ < IMPORT_RING) return;
  }
}

void PartiImport1::take(uint32_t gsto_no) {
  marks_->add(gsto_no);
  curr_ = gsto_no;
}

void PartiImport1::flush() {
  while (queued_ > 0) batch_insert();
}

// --- TableImport1 -----------------------------------------------------------

TableImport1::TableImport1(Table *tab, ImportMarks *marks) : tab_(tab), defs_(tab) {
  // Failing to get the lock within the wait is no error: it only decides which store the writers
  // start in.
  locked_ = glock(tab_import_lock_id(tab->db_id, tab->obj_id), LOCK_X, IMPORT_LOCK_WAIT_MS) != 0;
  try {
    int n = import_slots(tab);
    parts_.reserve((size_t)n);
    for (int s = 0; s < n; ++s) parts_.push_back(new PartiImport1(import_chain(tab, s), (int32_t)tab->pctfree, locked_, marks));
  } catch (...) {
    for (PartiImport1 *p : parts_) delete p;
    parts_.clear();
    // The destructor does not run when the constructor throws, so the writers and the lock are
    // given back here.
    if (locked_) gunlock(tab_import_lock_id(tab->db_id, tab->obj_id), LOCK_X);
    throw;
  }
}

TableImport1::~TableImport1() {
  for (PartiImport1 *p : parts_) delete p;
  if (locked_) gunlock(tab_import_lock_id(tab_->db_id, tab_->obj_id), LOCK_X);
}

void TableImport1::insert(Record *rec) {
  int slot = import_ordinal(tab_, rec);
  Row *row = make_heap_row(curr_mem(), &defs_.def, rec, tab_->compress_level > 0);
  parts_[(size_t)slot]->insert(row);
}

// The writer frees the row later through its owning memory context. If routing raises, the row is
// still the caller's.
void TableImport1::insert(Row *row) {
  int slot = import_ordinal(tab_, row);
  parts_[(size_t)slot]->insert(row);
}

void TableImport1::flush() {
  for (PartiImport1 *p : parts_) p->flush();
}
