// The heap rows' replica-sync door; see heap_sync_if.h.
#include "storage/heap/heap_sync_if.h"

#include "storage/door_fn.h"
#include "storage/store/store.h"

namespace {

// Each sender reads its pointer once into a local, tests that local and calls through it, so a
// swap between test and call cannot leave it calling null.
DoorFn<void (*)(Store *, int16_t, int16_t, const uint8_t *, int, int, bool)> insert_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, const uint8_t *, int, bool)> insert_ov_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, const uint8_t *, int, int)> import_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, const uint8_t *, int, int)> import_ov_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, int)> del_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, Record *, int)> update_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, const uint8_t *, int, int)> replace_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, int64_t)> seq_val_fn;

bool slot_served(int st) { return st != 0 && st != 3; }

}  // namespace

// The members go in one after another with no lock here, so a sender running meanwhile may find
// one kind set and another still unset.
void set_heap_sync_if(const HeapSyncIf &sif) {
  insert_fn = sif.insert;
  insert_ov_fn = sif.insert_ov;
  import_fn = sif.import;
  import_ov_fn = sif.import_ov;
  del_fn = sif.del;
  update_fn = sif.update;
  replace_fn = sif.replace;
  seq_val_fn = sif.seq_val;
}

// With copy_flags 0x0C the slots read 0 and 3, neither is served, and dup_mask alone decides; with
// 0x04 the second slot reads 1 and the answer is true.
bool heap_has_copies(const Store *sto) {
  // A read duplicate is fed like a copy.
  return slot_served(sto->copy_flags & 3) || slot_served((sto->copy_flags >> 2) & 3) || sto->dup_mask != 0;
}

// Returns nothing, so a caller cannot tell a sent row from a skipped one.
void sync_heap_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags, bool whole) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = insert_fn.get()) fn(sto, blk, slot, row, len, flags, whole);
}

void sync_heap_insert_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, bool last) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = insert_ov_fn.get()) fn(sto, blk, slot, piece, len, last);
}

void sync_heap_import(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = import_fn.get()) fn(sto, blk, slot, row, len, flags);
}

void sync_heap_import_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, int flags) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = import_ov_fn.get()) fn(sto, blk, slot, piece, len, flags);
}

void sync_heap_delete(Store *sto, int16_t blk, int16_t slot, int flags) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = del_fn.get()) fn(sto, blk, slot, flags);
}

// update_heap_row calls this before it registers undo or overwrites a field; the new values come
// from the fields of rec marked CF_CHANGED.
void sync_heap_update(Store *sto, int16_t blk, int16_t slot, Record *rec, int flags) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = update_fn.get()) fn(sto, blk, slot, rec, flags);
}

// For a row that outgrows its slot, replace_heap_row passes the whole stored image here before
// splitting it between slot and chain, with the block's latch released.
void sync_heap_replace(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = replace_fn.get()) fn(sto, blk, slot, row, len, flags);
}

void sync_set_seq_val(Store *sto, int16_t blk, int16_t slot, int64_t value) {
  if (!heap_has_copies(sto)) return;
  if (auto fn = seq_val_fn.get()) fn(sto, blk, slot, value);
}
