// The btlets' replica-sync door; see bt_sync_if.h.
#include "storage/btree/bt_sync_if.h"

#include "storage/door_fn.h"
#include "storage/store/store.h"

namespace {

// Passes btlet changes on to functions installed from outside, one slot for each kind of message.
// A sender returns at once when the store has no copy to feed, then loads its function and calls
// it if one is set. Nothing is returned, so a caller cannot tell whether anything was sent.
DoorFn<void (*)(Store *)> init_fn;
DoorFn<void (*)(Store *, int16_t, int16_t, const uint8_t *, int)> insert_fn;
DoorFn<void (*)(Store *, const VStack *, int16_t, int16_t, const uint8_t *, int, int)> split_fn;
DoorFn<void (*)(Store *, int16_t, const Block *, bool)> block_fn;
DoorFn<void (*)(Store *)> ctl_fn;

bool slot_served(int st) { return st != 0 && st != 3; }

}  // namespace

// The slots are replaced one after another, so a sender running meanwhile may find some set and
// others not.
void set_bt_sync_if(const BtSyncIf &sif) {
  init_fn = sif.init;
  insert_fn = sif.insert;
  split_fn = sif.split_insert;
  block_fn = sif.block_data;
  ctl_fn = sif.store_ctl;
}

// For copy_flags 7 the low two bits give 3, not served, and the next two give 1, served, so the
// result is true.
bool bt_has_copies(const Store *sto) {
  // A read duplicate is fed like a copy.
  return slot_served(sto->copy_flags & 3) || slot_served((sto->copy_flags >> 2) & 3) || sto->dup_mask != 0;
}

void sync_btlet_init(Store *sto) {
  if (!bt_has_copies(sto)) return;
  if (auto fn = init_fn.get()) fn(sto);
}

void sync_btlet_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  if (!bt_has_copies(sto)) return;
  if (auto fn = insert_fn.get()) fn(sto, blk, slot, row, len);
}

void sync_btlet_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                             int len, int k) {
  if (!bt_has_copies(sto)) return;
  if (auto fn = split_fn.get()) fn(sto, path, blk, slot, row, len, k);
}

void sync_block_data(Store *sto, int16_t blk, const Block *image, bool redo) {
  if (!bt_has_copies(sto)) return;
  if (auto fn = block_fn.get()) fn(sto, blk, image, redo);
}

void sync_store_ctl(Store *sto) {
  if (!bt_has_copies(sto)) return;
  if (auto fn = ctl_fn.get()) fn(sto);
}
